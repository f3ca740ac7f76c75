// Inflating a downloaded object (a zlib stream) into a file while hashing what comes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace emw {

struct InflateResult {
    std::string sha256;      // hex digest of the inflated bytes written
    std::uint64_t size = 0;  // inflated bytes; above the limit when inflating stopped early
};

// Inflates the zlib stream in input into output (truncating it) through fixed 64 KiB input and
// 128 KiB output buffers, hashing every byte on the way, so memory does not grow with the object.
// Inflating stops as soon as the output would pass max_size bytes: the result then has a size
// above max_size (and a digest of what was written), which no caller accepts. Trailing bytes
// after the end of the stream are ignored.
// Throws Error: "Cannot open <input>", "Cannot write <output>", "Cannot write <output> (disk
// full?)", "inflate init failed", "corrupt compressed object", "truncated compressed object".
InflateResult inflate_and_hash(const std::filesystem::path& input,
                               const std::filesystem::path& output, std::uint64_t max_size);

namespace detail {
// The Adler-32 of size bytes at data, continued from adler (1 starts a new one), exactly as
// zlib's adler32 computes it: with SSSE3 when the processor has it, otherwise by zlib. Exposed so
// that tests can compare the two.
std::uint32_t adler32(std::uint32_t adler, const unsigned char* data, std::size_t size);
bool adler32_vector_available();
// Callable only when adler32_vector_available().
std::uint32_t adler32_vector(std::uint32_t adler, const unsigned char* data, std::size_t size);
}  // namespace detail

}  // namespace emw
