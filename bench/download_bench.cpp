// The download step of a fresh install over https from a local nginx seen through the latency
// proxy, next to `curl --parallel --parallel-max 4` fetching the same objects in the same run, at
// several one-way delays (default 0, 20 and 50 ms):
//   - ours: Engine::download of the plan of a fresh install (2000 files, 1 GiB by default, about
//     half that compressed): every object fetched by 4 workers, inflated and verified as usual;
//   - curl: every object of the same plan into a folder, 4 transfers at a time, one config file.
//   - wine (with --wine PROGRAM): the same download step by the Windows build under wine, on
//     WinHTTP: PROGRAM is its bench_download_client.exe, started with the wine on PATH (in the
//     WINEPREFIX of the environment); its time is the download alone, measured inside it, so
//     wine's start-up of the process is not in it.
// The sides alternate within each round (the order turns every round); staged objects and
// curl's folder are removed between runs, outside the timed part. Each run is checked before it
// counts (the engine verifies every object; curl's files are compared by size). For each side
// it also prints the TCP connections the proxy accepted, the TLS handshakes nginx logged (full
// and resumed) and the processor time of the client with the proxy (see Run).
//
//   bench_download [--files N] [--total-mib N] [--rounds N] [--delays MS,MS,...] [--workers N]
//                  [--http2] [--work DIR] [--wine PROGRAM] [--sides NAME,NAME,...]
//
// --http2 lets nginx offer HTTP/2 (both clients may then use it; curl multiplexes its transfers
// over one connection). --work names the scratch folder (default a new one under /tmp, removed
// at the end); it needs room for the depot and one copy of the data. --sides runs only the named
// sides (ours, ours-http, wine, wine-http) and curl, which always runs since the ratios are to it.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "download_plain.h"
#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/keys.h"
#include "engine/download.h"
#include "engine/engine.h"
#include "support/depot_builder.h"
#include "support/latency_proxy.h"
#include "support/nginx_server.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;
using emw::bench::median;
using emw::bench::mixed_sizes;
using emw::bench::Random;
using emw::bench::require;
using emw::bench::seconds_since;

namespace {

struct Settings {
    int files = 2000;
    std::uint64_t total_mib = 1024;
    int rounds = 1;
    std::vector<int> delays_ms = {0, 20, 50};
    int workers = 4;
    bool http2 = false;
    fs::path work;
    fs::path wine_program;
    std::vector<std::string> sides;  // empty: every side
};

std::string file_name(int i) {
    return "data/" + std::to_string(i % 40) + "/asset" + std::to_string(i) + ".pak";
}

// What one run cost: its wall time and the connections and handshakes it made.
struct Run {
    double seconds = 0;
    int connections = 0;  // accepted by the proxy
    int full_handshakes = 0;
    int resumed_handshakes = 0;
    int requests = 0;
    // Processor time of this process (the client's threads and the proxy's) and of the programs
    // it waited for (curl, wine): the proxy's share is about the same for every side, so the
    // difference between two sides is the difference between their clients.
    double processor_seconds = 0;
};

// Processor time used so far by this process and by the children it has waited for.
double processor_seconds_so_far() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

class Bench {
public:
    Bench(const Settings& settings, const fs::path& work, const fs::path& depot,
          emw::test::NginxServer& nginx)
        : settings_(settings), work_(work), depot_(depot), nginx_(nginx) {}

    // Makes the plan of a fresh install (a check against the folder depot) and curl's list.
    void prepare() {
        emw::Engine engine(engine_options(emw::path_to_utf8(depot_), emw::test::test_public_key()));
        plan_ = engine.check(nullptr);
        objects_ = emw::download_work_list(plan_);
        for (const emw::FileEntry& entry : objects_) compressed_ += entry.csize;
    }

    std::uint64_t compressed_bytes() const { return compressed_; }
    std::size_t object_count() const { return objects_.size(); }

