// What an install and an update of one file cost, measured on the built program as a user runs
// it (EMWUpdate --headless from a folder depot), so that two builds can be compared by passing
// each as --program:
//   - the time of each phase (check, download, apply, verify), from the moments the program's
//     progress lines first show each phase, on the work folder's file system, where the
//     program's flushes reach the disk;
//   - the most disk space each run takes beyond what was there before, sampled every 100 us on a
//     tmpfs of its own (when this process may mount one), next to the bytes the run writes into
//     the install: the release for a fresh install, the changed file for an update.
//
//   bench_apply [--program PATH] [--files N] [--total-mib N] [--rounds N] [--work DIR]
//
// The release has N files adding up to the total (log-uniform sizes between 1 KiB and 8 MiB, half
// noise and half text, so that objects come out at about 55 %). Each round installs it afresh and
// then updates one file of the largest size class to new content of the same size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "depot/keys.h"
#include "support/depot_builder.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using emw::bench::Random;
using emw::bench::require;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Settings {
    fs::path program;
    int files = 1000;
    std::uint64_t total_mib = 512;
    int rounds = 3;
    fs::path work;
};

// Bytes in use on the file system of path.
std::uint64_t used_bytes(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

// The most used bytes seen on path's file system while it runs.
class PeakSampler {
public:
    explicit PeakSampler(fs::path path) : path_(std::move(path)), peak_(used_bytes(path_)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                peak_ = std::max<std::uint64_t>(peak_, used_bytes(path_));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    std::uint64_t stop() {
        stop_ = true;
        thread_.join();
        return peak_;
    }

private:
    fs::path path_;
    std::atomic<bool> stop_{false};
    std::uint64_t peak_;
    std::thread thread_;
};

struct Phases {
    double check = 0, download = 0, apply = 0, verify = 0, total = 0;
};

// The moment a path first exists, polled every 100 us from the start until stop.
class FirstSeen {
public:
    explicit FirstSeen(fs::path path) : path_(std::move(path)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::error_code ec;
                if (fs::exists(path_, ec)) {
                    seen_ = emw::bench::seconds_since(start_);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    std::optional<double> stop() {
        stop_ = true;
        thread_.join();
        return seen_;
    }

private:
    fs::path path_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<bool> stop_{false};
    std::optional<double> seen_;
    std::thread thread_;
};

// Runs the program with args, reading its standard output as it comes. Phases: check until the
// first "[download]" line; download until the apply creates its folder of prepared copies
// (.emwupdate/staging/apply under root); apply (preparing and swapping) until the first
// "[verify]" line; then verification, the commit and the clean-up until the program ends. A
// phase that does not show takes no time.
Phases run_timed(const fs::path& program, const std::vector<std::string>& args,
                 const fs::path& root) {
    int pipe_fds[2];
    require(::pipe(pipe_fds) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> text{program.string()};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    FirstSeen apply_folder(root / ".emwupdate" / "staging" / "apply");
    pid_t pid = 0;
    require(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0,
            "cannot start " + program.string());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    std::optional<double> download, verify;
    std::string output, line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        const double now = emw::bench::seconds_since(start);
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            if (!download && line.rfind("[download]", 0) == 0) download = now;
            if (!verify && line.rfind("[verify]", 0) == 0) verify = now;
            output += line + "\n";
            line.clear();
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    Phases phases;
    phases.total = emw::bench::seconds_since(start);
    const std::optional<double> apply = apply_folder.stop();
    require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the run failed:\n" + output);
    const double d = download.value_or(apply.value_or(verify.value_or(phases.total)));
    const double a = apply.value_or(verify.value_or(phases.total));
    const double v = verify.value_or(phases.total);
    phases.check = d;
    phases.download = a - d;
    phases.apply = v - a;
    phases.verify = phases.total - v;
    return phases;
}

class Bench {
public:
    explicit Bench(const Settings& settings) : settings_(settings) {
        pubkey_ = emw::base64_encode(emw::test::test_public_key().data(), 32);
        depot_ = settings.work / "depot";
        source_ = settings.work / "source";
        Random random{0x51A7E5ull};
        block_.resize(8 << 20);
        static const char kWords[] = "ember wake forge ash cinder lantern keep torch rune ";
        for (std::size_t at = 0; at < block_.size(); ++at) {
            const bool noise = (at / 32768) % 2 == 0;
            block_[at] = noise ? static_cast<char>(random.next() >> 56)
                               : kWords[(at * 7 + (at >> 9)) % (sizeof kWords - 1)];
        }
        sizes_ = emw::bench::mixed_sizes(settings.files, settings.total_mib * kMiB, random);
        for (std::size_t i = 0; i < sizes_.size(); ++i) {
            const std::size_t offset = (random.next() % (block_.size() / 4)) & ~std::size_t(4095);
            emw::bench::write_from_block(source_ / name(i), sizes_[i], block_, offset);
        }
        changed_ = static_cast<std::size_t>(std::max_element(sizes_.begin(), sizes_.end()) -
                                            sizes_.begin());
        const fs::path updater = settings.work / "updater";
        fs::create_directories(updater);
        fs::copy_file(settings.program, updater / "EMWUpdate.exe");
        emw::test::DepotBuild build("updater", "0.3.1");
        emw::test::publish_folder(depot_, updater, build);
        publish_client();
        program_bytes_ = fs::file_size(settings.program);
    }

    std::uint64_t release_bytes() const {
        std::uint64_t total = program_bytes_;
        for (std::uint64_t size : sizes_) total += size;
        return total;
    }
    std::uint64_t changed_bytes() const { return sizes_[changed_]; }

    struct Result {
        Phases phases;
        std::uint64_t extra = 0;  // peak bytes beyond what the file system held before
        bool sampled = false;
    };

    // A fresh install into place/root (deleted first and afterwards unless keep).
    Result install(const fs::path& place, bool sample, bool keep) {
        const fs::path root = place / "root";
        fs::remove_all(root);
        Result result = timed_run(place, root, sample);
        if (!keep) fs::remove_all(root);
        return result;
    }

    // One file of the install at place/root changes; the program updates it.
    Result update_one(const fs::path& place, bool sample) {
        ++version_;
        emw::bench::write_from_block(source_ / name(changed_), sizes_[changed_], block_,
                                     static_cast<std::size_t>(version_) * 1234567u);
        publish_client();
        return timed_run(place, place / "root", sample);
    }

private:
    static std::string name(std::size_t i) {
        return "data/" + std::to_string(i % 40) + "/asset" + std::to_string(i) + ".pak";
    }

    void publish_client() {
        emw::test::DepotBuild build("client", "1.0." + std::to_string(version_));
        emw::test::publish_folder(depot_, source_, build);
    }

    Result timed_run(const fs::path& place, const fs::path& root, bool sample) {
        const std::vector<std::string> args = {"--headless", "--no-shortcuts", "--root",
                                               root.string(), "--depot", depot_.string(),
                                               "--pubkey", pubkey_};
        Result result;
        std::optional<PeakSampler> sampler;
        const std::uint64_t before = used_bytes(place);
        if (sample) sampler.emplace(place);
        result.phases = run_timed(settings_.program, args, root);
        if (sampler) {
            result.extra = sampler->stop() - before;
            result.sampled = true;
        }
        return result;
    }

    const Settings& settings_;
    std::string pubkey_;
    fs::path depot_, source_;
    std::vector<char> block_;
    std::vector<std::uint64_t> sizes_;
    std::size_t changed_ = 0;
    int version_ = 0;
    std::uint64_t program_bytes_ = 0;
};

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

void print_times(const char* what, const std::vector<Phases>& runs) {
    const auto med = [&](double Phases::*field) {
        std::vector<double> values;
        for (const Phases& p : runs) values.push_back(p.*field);
        return emw::bench::median(values);
    };
    std::printf("  %-20s check %6.3f  download %6.3f  apply %6.3f  verify+commit %6.3f  "
                "total %6.3f s\n",
                what, med(&Phases::check), med(&Phases::download), med(&Phases::apply),
                med(&Phases::verify), med(&Phases::total));
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    settings.program = emw::test::program_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            require(i + 1 < argc, arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--program") settings.program = value();
        else if (arg == "--files") settings.files = std::stoi(value());
        else if (arg == "--total-mib") settings.total_mib = std::stoull(value());
        else if (arg == "--rounds") settings.rounds = std::stoi(value());
        else if (arg == "--work") settings.work = value();
        else {
            std::fprintf(stderr, "bench_apply: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    try {
        std::optional<emw::test::TempDir> scratch;
        if (settings.work.empty()) {
            scratch.emplace();
            settings.work = scratch->path();
        }
        settings.program = fs::absolute(settings.program);
        std::printf("Program %s\nRelease: %d files, %llu MiB, in %s\n", settings.program.c_str(),
                    settings.files, static_cast<unsigned long long>(settings.total_mib),
                    settings.work.c_str());
        std::fflush(stdout);
        Bench bench(settings);

        // Times on the work folder's own file system: flushes reach its disk.
        std::vector<Phases> installs, updates;
        for (int round = 0; round < settings.rounds; ++round) {
            installs.push_back(bench.install(settings.work, false, true).phases);
            updates.push_back(bench.update_one(settings.work, false).phases);
            fs::remove_all(settings.work / "root");
        }
        std::printf("\nMedian of %d rounds on %s (seconds):\n", settings.rounds,
                    settings.work.c_str());
        print_times("fresh install", installs);
        print_times("update of one file", updates);

        // Space on a tmpfs of its own, where nothing else writes.
        std::string why_not;
        const std::uint64_t size = 3 * bench.release_bytes() + 256 * kMiB;
        const auto disk = emw::test::SmallDisk::mount(size, &why_not);
        if (!disk) {
            std::printf("\nNo disk space figures: %s\n", why_not.c_str());
            return 0;
        }
        const Bench::Result fresh = bench.install(disk->path(), true, true);
        const Bench::Result one = bench.update_one(disk->path(), true);
        std::printf("\nMost extra disk space while it ran (tmpfs, sampled every 100 us):\n");
        std::printf("  fresh install: %8.1f MiB for %8.1f MiB written  = %.3fx\n", mib(fresh.extra),
                    mib(bench.release_bytes()),
                    static_cast<double>(fresh.extra) / static_cast<double>(bench.release_bytes()));
        std::printf("  one-file update: %6.1f MiB for %8.1f MiB written  = %.3fx\n", mib(one.extra),
                    mib(bench.changed_bytes()),
                    static_cast<double>(one.extra) / static_cast<double>(bench.changed_bytes()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_apply: %s\n", e.what());
        return 1;
    }
}
