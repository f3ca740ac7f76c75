// Where the time of a fresh install goes, phase by phase, for the same program on Linux and
// (cross-built) on Windows or under wine: check, download, and the steps of apply (prepare,
// journal, swap, verify, durable names, state, clean-up), measured in one process through the
// engine itself, with the install's file operations timed as they pass.
//
//   bench_wine_phases --root <new folder> --depot <depot URL or folder> [--runs N] [--by-path]
//
// Each run installs the "updater" and "client" packages into a fresh root (deleted before and
// after, outside the timed part), then prints one line per phase: the median seconds over the
// runs, and the milliseconds per installed file. --by-path registers no confined root, so that
// the file operations take their paths as given instead of walking down from the root through
// folder handles: a measurement of the walk's share only (the program never works that way). bench/wine.sh --phases runs it on both sides
// against the same depot and prints them side by side.
//
// The apply's steps are told apart by the operations it makes (docs/durability.md gives their
// order): prepare ends where the journal is written, the swap starts after it, verify starts with
// its first progress event, the durable names are the folder flushes after it, the state is the
// state file's replacement, and the clean-up is the rest.
//
// Under wine with WINEDEBUG=+relay, each phase starts with IsProcessorFeaturePresent(0xE0000000 +
// phase), a call that changes nothing but shows in the log, so that
// bench/wine_relay_summary.py --phases can count the system calls of each phase.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "depot/error.h"
#include "depot/install_state.h"
#include "engine/engine.h"
#include "engine/file_ops.h"
#include "platform/real_folders.h"
#include "support/signing.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

enum Phase { kCheck, kDownload, kPrepare, kJournal, kSwap, kVerify, kDurable, kState, kCleanUp, kEnd };
constexpr const char* kPhaseNames[] = {"check",   "download",      "prepare",
                                       "journal", "swap",          "verify",
                                       "durable names", "state",   "clean-up"};

// The start of each phase of one run, marked as the run reaches it (a phase marked twice keeps
// its first mark).
class PhaseClock {
public:
    void mark(Phase phase) {
        std::lock_guard lock(mutex_);
        if (reached_[phase]) return;
        reached_[phase] = true;
        at_[phase] = Clock::now();
        current_ = phase;
#ifdef _WIN32
        // Answers false and changes nothing; a relay log shows its argument.
        IsProcessorFeaturePresent(0xE0000000u + static_cast<DWORD>(phase));
#endif
    }
    Phase current() {
        std::lock_guard lock(mutex_);
        return current_;
    }
    // Seconds of each phase; a phase never reached takes none.
    std::vector<double> durations() const {
        std::vector<double> seconds(kEnd, 0.0);
        for (int p = 0; p < kEnd; ++p) {
            if (!reached_[p]) continue;
            int next = p + 1;
            while (next < kEnd && !reached_[next]) ++next;
            seconds[p] = std::chrono::duration<double>(at_[next] - at_[p]).count();
        }
        return seconds;
    }

private:
    std::mutex mutex_;
    bool reached_[kEnd + 1] = {};
    Clock::time_point at_[kEnd + 1];
    Phase current_ = kCheck;
};

// The real file operations, marking the apply's steps as they begin.
class MarkingFileOps : public emw::FileOps {
public:
    explicit MarkingFileOps(PhaseClock& clock) : clock_(clock) {}

    void write_file_atomic(const fs::path& path, std::string_view bytes) override {
        if (clock_.current() == kPrepare) clock_.mark(kJournal);
        FileOps::write_file_atomic(path, bytes);
        if (clock_.current() == kJournal) clock_.mark(kSwap);
    }
    void sync_folder(const fs::path& path, std::error_code& ec) override {
        if (clock_.current() == kVerify) clock_.mark(kDurable);
        FileOps::sync_folder(path, ec);
    }
    void write_install_state(const fs::path& root, const emw::InstallState& state) override {
        clock_.mark(kState);
        FileOps::write_install_state(root, state);
        clock_.mark(kCleanUp);
    }

private:
    PhaseClock& clock_;
};

struct Settings {
    fs::path root;
    std::string depot;
    int runs = 3;
    bool by_path = false;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_wine_phases --root <new folder> --depot <depot> [--runs N] [--by-path]\n");
    std::exit(2);
}

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--by-path") {
            settings.by_path = true;
            continue;
        }
        if (i + 1 >= argc) usage();
        if (arg == "--root") settings.root = fs::absolute(argv[++i]);
        else if (arg == "--depot") settings.depot = argv[++i];
        else if (arg == "--runs") settings.runs = std::max(1, std::atoi(argv[++i]));
        else usage();
    }
    if (settings.root.empty() || settings.depot.empty()) usage();
    return settings;
}

// One fresh install; returns each phase's seconds and sets files to the number installed.
std::vector<double> install_once(const Settings& settings, std::uint64_t& files) {
    std::error_code ec;
    fs::remove_all(settings.root, ec);
    fs::create_directories(settings.root);
    std::optional<emw::ConfinedRoot> confined;
    if (!settings.by_path) confined.emplace(settings.root);

    emw::EngineOptions options = emw::default_engine_options();
    options.root = settings.root;
    options.depot = settings.depot;
    options.packages = {"updater", "client"};
    options.key = emw::test::test_public_key();
    PhaseClock clock;
    MarkingFileOps ops(clock);
    emw::Engine engine(std::move(options));
    engine.set_file_ops(&ops);
    engine.progress = [&clock](const emw::Progress& event) {
        if (event.phase == static_cast<std::int32_t>(emw::ProgressPhase::Verify)) {
            clock.mark(kVerify);
        }
    };

    emw::InstallState state;
    clock.mark(kCheck);
    const emw::Plan plan = engine.check(&state);
    clock.mark(kDownload);
    engine.download(plan);
    clock.mark(kPrepare);
    const emw::ApplyResult result = engine.apply(plan, state);
    clock.mark(kEnd);
    files = result.written;
    return clock.durations();
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    std::vector<std::vector<double>> runs;
    std::uint64_t files = 0;
    try {
        for (int run = 0; run < settings.runs; ++run) runs.push_back(install_once(settings, files));
    } catch (const emw::Error& e) {
        std::fprintf(stderr, "bench_wine_phases: %s\n", e.what());
        return 1;
    }
    std::error_code ec;
    fs::remove_all(settings.root, ec);

    std::printf("%-14s %10s %12s\n", "phase", "median s", "ms per file");
    double total = 0;
    for (int p = 0; p < kEnd; ++p) {
        std::vector<double> seconds;
        for (const auto& run : runs) seconds.push_back(run[static_cast<std::size_t>(p)]);
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        total += median;
        std::printf("%-14s %10.3f %12.3f\n", kPhaseNames[p], median,
                    files ? 1000.0 * median / static_cast<double>(files) : 0.0);
    }
    std::printf("%-14s %10.3f %12.3f\n", "sum", total,
                files ? 1000.0 * total / static_cast<double>(files) : 0.0);
    std::printf("files installed: %llu, runs: %d\n", static_cast<unsigned long long>(files),
                settings.runs);
    return 0;
}