    Run ours(emw::test::LatencyProxy& proxy) {
        const fs::path root = work_ / "engine-root";
        clear(root);
        const Counter counter(*this, proxy);
        emw::EngineOptions options = engine_options(proxy.url("https"), emw::builtin_public_key());
        options.root = root;
        emw::Engine engine(options);
        const auto start = std::chrono::steady_clock::now();
        engine.download(plan_);
        const double took = seconds_since(start);
        Run run = counter.finish(took);
        clear(root);
        return run;
    }

    Run curl(emw::test::LatencyProxy& proxy) {
        const fs::path out = work_ / "curl-out";
        clear(out);
        const fs::path list = work_ / "curl.cfg";
        {
            std::ofstream config(list);
            const emw::DepotLocation depot = emw::parse_depot_location(proxy.url("https"));
            for (const emw::FileEntry& entry : objects_) {
                config << "url = \"" << emw::depot_url(depot, emw::object_path(entry.sha256))
                       << "\"\noutput = \"" << (out / entry.sha256).string() << "\"\n";
            }
        }
        const Counter counter(*this, proxy);
        const auto start = std::chrono::steady_clock::now();
        const emw::test::ProgramResult result = emw::test::run_program(
            "/usr/bin/curl",
            {"-sS", "--fail", "--cacert", emw::test::shared_test_ca().ca_file().string(),
             "--parallel", "--parallel-max", std::to_string(settings_.workers), "-K",
             list.string()});
        const double took = seconds_since(start);
        require(result.exit_code == 0, "curl failed: " + result.err);
        for (const emw::FileEntry& entry : objects_) {
            require(fs::file_size(out / entry.sha256) == entry.csize,
                    "curl: " + entry.sha256 + " has the wrong size");
        }
        Run run = counter.finish(took);
        clear(out);
        return run;
    }

    // The transport alone (download_plain.h), in this process.
    Run ours_plain(emw::test::LatencyProxy& proxy) {
        const fs::path out = work_ / "plain-out";
        clear(out);
        const Counter counter(*this, proxy);
        const auto start = std::chrono::steady_clock::now();
        emw::bench::fetch_plain(objects_, proxy.url("https"), out, settings_.workers);
        const double took = seconds_since(start);
        Run run = counter.finish(took);
        clear(out);
        return run;
    }

    Run wine(emw::test::LatencyProxy& proxy, bool plain = false) {
        const fs::path root = work_ / "wine-root";
        clear(root);
        // Wine checks host names in certificates, never IP addresses: the test certificate
        // names localhost too.
        const std::string url = "https://localhost:" + std::to_string(proxy.port()) + "/";
        const Counter counter(*this, proxy);
        std::vector<std::string> args = {
            settings_.wine_program.string(), "--depot-folder", wine_path(depot_), "--url", url,
            "--root", wine_path(root), "--ca", wine_path(emw::test::shared_test_ca().ca_file()),
            "--workers", std::to_string(settings_.workers)};
        if (plain) args.push_back("--plain");
        const emw::test::ProgramResult result = emw::test::run_program("/usr/bin/wine", args);
        const std::string marker = "download seconds ";
        const std::size_t at = result.out.find(marker);
        require(result.exit_code == 0 && at != std::string::npos,
                "the Windows side failed: " + result.out + result.err);
        Run run = counter.finish(std::stod(result.out.substr(at + marker.size())));
        clear(root);
        return run;
    }

private:
    // A path of this machine as a Windows program under wine names it (drive Z: is "/").
    static std::string wine_path(const fs::path& path) {
        return "Z:" + fs::absolute(path).string();
    }

    // Counts what nginx logged and the proxy accepted from its making to finish().
    class Counter {
    public:
        Counter(const Bench& bench, const emw::test::LatencyProxy& proxy)
            : bench_(bench),
              proxy_(proxy),
              logged_(bench.nginx_.access_records().size()),
              accepted_(proxy.connections()),
              processor_(processor_seconds_so_far()) {}

