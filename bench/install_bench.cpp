// A fresh install through the engine (check, download, apply) from a local nginx, next to the
// same work done by standard tools one after another in the same run:
//   curl --parallel (4 at a time) of every object, pigz -dz of every object, sha256sum -c of the
//   inflated files, cp -r of the tree into the install folder.
// Then the peak memory of an engine install of one large file (default 2 GiB), measured with
// /usr/bin/time -v, next to the peak of each standard tool on the same file.
//
//   bench_install [--files N] [--total-mib N] [--big-mib N] [--rounds N] [--work DIR]
//                 [--skip-many] [--skip-big]
//
// The engine runs in a child process (this program with --child-install) so that its wall time
// and peak memory are those of an install alone. The two sides alternate within each round (the
// order flips every round); install folders are removed and written back to disk between runs,
// outside the timed part. Every run is checked before it counts: the engine verifies what it
// wrote, and the tools' result is compared file by file with the source.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/sha256.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "support/depot_builder.h"
#include "support/nginx_server.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using emw::bench::median;
using emw::bench::mixed_sizes;
using emw::bench::Random;
using emw::bench::require;
using emw::bench::seconds_since;
using emw::bench::write_from_block;

namespace {

struct Settings {
    int files = 2000;
    std::uint64_t total_mib = 1024;
    std::uint64_t big_mib = 2048;
    int rounds = 3;
    bool many = true;
    bool big = true;
    fs::path work;
};

std::string file_name(int i) {
    return "data/" + std::to_string(i % 40) + "/" + std::to_string(i % 7) + "/asset" +
           std::to_string(i) + ".pak";
}

// "Maximum resident set size (kbytes): N" of /usr/bin/time -v, in KiB.
std::uint64_t peak_kib(const std::string& time_output) {
    const std::string key = "Maximum resident set size (kbytes): ";
    const std::size_t at = time_output.rfind(key);
    require(at != std::string::npos, "no peak memory in: " + time_output);
    return std::stoull(time_output.substr(at + key.size()));
}

// The engine's side, run in the child: a fresh install of every package the depot offers.
int child_install(const std::string& depot, const fs::path& root) {
    emw::EngineOptions options = emw::default_engine_options();
    options.root = root;
    options.depot = depot;
    options.key = emw::test::test_public_key();
    emw::Engine engine(options);
    const auto start = std::chrono::steady_clock::now();
    const emw::Plan plan = engine.check(nullptr);
    const double check = seconds_since(start);
    engine.download(plan);
    const double download = seconds_since(start) - check;
    emw::InstallState state;
    const emw::ApplyResult result = engine.apply(plan, state);
    const double apply = seconds_since(start) - check - download;
    std::printf("check %.3f s, download %.3f s, apply %.3f s, %llu files verified\n", check,
                download, apply, static_cast<unsigned long long>(result.verified));
    return 0;
}

struct Source {
    fs::path depot;
    std::vector<std::pair<std::string, std::uint64_t>> files;  // path in the package, size
    std::vector<std::string> digests;
};

// Writes the files, publishes them as package "client" (folder "game") with the release tool and
// deletes the written files again.
Source make_depot(const fs::path& work, const std::string& name,
                  const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    Source source;
    source.depot = work / (name + "-depot");
    source.files = files;
    const fs::path folder = work / (name + "-source");
    Random random{0x9E3779B97F4A7C15ull + files.size()};
    const std::vector<char> block = emw::bench::game_data_block(random);
    for (const auto& [path, size] : files) {
        emw::bench::write_game_data(folder / path, size, block, random);
    }
    for (const auto& file : files) source.digests.push_back(emw::sha256_file_hex(folder / file.first));
    emw::test::DepotBuild build;
    build.package = "client";
    build.version = "1.0.0";
    emw::test::publish_folder(source.depot, folder, build);
    fs::remove_all(folder);
    return source;
}

std::uint64_t bytes_of(const Source& source) {
    std::uint64_t total = 0;
    for (const auto& file : source.files) total += file.second;
    return total;
}

std::uint64_t depot_object_bytes(const Source& source) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source.depot / "objects")) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

