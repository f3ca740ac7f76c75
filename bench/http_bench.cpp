// Downloads from a local nginx with the program's HTTP client, next to the curl command doing the
// same in the same run:
//   - one large file (default 512 MiB) into a file: do_get_to_file against `curl -o`;
//   - many files of mixed sizes (default 2000 files, 1 GiB in all) with 4 threads, one request
//     per file as the object download does it, against `curl --parallel --parallel-max 4`.
// The two sides alternate within each round (the order flips every round) so that both meet the
// same page cache and the same writeback; destinations are removed between runs, outside the
// timed part. Each run is checked (status, sizes) before it counts. Prints the median wall time of
// each side and the ratio ours / curl.
//
//   bench_http [--big-mib N] [--files N] [--total-mib N] [--rounds N] [--threads N] [--https]
//              [--work DIR]
//
// --https fetches over TLS (the test authority trusted through SSL_CERT_FILE and --cacert).
// --work names the scratch folder (default a new one under /tmp, removed at the end); it needs
// room for the data twice.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "depot/http.h"
#include "support/nginx_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;
using emw::bench::median;
using emw::bench::mixed_sizes;
using emw::bench::Random;
using emw::bench::require;
using emw::bench::seconds_since;
using emw::bench::write_from_block;

namespace {

struct Settings {
    std::uint64_t big_mib = 512;
    int files = 2000;
    std::uint64_t total_mib = 1024;
    int rounds = 3;
    int threads = 4;
    bool https = false;
    fs::path work;
};

// Writes size bytes of noise (nothing on the way compresses or dedupes it) from one 4 MiB block
// read at a different offset for every file.
void write_noise(const fs::path& path, std::uint64_t size, const std::vector<char>& block,
                 Random& random) {
    write_from_block(path, size, block, random.next() % (block.size() / 2));
}

std::string many_name(int i) {
    return "many/" + std::to_string(i % 64) + "/f" + std::to_string(i);
}

class Bench {
public:
    Bench(const Settings& settings, const fs::path& data, const fs::path& out, std::string base)
        : settings_(settings), data_(data), out_(out), base_(std::move(base)) {}

    std::vector<std::uint64_t> sizes;

    double ours_big() {
        const auto start = std::chrono::steady_clock::now();
        const emw::http::Response response =
            emw::http::detail::do_get_to_file(base_ + "big.bin", out_ / "big.bin", options());
        const double took = seconds_since(start);
        require(response.status == 200, "big file: " + response.error);
        check_big();
        return took;
    }

    double curl_big() {
        const auto start = std::chrono::steady_clock::now();
        const emw::test::ProgramResult result = emw::test::run_program(
            "/usr/bin/curl", curl_args({"-o", (out_ / "big.bin").string(), base_ + "big.bin"}));
        const double took = seconds_since(start);
        require(result.exit_code == 0, "curl big file: " + result.err);
        check_big();
        return took;
    }

