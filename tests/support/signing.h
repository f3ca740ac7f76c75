// Ed25519 signing for tests: the committed test key (tests/keys/test_ed25519.key and .pub), the
// public key of any seed, and detached signatures in the form of ".sig" files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "depot/keys.h"

namespace emw::test {

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// The seed in tests/keys/test_ed25519.key and the key in tests/keys/test_ed25519.pub.
Ed25519Seed test_seed();
PublicKey test_public_key();

// The public key that belongs to a seed (RFC 8032).
PublicKey public_key_of(const Ed25519Seed& seed);

// Ed25519 signature of message under seed (RFC 8032, deterministic).
Ed25519Signature sign(std::string_view message, const Ed25519Seed& seed);

// The base64 text of sign(message, seed), as a ".sig" file holds it (no newline).
std::string sign_base64(std::string_view message, const Ed25519Seed& seed = test_seed());

// Bytes from hex digits (test vectors).
std::string from_hex(std::string_view hex);

}  // namespace emw::test