class Bench {
public:
    Bench(const fs::path& self, const fs::path& work, std::string url, const Source& source)
        : self_(self), work_(work), url_(std::move(url)), source_(source) {
        write_tool_lists();
    }

    struct Run {
        double seconds = 0;
        std::uint64_t peak_kib = 0;
        std::string detail;
    };

    Run engine() {
        const fs::path root = work_ / "engine-root";
        clear(root);
        const auto start = std::chrono::steady_clock::now();
        const emw::test::ProgramResult result = emw::test::run_program(
            "/usr/bin/time", {"-v", self_.string(), "--child-install", url_, root.string()});
        Run run;
        run.seconds = seconds_since(start);
        require(result.exit_code == 0, "engine install failed: " + result.out + result.err);
        run.peak_kib = peak_kib(result.err);
        run.detail = result.out;
        if (!run.detail.empty() && run.detail.back() == '\n') run.detail.pop_back();
        check_install(root);
        clear(root);
        return run;
    }

    // Each step timed on its own; their sum is the side's time, the largest peak its memory.
    Run tools() {
        const fs::path stage = work_ / "tools-stage";
        const fs::path root = work_ / "tools-root";
        clear(stage);
        clear(root);
        fs::create_directories(root / "game");
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"curl", "curl -sS --fail --create-dirs --parallel --parallel-max 4 -K " +
                         (work_ / "curl.cfg").string()},
            {"pigz", "xargs -0 -n 256 pigz -dz < " + (work_ / "objects.list").string()},
            {"sha256sum", "sha256sum --quiet --strict -c " + (work_ / "sums.txt").string()},
            {"cp", "cp -r " + (stage / ".").string() + " " + (root / "game").string()},
        };
        Run run;
        for (const auto& [name, command] : steps) {
            const auto start = std::chrono::steady_clock::now();
            const emw::test::ProgramResult result =
                emw::test::run_program("/usr/bin/time", {"-v", "bash", "-c", command}, stage);
            const double took = seconds_since(start);
            require(result.exit_code == 0, name + " failed: " + result.err);
            const std::uint64_t peak = peak_kib(result.err);
            run.seconds += took;
            run.peak_kib = std::max(run.peak_kib, peak);
            char text[96];
            std::snprintf(text, sizeof text, "%s%s %.3f s (%llu MiB)", run.detail.empty() ? "" : ", ",
                          name.c_str(), took, static_cast<unsigned long long>(peak / 1024));
            run.detail += text;
        }
        check_install(root);
        clear(stage);
        clear(root);
        return run;
    }

private:
    // The curl configuration (one url and output per object, into stage/<path>.zz), the list of
    // compressed files for pigz, and the checksums for sha256sum.
    void write_tool_lists() {
        std::ofstream curl(work_ / "curl.cfg");
        std::ofstream list(work_ / "objects.list", std::ios::binary);
        std::ofstream sums(work_ / "sums.txt");
        const emw::DepotLocation depot = emw::parse_depot_location(url_);
        for (std::size_t i = 0; i < source_.files.size(); ++i) {
            const std::string& path = source_.files[i].first;
            curl << "url = \"" << emw::depot_url(depot, emw::object_path(source_.digests[i]))
                 << "\"\noutput = \"" << path << ".zz\"\n";
            list << path << ".zz" << '\0';
            sums << source_.digests[i] << "  " << path << "\n";
        }
    }

    void check_install(const fs::path& root) const {
        for (std::size_t i = 0; i < source_.files.size(); ++i) {
            const fs::path file = root / "game" / source_.files[i].first;
            require(fs::file_size(file) == source_.files[i].second, file.string() + ": wrong size");
        }
    }

    static void clear(const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::sync();
    }

    fs::path self_;
    fs::path work_;
    std::string url_;
    const Source& source_;
};

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--files") settings.files = std::stoi(value());
        else if (arg == "--total-mib") settings.total_mib = std::stoull(value());
        else if (arg == "--big-mib") settings.big_mib = std::stoull(value());
        else if (arg == "--rounds") settings.rounds = std::stoi(value());
        else if (arg == "--work") settings.work = value();
        else if (arg == "--skip-many") settings.many = false;
        else if (arg == "--skip-big") settings.big = false;
        else throw std::runtime_error("unknown option " + arg);
    }
    return settings;
}

