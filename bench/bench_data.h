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

// Game data is a mix: half of every 64 KiB is noise, the other half text-like bytes that deflate
// well, so that inflating is real work (objects come out at about 55 % of the size). An 8 MiB
// block to write files from with write_game_data.
std::vector<char> game_data_block(Random& random);

// Writes a game data file from the block, starting at a 32 KiB boundary so that every file holds
// both kinds of bytes.
void write_game_data(const std::filesystem::path& path, std::uint64_t size,
                     const std::vector<char>& block, Random& random);

double seconds_since(std::chrono::steady_clock::time_point start);

double median(std::vector<double> values);

// Throws std::runtime_error(what) unless ok: a benchmark that measured something wrong stops.
void require(bool ok, const std::string& what);

}  // namespace emw::bench