    double ours_many() {
        std::atomic<int> next{0};
        std::atomic<int> failures{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < settings_.threads; ++t) {
            workers.emplace_back([&] {
                const emw::http::Options request = options();
                for (int i = next++; i < settings_.files; i = next++) {
                    const std::string name = many_name(i);
                    if (emw::http::detail::do_get_to_file(base_ + name, out_ / name, request)
                            .status != 200) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        const double took = seconds_since(start);
        require(failures == 0, "many files: " + std::to_string(failures.load()) + " failed");
        check_many();
        return took;
    }

    double curl_many() {
        // One config file names every transfer; curl runs four at a time.
        const fs::path list = data_.parent_path() / "curl-list.txt";
        {
            std::ofstream config(list);
            for (int i = 0; i < settings_.files; ++i) {
                const std::string name = many_name(i);
                config << "url = \"" << base_ << name << "\"\noutput = \"" << (out_ / name).string()
                       << "\"\n";
            }
        }
        const auto start = std::chrono::steady_clock::now();
        const emw::test::ProgramResult result = emw::test::run_program(
            "/usr/bin/curl", curl_args({"--create-dirs", "--parallel", "--parallel-max",
                                        std::to_string(settings_.threads), "-K", list.string()}));
        const double took = seconds_since(start);
        require(result.exit_code == 0, "curl many files: " + result.err);
        check_many();
        return took;
    }

    void clear_out() {
        fs::remove_all(out_);
        fs::create_directories(out_);
        ::sync();
    }

private:
    emw::http::Options options() const {
        emw::http::Options request;
        request.connect_timeout_ms = 15000;
        request.transfer_timeout_ms = 30000;
        return request;
    }

    std::vector<std::string> curl_args(std::vector<std::string> rest) const {
        std::vector<std::string> args = {"-sS", "--fail"};
        if (settings_.https) {
            args.push_back("--cacert");
            args.push_back(emw::test::shared_test_ca().ca_file().string());
        }
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    void check_big() const {
        require(fs::file_size(out_ / "big.bin") == settings_.big_mib << 20,
                "big file has the wrong size");
    }

    void check_many() const {
        for (int i = 0; i < settings_.files; ++i) {
            require(fs::file_size(out_ / many_name(i)) == sizes[i],
                    many_name(i) + " has the wrong size");
        }
    }

    const Settings& settings_;
    fs::path data_;
    fs::path out_;
    std::string base_;
};

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--big-mib")
            settings.big_mib = std::stoull(value());
        else if (arg == "--files")
            settings.files = std::stoi(value());
        else if (arg == "--total-mib")
            settings.total_mib = std::stoull(value());
        else if (arg == "--rounds")
            settings.rounds = std::stoi(value());
        else if (arg == "--threads")
            settings.threads = std::stoi(value());
        else if (arg == "--https")
            settings.https = true;
        else if (arg == "--work")
            settings.work = value();
        else
            throw std::runtime_error("unknown option " + arg);
    }
    return settings;
}

void report(const char* name, const std::vector<double>& ours, const std::vector<double>& curl,
            std::uint64_t bytes) {
    const double mine = median(ours);
    const double theirs = median(curl);
    const double mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("%-34s %9.3f s %8.0f MiB/s   curl %9.3f s %8.0f MiB/s   ratio %.3f\n", name, mine,
                mib / mine, theirs, mib / theirs, mine / theirs);
}

int run(const Settings& settings) {
    std::optional<emw::test::TempDir> scratch;
    fs::path work = settings.work;
    if (work.empty()) {
        scratch.emplace();
        work = scratch->path();
    }
    const fs::path data = work / "data";
    const fs::path out = work / "out";

    std::printf("Making %llu MiB + %d files of %llu MiB in %s ...\n",
                static_cast<unsigned long long>(settings.big_mib), settings.files,
                static_cast<unsigned long long>(settings.total_mib), work.c_str());
    Random random{0x9E3779B97F4A7C15ull};
    std::vector<char> block(4 << 20);
    for (char& byte : block) byte = static_cast<char>(random.next() >> 56);
    write_noise(data / "big.bin", settings.big_mib << 20, block, random);
    const std::vector<std::uint64_t> sizes =
        mixed_sizes(settings.files, settings.total_mib << 20, random);
    for (int i = 0; i < settings.files; ++i)
        write_noise(data / many_name(i), sizes[i], block, random);

    emw::test::NginxServer nginx(data);
    std::optional<emw::test::TrustTestCa> trust;
    if (settings.https) trust.emplace();
    Bench bench(settings, data, out, settings.https ? nginx.https_url() : nginx.http_url());
    bench.sizes = sizes;

    // One untimed pass of each side reads the data into the page cache and warms both programs.
    bench.clear_out();
    bench.ours_big();
    bench.clear_out();
    bench.curl_many();

    std::vector<double> ours_big, curl_big, ours_many, curl_many;
    for (int round = 0; round < settings.rounds; ++round) {
        const bool ours_first = round % 2 == 0;
        auto timed = [&](std::vector<double>& into, double (Bench::*run)()) {
            bench.clear_out();
            into.push_back((bench.*run)());
        };
        if (ours_first) {
            timed(ours_big, &Bench::ours_big);
            timed(curl_big, &Bench::curl_big);
            timed(ours_many, &Bench::ours_many);
            timed(curl_many, &Bench::curl_many);
        } else {
            timed(curl_big, &Bench::curl_big);
            timed(ours_big, &Bench::ours_big);
            timed(curl_many, &Bench::curl_many);
            timed(ours_many, &Bench::ours_many);
        }
        std::printf("round %d: big %.3f / curl %.3f s, many %.3f / curl %.3f s\n", round + 1,
                    ours_big.back(), curl_big.back(), ours_many.back(), curl_many.back());
        std::fflush(stdout);
    }
    bench.clear_out();

    std::uint64_t many_bytes = 0;
    for (const std::uint64_t size : sizes) many_bytes += size;
    std::printf("\nmedian of %d rounds, %s, %u cores:\n", settings.rounds,
                settings.https ? "https" : "http", std::thread::hardware_concurrency());
    const std::string big_name = "one file, " + std::to_string(settings.big_mib) + " MiB";
    const std::string many_name_text =
        std::to_string(settings.files) + " files, " + std::to_string(settings.threads) + " threads";
    report(big_name.c_str(), ours_big, curl_big, settings.big_mib << 20);
    report(many_name_text.c_str(), ours_many, curl_many, many_bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_http: %s\n", error.what());
        return 1;
    }
}
