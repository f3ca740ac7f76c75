/*
 * Makes repeatable test data for benchmarks and offers small helpers for timing and checks. Files
 * are cut from a prepared block of bytes, so writing one needs no fresh random byte for each byte
 * written. The caller's Random advances with each draw, so a seed repeats the same data only if
 * the calls keep their order.
 */
#include "bench_data.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace emw::bench {

std::vector<std::uint64_t> mixed_sizes(int count, std::uint64_t total, Random& random) {
    std::vector<double> weights(static_cast<std::size_t>(count));
    double sum = 0;
    for (double& weight : weights) {
        const double unit = static_cast<double>(random.next() % 1000000) / 1000000.0;
        // A unit of 0 gives 1 KiB, 0.5 about 90 KiB, and just under 1 almost 8 MiB.
        weight = 1024.0 * std::exp(unit * std::log(8192.0));
        sum += weight;
    }
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count));
    std::uint64_t given = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        sizes[i] = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(weights[i] / sum * static_cast<double>(total)));
        given += sizes[i];
    }
    // Rounding down leaves bytes over, which the last file takes; the test stops the unsigned
    // subtraction from wrapping when the 1-byte minimum pushed given past total.
    if (!sizes.empty()) sizes.back() += total > given ? total - given : 0;
    return sizes;
}

void write_from_block(const std::filesystem::path& path, std::uint64_t size,
                      const std::vector<char>& block, std::size_t offset) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // The block must not be empty. With 8 MiB, offset 6 MiB and size 10 MiB, this writes 2 MiB,
    // then 8 MiB from the start.
    std::size_t at = offset % block.size();
    while (size > 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size() - at));
        out.write(block.data() + at, static_cast<std::streamsize>(n));
        size -= n;
        at = 0;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<char> game_data_block(Random& random) {
    std::vector<char> block(8 << 20);
    static const char kWords[] = "ember wake forge ash cinder lantern keep torch rune ";
    for (std::size_t at = 0; at < block.size(); ++at) {
        const bool noise = (at / 32768) % 2 == 0;
        block[at] = noise ? static_cast<char>(random.next() >> 56)
                          : kWords[(at * 7 + (at >> 9)) % (sizeof kWords - 1)];
    }
    return block;
}

void write_game_data(const std::filesystem::path& path, std::uint64_t size,
                     const std::vector<char>& block, Random& random) {
    // Starts within the block's first quarter; a draw of 100000 becomes 98304.
    write_from_block(path, size, block,
                     (random.next() % (block.size() / 4)) & ~std::size_t(32767));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Needs at least one value; sorts its own copy.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

}  // namespace emw::bench
