// Base64, the release key and Ed25519 signature checks (libgcrypt).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emw {

using PublicKey = std::array<std::uint8_t, 32>;

// Lenient decoder: skips space, tab, CR and LF anywhere; accepts the standard and URL-safe
// alphabets, mixed; the first '=' ends the data (only '=' and blanks may follow); leftover bits
// are dropped and lengths are not checked. Empty optional on any other character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Standard alphabet with '=' padding.
std::string base64_encode(const std::uint8_t* bytes, std::size_t length);

// The key built into the program (builtin_public_key_text). Throws Error "bad Ed25519 public key
// (want base64 of 32 bytes)" when the stored text does not decode to 32 bytes. Defined beside
// that text by the key object each program links.
PublicKey builtin_public_key();

// A key given as text (--pubkey); same rule and message.
PublicKey parse_public_key(std::string_view text);

// True for the 32 zero bytes of a build without a release key.
bool is_zero_key(const PublicKey& key);

// Initialises libgcrypt once per process (thread-safe): the one start-up of the library for the
// program, emw-depot and the tests. verify_signature calls it; any other code that uses libgcrypt
// (signing in emw-depot and the tests) calls it before its first libgcrypt call.
void init_crypto();

// True only when signature_text decodes to exactly 64 bytes that are a valid Ed25519 signature
// of message under key (RFC 8032).
bool verify_signature(std::string_view message, std::string_view signature_text,
                      const PublicKey& key);

}  // namespace emw
