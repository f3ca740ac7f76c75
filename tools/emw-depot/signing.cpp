// Ed25519 key generation and signing through libgcrypt, and the key files.
#include "signing.h"

#include <gcrypt.h>

#include <cstring>
#include <system_error>

#include "depot/error.h"
#include "depot/file_util.h"
#include "tool_system.h"

namespace emw::depot_tool {

namespace fs = std::filesystem;

namespace {

// Frees an S-expression when it goes out of scope.
struct Sexp {
    // Stays null until libgcrypt fills it in; releasing a null expression does nothing, so the
    // destructor also works when a build or sign call failed.
    gcry_sexp_t value = nullptr;
    Sexp() = default;
    // A copy would hold the same pointer, and both destructors would release it.
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;
    ~Sexp() { gcry_sexp_release(value); }
};

// The private key as an S-expression; the public point is computed by libgcrypt when needed.
void build_private_key(Sexp& key, const PrivateSeed& seed) {
    init_crypto();  // the program's one libgcrypt start-up
    // The %b placeholder reads two variadic arguments, an int length and then a pointer, so the
    // size_t has to be cast to int.
    const gcry_error_t error =
        gcry_sexp_build(&key.value, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                        static_cast<int>(seed.bytes().size()), seed.bytes().data());
    if (error) throw Error(std::string("Cannot use the private key: ") + gcry_strerror(error));
}

// Copies the raw bytes of the first data element of the sub-list named token in list.
bool copy_token(gcry_sexp_t list, const char* token, std::uint8_t* out, std::size_t size) {
    gcry_sexp_t found = gcry_sexp_find_token(list, token, 0);
    if (!found) return false;
    std::size_t length = 0;
    // Element 0 of the sub-list is the token itself, so the value is element 1. The returned
    // pointer refers to memory inside found, which is why the copy comes before the release.
    const char* data = gcry_sexp_nth_data(found, 1, &length);
    // Only an exact length is accepted; a shorter or longer value leaves out untouched and returns
    // false.
    const bool ok = data && length == size;
    if (ok) std::memcpy(out, data, size);
    gcry_sexp_release(found);
    return ok;
}

// Creates path exclusively (never following a link) and writes text; a private file can be
// read by its owner only. Throws Error; a file it created but could not complete is removed.
void create_exclusive(const fs::path& path, std::string_view text, bool private_file) {
    bool exists = false;
    std::string error;
    ToolFile file = ToolFile::create_new(path, private_file, exists, error);
    if (!file.valid()) {
        if (exists) throw Error(path_to_utf8(path) + " already exists; refusing to overwrite a key");
        throw Error("Cannot write " + path_to_utf8(path) + ": " + error);
    }
    // The sync is skipped when the write fails. Both must succeed before the key counts as stored.
    const bool ok = file.write_all(text.data(), text.size()) && file.sync();
    // Closed whether or not the write succeeded, since the close can report a delayed write error
    // and the handle should be gone before the file is removed.
    const bool closed = file.close_checked();
    if (!ok || !closed) {
        std::error_code ec;
        // Reached only after create_new made the file, so this never deletes a key that was there
        // before. The result in ec is ignored so that the write failure is what gets reported.
        fs::remove(path, ec);
        throw Error("Cannot write " + path_to_utf8(path));
    }
}

}  // namespace

PrivateSeed::~PrivateSeed() { wipe(bytes_.data(), bytes_.size()); }

PrivateSeed generate_seed() {
    PrivateSeed seed;
    std::string error;
    if (!random_bytes(seed.bytes().data(), seed.bytes().size(), error)) {
        throw Error("Cannot get random bytes for a key: " + error);
    }
    return seed;
}

PublicKey public_key_from_seed(const PrivateSeed& seed) {
    Sexp key;
    build_private_key(key, seed);
    gcry_ctx_t context = nullptr;
    gcry_error_t error = gcry_mpi_ec_new(&context, key.value, nullptr);
    if (error) throw Error(std::string("Cannot use the private key: ") + gcry_strerror(error));
    // "q@eddsa" is the public point in the 32-byte encoding of RFC 8032, computed from d.
    gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
    // The last argument 1 above asked for a copy of the point, so it outlives the context and
    // needs its own release below.
    gcry_ctx_release(context);
    if (!point) throw Error("Cannot use the private key: no public point");
    unsigned int bits = 0;
    // The encoded point arrives as an opaque value, a plain byte string whose length is counted in
    // bits: 32 bytes give 256. Any other kind of value leaves data null and is refused below.
    const void* data = gcry_mpi_get_flag(point, GCRYMPI_FLAG_OPAQUE)
                           ? gcry_mpi_get_opaque(point, &bits)
                           : nullptr;
    PublicKey public_key{};
    const bool ok = data && bits == 256;
    // data points into point, so the bytes are copied before point is released.
    if (ok) memcpy(public_key.data(), data, public_key.size());
    gcry_mpi_release(point);
    if (!ok) throw Error("Cannot use the private key: unexpected public point");
    return public_key;
}

Signature sign_message(std::string_view message, const PrivateSeed& seed) {
    Sexp key;
    build_private_key(key, seed);
    Sexp data;
    // The whole message is passed, not a digest of it, because EdDSA does its own SHA-512 hashing
    // while signing.
    gcry_error_t error =
        gcry_sexp_build(&data.value, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                        static_cast<int>(message.size()), message.data());
    if (error) throw Error(std::string("Cannot sign: ") + gcry_strerror(error));
    Sexp result;
    error = gcry_pk_sign(&result.value, data.value, key.value);
    if (error) throw Error(std::string("Cannot sign: ") + gcry_strerror(error));
    // (sig-val (eddsa (r <32 bytes>) (s <32 bytes>))): the signature is r followed by s.
    Signature signature{};
    // r fills bytes 0 to 31 and s bytes 32 to 63; if either is missing or not 32 bytes long, no
    // signature is returned.
    if (!copy_token(result.value, "r", signature.data(), 32) ||
        !copy_token(result.value, "s", signature.data() + 32, 32)) {
        throw Error("Cannot sign: unexpected signature form");
    }
    return signature;
}

std::string signature_file_text(std::string_view message, const PrivateSeed& seed) {
    const Signature signature = sign_message(message, seed);
    // 64 bytes become 88 base64 characters, so the text is 89 bytes with the line feed.
    return base64_encode(signature.data(), signature.size()) + "\n";
}

PrivateSeed read_private_key(const fs::path& path) {
    std::string text = read_file_text(path);
    auto bytes = base64_decode(text);
    // The file text is the secret too, so it is wiped before the check below can throw.
    wipe(text.data(), text.size());
    if (!bytes || bytes->size() != 32) {
        throw Error(path_to_utf8(path) +
                    " is not an Ed25519 private key (want the base64 of a 32-byte seed)");
    }
    PrivateSeed seed;
    std::copy(bytes->begin(), bytes->end(), seed.bytes().begin());
    // The seed wipes itself later, but this decoded buffer would not.
    wipe(bytes->data(), bytes->size());
    return seed;
}

KeyFiles key_file_names(const fs::path& folder) {
    KeyFiles files;
    files.private_key = folder / "depot_ed25519.key";
    files.public_key = folder / "depot_ed25519.pub";
    return files;
}

KeyFiles write_key_pair(const fs::path& folder, const PrivateSeed& seed) {
    KeyFiles files = key_file_names(folder);
    std::error_code ec;
    // Both names are checked before anything is created, so a leftover public key alone also stops
    // the run before a private key is written.
    for (const fs::path& path : {files.private_key, files.public_key}) {
        // symlink_status does not follow links, so a dangling link counts as existing. A status
        // that cannot be read is not not_found either, and is refused as well.
        if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
            throw Error(path_to_utf8(path) + " already exists; refusing to overwrite a key");
        }
    }
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) throw Error("Cannot create " + path_to_utf8(folder) + ": " + ec.message());
        // Applies only to a folder created here; one that already existed keeps its permissions.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    // Derived before either file is written, so a seed libgcrypt refuses leaves no key file
    // behind. The stored text has no line feed; that is added only in the file.
    files.public_text = [&] {
        const PublicKey key = public_key_from_seed(seed);
        return base64_encode(key.data(), key.size());
    }();

    std::string secret = base64_encode(seed.bytes().data(), seed.bytes().size()) + "\n";
    try {
        // Exclusive creation refuses again if a file has appeared at this path since the check
        // above.
        create_exclusive(files.private_key, secret, true);
    } catch (...) {
        wipe(secret.data(), secret.size());
        throw;
    }
    wipe(secret.data(), secret.size());
    try {
        create_exclusive(files.public_key, files.public_text + "\n", false);
    } catch (...) {
        std::error_code ec;
        // Without its public half the private key file would remain alone and make the next run
        // refuse. create_exclusive has already removed a public file it could not complete.
        fs::remove(files.private_key, ec);
        throw;
    }
    return files;
}

}  // namespace emw::depot_tool
