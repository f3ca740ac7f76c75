// Inflating a downloaded object (a zlib stream) into a file while hashing what comes out.
#pragma once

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

}  // namespace emw
