/*
 * Signs test messages with Ed25519 through libgcrypt and loads the committed key pair. Key files
 * pass through read_key_file and decode_exact into fixed-size arrays. Signing derives the public
 * key from the seed, hands key and message to the library as S-expressions and joins the two
 * halves of the result. Failures surface as std::runtime_error, and public_key_of and sign each
 * call init_crypto before using the library.
 */
#include "support/signing.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emw::test {

namespace {

std::string read_key_file(const char* name) {
    const std::string path = std::string(EMW_SOURCE_DIR) + "/tests/keys/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <std::size_t N>
std::array<std::uint8_t, N> decode_exact(std::string_view text) {
    const auto bytes = base64_decode(text);
    // Text that decodes to any other length is refused, so the copy below fills the array exactly.
    if (!bytes || bytes->size() != N) throw std::runtime_error("bad base64 key text");
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Releases the expression on every way out, including when check throws halfway through a
// function.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() { gcry_sexp_release(value); }
};

void check(gcry_error_t err, const char* what) {
    if (err != 0) throw std::runtime_error(std::string(what) + ": " + gcry_strerror(err));
}

// The 32 bytes of token (r or s) inside a signature S-expression.
void copy_token(gcry_sexp_t signature, const char* token, std::uint8_t* out) {
    Sexp part;
    part.value = gcry_sexp_find_token(signature, token, 0);
    if (!part.value) throw std::runtime_error("signature without " + std::string(token));
    std::size_t length = 0;
    // Element 0 is the token's name and element 1 its value. The pointer leads into part, so the
    // bytes must be copied before part is released.
    const char* data = gcry_sexp_nth_data(part.value, 1, &length);
    if (!data || length != 32) throw std::runtime_error("unexpected signature part length");
    std::copy(data, data + 32, out);
}

}  // namespace

Ed25519Seed test_seed() { return decode_exact<32>(read_key_file("test_ed25519.key")); }

PublicKey test_public_key() { return decode_exact<32>(read_key_file("test_ed25519.pub")); }

PublicKey public_key_of(const Ed25519Seed& seed) {
    init_crypto();
    Sexp key;
    check(gcry_sexp_build(&key.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                          32, seed.data()),
          "building the private key");
    gcry_ctx_t context = nullptr;
    check(gcry_mpi_ec_new(&context, key.value, nullptr), "creating the curve context");
    // The last argument asks for a copy, which lets the point outlive the context released next.
    // "q@eddsa" selects the compressed EdDSA encoding of the public point, 32 bytes long.
    gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
    gcry_ctx_release(context);
    if (!point) throw std::runtime_error("cannot derive the public key");
    unsigned int bits = 0;
    const auto* data = static_cast<const std::uint8_t*>(gcry_mpi_get_opaque(point, &bits));
    PublicKey out{};
    // data points into point, so the order is copy, release, then throw; the flag carries the
    // result past the release and neither outcome leaks the point.
    const bool ok = data && bits == 256;
    if (ok) std::copy(data, data + 32, out.begin());
    gcry_mpi_release(point);
    if (!ok) throw std::runtime_error("unexpected public key length");
    return out;
}

Ed25519Signature sign(std::string_view message, const Ed25519Seed& seed) {
    init_crypto();
    const PublicKey public_key = public_key_of(seed);
    Sexp key, data, signature;
    check(gcry_sexp_build(&key.value, nullptr,
                          "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
                          public_key.data(), 32, seed.data()),
          "building the private key");
    // The %b format reads an int length and then a pointer, hence the cast.
    check(gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                          static_cast<int>(message.size()), message.data()),
          "building the message");
    check(gcry_pk_sign(&signature.value, data.value, key.value), "signing");
    Ed25519Signature out{};
    // An Ed25519 signature is R followed by S: bytes 0 to 31, then 32 to 63.
    copy_token(signature.value, "r", out.data());
    copy_token(signature.value, "s", out.data() + 32);
    return out;
}

std::string sign_base64(std::string_view message, const Ed25519Seed& seed) {
    const Ed25519Signature signature = sign(message, seed);
    return base64_encode(signature.data(), signature.size());
}

std::string from_hex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("bad hex digit");
    };
    if (hex.size() % 2 != 0) throw std::runtime_error("odd number of hex digits");
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The first digit of a pair is the high half: "4a" gives 4 * 16 + 10 = 74.
        out[i] = static_cast<char>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
    }
    return out;
}

}  // namespace emw::test
