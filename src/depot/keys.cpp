// Base64, the release key and Ed25519 signature checks through libgcrypt.
#include "depot/keys.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "depot/error.h"

namespace emw {

namespace {

constexpr char kKeyMessage[] = "bad Ed25519 public key (want base64 of 32 bytes)";

// The value of one base64 character in either alphabet, or -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

PublicKey key_from_text(std::string_view text) {
    const auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != 32) throw Error(kKeyMessage);
    PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// The group order L of Ed25519, little-endian.
constexpr std::uint8_t kGroupOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                          0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 requires 0 <= S < L. libgcrypt reduces S instead, which would accept a second,
// altered encoding of every valid signature.
bool is_canonical_scalar(const std::uint8_t* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
    }
    return false;  // S == L
}

// Rejects public keys that libgcrypt cannot take safely. Its Ed25519 arithmetic (1.10) aborts
// the whole process on a point coordinate below 2^192, which covers the all-zero key of a build
// without a release key and the small-order points with y = 0, 1 or -1. A y at or above the
// field prime 2^255 - 19 is not a canonical encoding (RFC 8032) and is refused too.
bool is_usable_public_key(const PublicKey& key) {
    std::uint8_t y[32];
    std::copy(key.begin(), key.end(), y);
    y[31] &= 0x7F;  // the top bit is the sign of x
    // y < 2^192: the top eight bytes are zero.
    bool small = true;
    for (int i = 24; i < 32; ++i) small = small && y[i] == 0;
    if (small) return false;
    // y >= 2^255 - 2^192: either y = -c for a small c (so y*y is small again, as for y = -1) or
    // y >= p, which is not a canonical encoding.
    bool near_prime = y[31] == 0x7F;
    for (int i = 24; i < 31; ++i) near_prime = near_prime && y[i] == 0xFF;
    return !near_prime;
}

// Frees an S-expression when it goes out of scope.
struct SexpHolder {
    gcry_sexp_t sexp = nullptr;
    ~SexpHolder() { gcry_sexp_release(sexp); }
};

}  // namespace

void init_crypto() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
        gcry_check_version(nullptr);
        // Signature checks here, and signing in emw-depot and the tests: secure memory is not
        // used (emw-depot wipes its seeds itself), and its warning must not reach the console.
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4 + 3);
    std::uint32_t bits = 0;
    int pending = 0;
    bool ended = false;
    for (const char c : text) {
        if (is_blank(c)) continue;
        if (c == '=') {
            ended = true;
            continue;
        }
        if (ended) return std::nullopt;
        const int value = base64_value(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> pending));
            bits &= (1u << pending) - 1;
        }
    }
    return out;
}

std::string base64_encode(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) |
                                std::uint32_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (length - i == 1) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

PublicKey parse_public_key(std::string_view text) { return key_from_text(text); }

bool is_zero_key(const PublicKey& key) {
    for (const std::uint8_t b : key) {
        if (b != 0) return false;
    }
    return true;
}

bool verify_signature(std::string_view message, std::string_view signature_text,
                      const PublicKey& key) {
    const auto signature = base64_decode(signature_text);
    if (!signature || signature->size() != 64) return false;
    if (!is_canonical_scalar(signature->data() + 32)) return false;
    if (!is_usable_public_key(key)) return false;
    // libgcrypt takes buffer lengths as int; an index that large is not a real index.
    if (message.size() > static_cast<std::size_t>(INT_MAX)) return false;
    init_crypto();

    SexpHolder public_key, data, signature_sexp;
    if (gcry_sexp_build(&public_key.sexp, nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.size()), key.data()) != 0) {
        return false;
    }
    if (gcry_sexp_build(&data.sexp, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0) {
        return false;
    }
    if (gcry_sexp_build(&signature_sexp.sexp, nullptr, "(sig-val (eddsa (r %b)(s %b)))", 32,
                        signature->data(), 32, signature->data() + 32) != 0) {
        return false;
    }
    return gcry_pk_verify(signature_sexp.sexp, data.sexp, public_key.sexp) == 0;
}

}  // namespace emw
