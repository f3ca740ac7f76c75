// Publishing benchmarks, and the data maker of bench/publish.sh.
//
//   bench_publish --make-data DIR [--total-mib N] [--files N]
//       writes a build folder of N files (default 2000) totalling N MiB (default 1024): a few
//       large files, some medium and many small ones, with contents that compress well (text),
//       partly (structured binary) and not at all (already compressed assets).
//   bench_publish [Google Benchmark options]
//       compresses one file into an object, and publishes a 64 MiB folder with 1 and 2 workers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "objects.h"
#include "publish.h"
#include "support/depot_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

using emw::bench::Random;

namespace {

enum class Kind { Text, Binary, Noise };

// Writes size bytes of the given kind through one 1 MiB buffer.
void write_file(const fs::path& path, std::uint64_t size, Kind kind, Random& random) {
    static const char* const kWords[] = {
        "ember ", "wake ", "the ", "of ", "shader ", "level ", "texture ", "return ",
        "function(", "){\n", "  local x = ", "0.5;\n", "<node id=\"", "\"/>\n", "quest_", "npc "};
    std::vector<char> buffer(1 << 20);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::uint64_t left = size;
    while (left > 0) {
        std::size_t fill = 0;
        while (fill < buffer.size()) {
            if (kind == Kind::Text) {
                const char* word = kWords[random.next() % 16];
                const std::size_t length = std::strlen(word);
                if (fill + length > buffer.size()) break;
                std::memcpy(buffer.data() + fill, word, length);
                fill += length;
            } else if (kind == Kind::Binary) {
                // Records of small counters and a few random bytes, like mesh or table data.
                if (fill + 16 > buffer.size()) break;
                const std::uint64_t r = random.next();
                std::uint32_t counter = static_cast<std::uint32_t>(fill / 16);
                std::memcpy(buffer.data() + fill, &counter, 4);
                std::memset(buffer.data() + fill + 4, 0, 8);
                std::memcpy(buffer.data() + fill + 12, &r, 4);
                fill += 16;
            } else {
                if (fill + 8 > buffer.size()) break;
                const std::uint64_t r = random.next();
                std::memcpy(buffer.data() + fill, &r, 8);
                fill += 8;
            }
        }
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, fill));
        out.write(buffer.data(), static_cast<std::streamsize>(chunk));
        left -= chunk;
    }
}

// Sizes for `files` files summing to total bytes: 4 large (40%), 5% of the count medium (35%),
// the rest small (25%), each group varied around its mean.
std::vector<std::uint64_t> file_sizes(std::uint64_t total, std::size_t files, Random& random) {
    const std::size_t large = std::min<std::size_t>(4, files);
    const std::size_t medium = std::min<std::size_t>(files - large, std::max<std::size_t>(files / 20, 1));
    const std::size_t small = files - large - medium;
    std::vector<std::uint64_t> sizes;
    auto group = [&](std::size_t count, std::uint64_t bytes) {
        if (count == 0) return;
        std::vector<std::uint64_t> weights(count);
        std::uint64_t sum = 0;
        for (auto& w : weights) sum += (w = 1 + random.next() % 1000);
        std::uint64_t given = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t size = i + 1 == count ? bytes - given : bytes * weights[i] / sum;
            sizes.push_back(size);
            given += size;
        }
    };
    const std::uint64_t large_bytes = small + medium == 0 ? total : total * 40 / 100;
    const std::uint64_t medium_bytes = small == 0 ? total - large_bytes : total * 35 / 100;
    group(large, large_bytes);
    group(medium, medium_bytes);
    group(small, total - large_bytes - medium_bytes);
    return sizes;
}

void make_data(const fs::path& folder, std::uint64_t total, std::size_t files) {
    Random random{0x9E3779B97F4A7C15ull};
    const std::vector<std::uint64_t> sizes = file_sizes(total, files, random);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // A third of each kind; the kind follows the index so every size class gets all three.
        const Kind kind = static_cast<Kind>(i % 3);
        const fs::path path = folder / ("dir" + std::to_string(i % 37)) /
                              ("file" + std::to_string(i) + (kind == Kind::Text ? ".txt" : ".bin"));
        write_file(path, sizes[i], kind, random);
    }
}

void BM_CompressObject(benchmark::State& state) {
    const emw::test::TempDir dir;
    Random random{42};
    const std::uint64_t size = 16 << 20;
    write_file(dir / "src" / "file", size, static_cast<Kind>(state.range(0)), random);
    fs::create_directories(dir / "depot");
    emw::depot_tool::ObjectWriter writer;
    for (auto _ : state) {
        fs::remove_all(dir / "depot" / "objects");
        benchmark::DoNotOptimize(writer.store(dir / "src" / "file", dir / "depot", dir / "tmp"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CompressObject)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Publish(benchmark::State& state) {
    const emw::test::TempDir dir;
    const std::uint64_t total = 64 << 20;
    make_data(dir / "build", total, 200);
    for (auto _ : state) {
        fs::remove_all(dir / "depot");
        emw::depot_tool::PublishOptions options;
        options.depot = dir / "depot";
        options.key_file = emw::test::test_private_key_path();
        options.channel = "stable";
        options.package = "client";
        options.version = "1.0";
        options.from = dir / "build";
        options.jobs = static_cast<unsigned>(state.range(0));
        benchmark::DoNotOptimize(emw::depot_tool::publish(options));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Publish)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--make-data") == 0) {
        std::uint64_t mib = 1024;
        std::size_t files = 2000;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--total-mib") == 0) mib = std::stoull(argv[i + 1]);
            if (std::strcmp(argv[i], "--files") == 0) files = std::stoul(argv[i + 1]);
        }
        make_data(argv[2], mib << 20, files);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
