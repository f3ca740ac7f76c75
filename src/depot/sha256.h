// SHA-256 (FIPS 180-4): incremental hasher, one-shot and whole-file hashing.
//
// Whole 64-byte blocks are compressed straight from the caller's memory; a SHA-NI code path is
// chosen at run time when the processor has it. Digests are compared as 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace emw {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();  // the standard initial state
    void update(const void* data, std::size_t length);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    Sha256Digest finish();
    std::string finish_hex();

private:
    std::uint32_t state_[8];
    std::uint8_t buffer_[64];
    std::size_t fill_ = 0;
    std::uint64_t total_ = 0;
};

// Lower-case hex of any bytes (two digits per byte, high nibble first).
std::string to_hex(const std::uint8_t* bytes, std::size_t length);

std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(const void* data, std::size_t length);

// Hash of a file's whole content, read in 64 KiB chunks through one buffer. Throws Error
// "Cannot open <path>" / "Cannot read <path>".
std::string sha256_file_hex(const std::filesystem::path& path);

// Total bytes hashed by sha256_file_hex in this process (for benchmarks and tests that prove a
// check hashes nothing).
std::uint64_t file_bytes_hashed();

namespace detail {
// Compress `blocks` whole 64-byte blocks into state. Exposed so that tests can compare paths.
void sha256_blocks_portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
bool sha256_hardware_available();
void sha256_blocks_hardware(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
}  // namespace detail

}  // namespace emw
