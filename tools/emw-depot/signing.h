// Ed25519 release keys for the depot tool: generating a key pair, reading and writing the key
// files, deriving the public half and signing (libgcrypt).
//
// The private key file holds the 32-byte Ed25519 seed (RFC 8032) as base64 on one line; the
// public key file holds the 44 base64 characters that the program embeds and --pubkey takes.
// Nothing here prints or returns the private key as text except write_key_pair, which writes it
// to a file only its owner can read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "depot/keys.h"

namespace emw::depot_tool {

// A private key seed that wipes itself when it goes away.
class PrivateSeed {
public:
    PrivateSeed() { bytes_.fill(0); }
    explicit PrivateSeed(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
    PrivateSeed(const PrivateSeed& other) = default;
    PrivateSeed& operator=(const PrivateSeed& other) = default;
    ~PrivateSeed();

    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
    std::array<std::uint8_t, 32>& bytes() { return bytes_; }

private:
    std::array<std::uint8_t, 32> bytes_;
};

using Signature = std::array<std::uint8_t, 64>;

// A new seed from the system's cryptographic random source. Throws Error when it fails.
PrivateSeed generate_seed();

// The Ed25519 public key of a seed. Throws Error when libgcrypt refuses the seed.
PublicKey public_key_from_seed(const PrivateSeed& seed);

// The Ed25519 signature (RFC 8032, pure) of message. Throws Error "Cannot sign: <reason>".
Signature sign_message(std::string_view message, const PrivateSeed& seed);

// Base64 of the signature followed by a line feed: the content of a ".sig" file.
std::string signature_file_text(std::string_view message, const PrivateSeed& seed);

// Reads a private key file. Throws Error "Cannot open <path>", "Cannot read <path>" or
// "<path> is not an Ed25519 private key (want the base64 of a 32-byte seed)"; the key itself
// never appears in a message.
PrivateSeed read_private_key(const std::filesystem::path& path);

struct KeyFiles {
    std::filesystem::path private_key;  // folder / "depot_ed25519.key"
    std::filesystem::path public_key;   // folder / "depot_ed25519.pub"
    std::string public_text;            // the 44 base64 characters
};

// Names of the two files in folder.
KeyFiles key_file_names(const std::filesystem::path& folder);

// Writes a key pair into folder (created with mode 0700 when missing). The private key file is
// created with mode 0600 and never exists with wider permissions; the public key file holds the
// base64 text and a line feed. Refuses, writing nothing, when either file already exists:
// Error "<path> already exists; refusing to overwrite a key". Other failures: "Cannot write
// <path>" (a private key file that was partly written is removed).
KeyFiles write_key_pair(const std::filesystem::path& folder, const PrivateSeed& seed);

}  // namespace emw::depot_tool