        Run finish(double seconds) const {
            const double processor = processor_seconds_so_far() - processor_;
            // nginx writes a request's line when it has finished it; give the last ones a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::vector<emw::test::AccessRecord> all = bench_.nginx_.access_records();
            const emw::test::ConnectionCount count = emw::test::count_connections(
                {all.begin() + static_cast<std::ptrdiff_t>(logged_), all.end()});
            Run run;
            run.seconds = seconds;
            run.processor_seconds = processor;
            run.connections = proxy_.connections() - accepted_;
            run.full_handshakes = count.full_handshakes;
            run.resumed_handshakes = count.resumed_handshakes;
            run.requests = count.requests;
            require(run.requests >= static_cast<int>(bench_.objects_.size()),
                    "nginx logged " + std::to_string(run.requests) + " requests for " +
                        std::to_string(bench_.objects_.size()) + " objects");
            return run;
        }

    private:
        const Bench& bench_;
        const emw::test::LatencyProxy& proxy_;
        std::size_t logged_;
        int accepted_;
        double processor_;
    };

    emw::EngineOptions engine_options(const std::string& depot, const emw::PublicKey& key) const {
        emw::EngineOptions options = emw::default_engine_options();
        options.root = work_ / "plan-root";
        options.depot = depot;
        options.key = key;
        options.workers = settings_.workers;
        return options;
    }

    static void clear(const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::sync();
    }

    const Settings& settings_;
    fs::path work_;
    fs::path depot_;
    emw::test::NginxServer& nginx_;
    emw::Plan plan_;
    std::vector<emw::FileEntry> objects_;
    std::uint64_t compressed_ = 0;
};

std::vector<int> parse_delays(const std::string& text) {
    std::vector<int> delays;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) delays.push_back(std::stoi(item));
    require(!delays.empty(), "--delays needs at least one value");
    return delays;
}

std::vector<std::string> parse_names(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) names.push_back(item);
    require(!names.empty(), "--sides needs at least one name");
    return names;
}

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
        else if (arg == "--rounds") settings.rounds = std::stoi(value());
        else if (arg == "--delays") settings.delays_ms = parse_delays(value());
        else if (arg == "--workers") settings.workers = std::stoi(value());
        else if (arg == "--http2") settings.http2 = true;
        else if (arg == "--work") settings.work = value();
        else if (arg == "--wine") settings.wine_program = fs::absolute(value());
        else if (arg == "--sides") settings.sides = parse_names(value());
        else throw std::runtime_error("unknown option " + arg);
    }
    return settings;
}

std::string describe(const Run& run) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%8.3f s  %8.3f s processor  %5d connections  %5d full + %5d resumed TLS",
                  run.seconds, run.processor_seconds, run.connections, run.full_handshakes,
                  run.resumed_handshakes);
    return text;
}

