// What several benchmarks share: reproducible pseudo-random data, file size mixes, writing files
// from a block of data, and small timing and checking helpers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace emw::bench {

// xorshift64*: the same seed gives the same data on every run and every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
};

// count sizes, log-uniform between 1 KiB and 8 MiB, scaled so that they add up to total bytes
// (each at least 1).
std::vector<std::uint64_t> mixed_sizes(int count, std::uint64_t total, Random& random);

// Writes size bytes to path (creating its folders) from block, starting at offset and wrapping
// to the block's start. Throws std::runtime_error when the file cannot be written.
void write_from_block(const std::filesystem::path& path, std::uint64_t size,
                      const std::vector<char>& block, std::size_t offset);

double seconds_since(std::chrono::steady_clock::time_point start);

double median(std::vector<double> values);

// Throws std::runtime_error(what) unless ok: a benchmark that measured something wrong stops.
void require(bool ok, const std::string& what);

}  // namespace emw::bench
