// Throughput of the SHA-256 hasher: a buffer in memory (the block function the process chose,
// and the portable one), and a file through sha256_file_hex. bench/sha256.sh runs it next to
// OpenSSL and sha256sum on the same data.
//
// Usage: bench_sha256 [--buffer-mib N] [--portable-mib N] [--file PATH] [--rounds N]
// Prints one line per measurement, the best of the rounds by processor time:
//   "<name> <MiB> MiB wall <s> cpu <s> <MiB/s by cpu> MiB/s <digest>"
// Processor time (user + system, std::clock) is what the comparison uses: on a shared machine the
// wall time mostly measures the other processes. `openssl speed` also counts processor time.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "depot/error.h"
#include "depot/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double wall = 1e300;
    double cpu = 1e300;
    std::string digest;
};

// The run with the least processor time out of rounds runs; the digest of the last one.
Result best_of(int rounds, const std::function<std::string()>& run) {
    Result result;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        std::string digest = run();
        const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (cpu < result.cpu) {
            result.cpu = cpu;
            result.wall = wall;
        }
        result.digest = std::move(digest);
    }
    return result;
}

void print(const char* name, double mib, const Result& r) {
    std::printf("%-16s %8.0f MiB wall %8.3f cpu %8.3f %9.1f MiB/s %s\n", name, mib, r.wall, r.cpu,
                mib / r.cpu, r.digest.c_str());
    std::fflush(stdout);
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::mt19937_64 random(42);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(data.data() + i, &v, 8);
    }
    for (; i < size; ++i) data[i] = static_cast<std::uint8_t>(random());
    return data;
}

// The portable block function over a whole buffer, padded as the hasher pads it.
std::string portable_hex(const std::vector<std::uint8_t>& data) {
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const std::size_t whole = data.size() / 64;
    emw::detail::sha256_blocks_portable(state, data.data(), whole);
    std::uint8_t tail[128] = {};
    const std::size_t rest = data.size() - whole * 64;
    std::memcpy(tail, data.data() + whole * 64, rest);
    tail[rest] = 0x80;
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    emw::detail::sha256_blocks_portable(state, tail, tail_size / 64);
    std::uint8_t digest[32];
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    return emw::to_hex(digest, 32);
}

}  // namespace

int main(int argc, char** argv) {
    double buffer_mib = 1024;
    double portable_mib = 256;
    std::string file;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--buffer-mib" && value) buffer_mib = std::atof(argv[++i]);
        else if (arg == "--portable-mib" && value) portable_mib = std::atof(argv[++i]);
        else if (arg == "--file" && value) file = argv[++i];
        else if (arg == "--rounds" && value) rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: bench_sha256 [--buffer-mib N] [--portable-mib N] [--file PATH] "
                         "[--rounds N]\n");
            return 2;
        }
    }

    std::printf("# block function: %s\n",
                emw::detail::sha256_hardware_available() ? "SHA extensions" : "portable");
    if (buffer_mib > 0) {
        const auto data = random_bytes(static_cast<std::size_t>(buffer_mib * 1048576));
        print("buffer", buffer_mib,
              best_of(rounds, [&] { return emw::sha256_hex(data.data(), data.size()); }));
    }
    if (portable_mib > 0) {
        const auto data = random_bytes(static_cast<std::size_t>(portable_mib * 1048576));
        print("buffer-portable", portable_mib, best_of(rounds, [&] { return portable_hex(data); }));
    }
    if (!file.empty()) {
        try {
            const std::uint64_t before = emw::file_bytes_hashed();
            const Result r = best_of(rounds, [&] { return emw::sha256_file_hex(file); });
            const double mib = static_cast<double>(emw::file_bytes_hashed() - before) / rounds / 1048576;
            print("file", mib, r);
        } catch (const emw::Error& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 1;
        }
    }
    return 0;
}