// The run with the median time (the upper one of an even count).
Run median_run(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

int run(const Settings& settings) {
    std::optional<emw::test::TempDir> scratch;
    fs::path work = settings.work;
    if (work.empty()) {
        scratch.emplace();
        work = scratch->path();
    }
    fs::create_directories(work);

    std::printf("Publishing %d files, %llu MiB ...\n", settings.files,
                static_cast<unsigned long long>(settings.total_mib));
    std::fflush(stdout);
    const fs::path depot = work / "depot";
    {
        Random random{0xC0FFEE1234567ull};
        const std::vector<std::uint64_t> sizes =
            mixed_sizes(settings.files, settings.total_mib << 20, random);
        const std::vector<char> block = emw::bench::game_data_block(random);
        const fs::path folder = work / "source";
        for (int i = 0; i < settings.files; ++i) {
            emw::bench::write_game_data(folder / file_name(i), sizes[static_cast<std::size_t>(i)],
                                        block, random);
        }
        emw::test::DepotBuild build;
        build.package = "client";
        emw::test::publish_folder(depot, folder, build);
        if (!settings.wine_program.empty()) {
            // The same files for the Windows side (the objects are shared).
            build.platform = "windows-x64";
            emw::test::publish_folder(depot, folder, build);
        }
        fs::remove_all(folder);
    }

    emw::test::NginxOptions config;
    config.log_connections = true;
    config.http2 = settings.http2;
    emw::test::NginxServer nginx(depot, config);
    emw::test::TrustTestCa trust;
    Bench bench(settings, work, depot, nginx);
    bench.prepare();
    std::printf("%zu objects, %.1f MiB compressed, %d workers, %s\n", bench.object_count(),
                static_cast<double>(bench.compressed_bytes()) / (1 << 20), settings.workers,
                settings.http2 ? "nginx offers HTTP/2" : "HTTP/1.1");
    std::fflush(stdout);

    // The sides: the download step on Linux, curl, the transport alone on Linux, and with
    // --wine the download step and the transport alone of the Windows build under wine.
    struct Side {
        const char* name;
        std::function<Run(emw::test::LatencyProxy&)> run;
    };
    std::vector<Side> sides = {
        {"ours", [&](emw::test::LatencyProxy& p) { return bench.ours(p); }},
        {"curl", [&](emw::test::LatencyProxy& p) { return bench.curl(p); }},
        {"ours-http", [&](emw::test::LatencyProxy& p) { return bench.ours_plain(p); }},
    };
    if (!settings.wine_program.empty()) {
        sides.push_back({"wine", [&](emw::test::LatencyProxy& p) { return bench.wine(p); }});
        sides.push_back(
            {"wine-http", [&](emw::test::LatencyProxy& p) { return bench.wine(p, true); }});
    }
    if (!settings.sides.empty()) {
        // curl always runs: the ratios are to it.
        std::erase_if(sides, [&](const Side& side) {
            return std::string(side.name) != "curl" &&
                   std::find(settings.sides.begin(), settings.sides.end(), side.name) ==
                       settings.sides.end();
        });
    }
    const std::size_t curl_index = static_cast<std::size_t>(
        std::find_if(sides.begin(), sides.end(),
                     [](const Side& side) { return std::string(side.name) == "curl"; }) -
        sides.begin());
    struct Result {
        int delay_ms;
        std::vector<Run> medians;  // by side
    };
    std::vector<Result> results;
    for (std::size_t d = 0; d < settings.delays_ms.size(); ++d) {
        const int delay = settings.delays_ms[d];
        emw::test::LatencyProxy::Settings link;
        link.delay = std::chrono::milliseconds(delay);
        emw::test::LatencyProxy proxy(nginx.https_port(), link);
        if (d == 0) {
            // One untimed run of each side brings the depot into the page cache (and wine's
            // libraries into memory).
            for (const Side& side : sides) side.run(proxy);
        }
        std::vector<std::vector<Run>> runs(sides.size());
        for (int round = 0; round < settings.rounds; ++round) {
            // Each side goes first in turn.
            for (std::size_t k = 0; k < sides.size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(round)) % sides.size();
                runs[i].push_back(sides[i].run(proxy));
                std::printf("%3d ms round %d: %-9s %s\n", delay, round + 1, sides[i].name,
                            describe(runs[i].back()).c_str());
                std::fflush(stdout);
            }
        }
        Result result{delay, {}};
        for (const std::vector<Run>& side_runs : runs) result.medians.push_back(median_run(side_runs));
        results.push_back(result);
    }

    std::printf("\ndownload of a fresh install, %zu objects, %.0f MiB compressed, median of %d "
                "rounds, %u cores:\n",
                bench.object_count(), static_cast<double>(bench.compressed_bytes()) / (1 << 20),
                settings.rounds, std::thread::hardware_concurrency());
    for (const Result& result : results) {
        const double curl_seconds = result.medians[curl_index].seconds;
        for (std::size_t i = 0; i < sides.size(); ++i) {
            std::printf("%3d ms one way: %-9s %s  %.3f x curl\n", result.delay_ms, sides[i].name,
                        describe(result.medians[i]).c_str(),
                        result.medians[i].seconds / curl_seconds);
        }
    }
    std::printf("(target: ours and wine at most 1.2 x curl at every delay)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_download: %s\n", error.what());
        return 1;
    }
}