void bench_many(const Settings& settings, const fs::path& self, const fs::path& work) {
    Random random{0xC0FFEE1234567ull};
    const std::vector<std::uint64_t> sizes =
        mixed_sizes(settings.files, settings.total_mib << 20, random);
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (int i = 0; i < settings.files; ++i) files.emplace_back(file_name(i), sizes[i]);
    std::printf("Publishing %d files, %llu MiB ...\n", settings.files,
                static_cast<unsigned long long>(settings.total_mib));
    std::fflush(stdout);
    const Source source = make_depot(work, "many", files);
    std::printf("objects in the depot: %.1f MiB\n",
                static_cast<double>(depot_object_bytes(source)) / (1 << 20));

    emw::test::NginxServer nginx(source.depot);
    Bench bench(self, work, nginx.http_url(), source);
    // One untimed run of each side brings the depot into the page cache.
    bench.engine();
    bench.tools();

    std::vector<double> engine_times, tool_times;
    for (int round = 0; round < settings.rounds; ++round) {
        Bench::Run ours, theirs;
        if (round % 2 == 0) {
            ours = bench.engine();
            theirs = bench.tools();
        } else {
            theirs = bench.tools();
            ours = bench.engine();
        }
        engine_times.push_back(ours.seconds);
        tool_times.push_back(theirs.seconds);
        std::printf("round %d: engine %.3f s (%s) | tools %.3f s (%s)\n", round + 1, ours.seconds,
                    ours.detail.c_str(), theirs.seconds, theirs.detail.c_str());
        std::fflush(stdout);
    }
    const double ours = median(engine_times);
    const double theirs = median(tool_times);
    const double mib = static_cast<double>(bytes_of(source)) / (1 << 20);
    std::printf("\nfresh install, %d files, %.0f MiB, median of %d rounds, %u cores:\n",
                settings.files, mib, settings.rounds, std::thread::hardware_concurrency());
    std::printf("  engine (check+download+apply) %8.3f s %7.0f MiB/s\n", ours, mib / ours);
    std::printf("  curl+pigz+sha256sum+cp        %8.3f s %7.0f MiB/s\n", theirs, mib / theirs);
    std::printf("  ratio engine / tools          %8.3f (target below 1)\n", ours / theirs);
    fs::remove_all(source.depot);
}

void bench_big(const Settings& settings, const fs::path& self, const fs::path& work) {
    std::printf("\nPublishing one file of %llu MiB ...\n",
                static_cast<unsigned long long>(settings.big_mib));
    std::fflush(stdout);
    const Source source = make_depot(work, "big", {{"big/world.pak", settings.big_mib << 20}});
    emw::test::NginxServer nginx(source.depot);
    Bench bench(self, work, nginx.http_url(), source);
    const Bench::Run ours = bench.engine();
    const Bench::Run theirs = bench.tools();
    std::printf("one file of %llu MiB:\n", static_cast<unsigned long long>(settings.big_mib));
    std::printf("  engine peak memory %6.1f MiB (target below 64 MiB), %.3f s (%s)\n",
                static_cast<double>(ours.peak_kib) / 1024, ours.seconds, ours.detail.c_str());
    std::printf("  tools  peak memory %6.1f MiB (largest of the steps), %.3f s (%s)\n",
                static_cast<double>(theirs.peak_kib) / 1024, theirs.seconds, theirs.detail.c_str());
    fs::remove_all(source.depot);
}

int run(const Settings& settings, const fs::path& self) {
    std::optional<emw::test::TempDir> scratch;
    fs::path work = settings.work;
    if (work.empty()) {
        scratch.emplace();
        work = scratch->path();
    }
    fs::create_directories(work);
    if (settings.many) bench_many(settings, self, work);
    if (settings.big) bench_big(settings, self, work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--child-install") {
            return child_install(argv[2], argv[3]);
        }
        fs::path self = emw::own_executable_path();
        if (self.empty()) self = fs::absolute(argv[0]);
        return run(parse(argc, argv), self);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_install: %s\n", error.what());
        return 1;
    }
}
