// The update check against standard tools doing the least the same job needs, in the same run:
//
//   1. An installed copy of 5000 files that is up to date: the engine's check (reading the
//      install state included) and the whole program's --check, next to
//      `find ROOT -type f -printf '%s\n'`, which only reads every file's size. The check must
//      hash nothing (file_bytes_hashed) and take at most 3 times find's time.
//   2. A repair check (verify_all) of a 1 GiB install in the page cache, which hashes every file,
//      next to `openssl dgst -sha256` over the same files; the target is at most 1.1 times.
//
// Usage: bench_check [--files N] [--repair-mib N] [--rounds N] [--work DIR] [--program PATH]
//                    [--skip-noop] [--skip-repair] [--keep]
// Each measurement is the best of the rounds by processor time (user + system; children through
// wait4), which is what the comparison uses: on a shared machine the wall time mostly measures
// the other processes. Wall times are printed beside it.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "depot/build_info.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/sha256.h"
#include "engine/engine.h"
#include "support/run_program.h"
#include "support/signing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool keep_fixtures = false;  // --keep: leave the installs and depots in the work folder

struct Timing {
    double wall = 1e300;
    double cpu = 1e300;
};

// The test key as the command line takes it.
std::string test_key_text() {
    std::string key = emw::read_file_text(fs::path(EMW_SOURCE_DIR) / "tests/keys/test_ed25519.pub");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    if (!(in >> first)) return "?";
    return first;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double own_cpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs a command with its output thrown away; its wall and processor time. Fails on a start
// failure or an unexpected exit code.
Timing run_child(const std::vector<std::string>& args, int expected_exit) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    Timing timing;
    timing.wall = std::chrono::duration<double>(Clock::now() - start).count();
    timing.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_exit) {
        throw std::runtime_error(args[0] + " ended with status " + std::to_string(status));
    }
    return timing;
}

Timing run_here(const std::function<void()>& work) {
    const auto start = Clock::now();
    const double cpu_start = own_cpu();
    work();
    Timing timing;
    timing.cpu = own_cpu() - cpu_start;
    timing.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return timing;
}

// The best of rounds, by processor time; one warm-up run first (page cache, dynamic loading).
Timing best_of(int rounds, const std::function<Timing()>& run) {
    run();
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        const Timing t = run();
        if (t.cpu < best.cpu) best = t;
    }
    return best;
}

// Fast pseudo-random bytes (xorshift), different for each seed.
void fill_pattern(std::string& buffer, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(buffer.data() + i, &x, 8);
    }
}

// A folder depot whose channel "stable" offers the client manifest, signed with the test key,
// and an install of that manifest recorded in its state. Objects are not needed by a check.
struct Fixture {
    fs::path depot;
    fs::path root;
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
};

Fixture make_fixture(const fs::path& work, const std::vector<std::uint64_t>& sizes,
                     const std::string& folder_name) {
    Fixture fixture;
    fixture.depot = work / (folder_name + "-depot");
    fixture.root = work / (folder_name + "-install");
    fs::remove_all(fixture.depot);
    fs::remove_all(fixture.root);

    emw::Manifest manifest;
    manifest.package = "client";
    manifest.platform = std::string(emw::platform_id());
    manifest.version = "1.0.0";
    manifest.root = "game";
    std::string content;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "data/d%03zu/file%05zu.bin", i % 100, i);
        content.resize(sizes[i]);
        fill_pattern(content, i + 1);
        const fs::path path = fixture.root / "game" / name;
        emw::write_file(path, content);
        manifest.files.push_back({name, sizes[i], emw::sha256_hex(content), sizes[i], false});
        fixture.files.push_back(path);
        fixture.bytes += sizes[i];
    }

    const std::string manifest_text = emw::manifest_to_json(manifest);
    const std::string manifest_path =
        "manifests/client/" + manifest.platform + "/1.0.0.json";
    emw::write_file(fixture.depot / manifest_path, manifest_text);
    nlohmann::json index = {
        {"schema", 1},
        {"channel", "stable"},
        {"sequence", 1},
        {"packages",
         {{"client",
           {{manifest.platform,
             {{"version", "1.0.0"},
              {"manifest", manifest_path},
              {"sha256", emw::sha256_hex(manifest_text)},
              {"size", manifest_text.size()}}}}}}},
    };
    const std::string index_text = index.dump(2);
    emw::write_file(fixture.depot / "channels/stable.json", index_text);
    emw::write_file(fixture.depot / "channels/stable.json.sig", emw::test::sign_base64(index_text));

    emw::InstallState state;
    state.platform = manifest.platform;
    state.sequences["stable"] = 1;
    state.packages["client"] = manifest;
    state.manifestSha256["client"] = emw::sha256_hex(manifest_text);
    emw::write_install_state(fixture.root, state);
    return fixture;
}

emw::EngineOptions check_options(const Fixture& fixture, bool verify_all) {
    emw::EngineOptions options = emw::default_engine_options();
    options.root = fixture.root;
    options.depot = emw::path_to_utf8(fixture.depot);
    options.key = emw::test::test_public_key();
    options.verify_all = verify_all;
    return options;
}

std::size_t plan_size(const emw::Plan& plan) {
    std::size_t to_write = 0;
    for (const emw::PackagePlan& package : plan.package_plans) to_write += package.to_write.size();
    return to_write;
}

// A check as --check runs it: read the state, then check; returns the plan's file count to write.
std::size_t engine_check(const Fixture& fixture, bool verify_all) {
    emw::InstallState state;
    emw::read_install_state(fixture.root, state);
    emw::Engine engine(check_options(fixture, verify_all));
    return plan_size(engine.check(&state));
}

void row(const char* name, const Timing& t, const Timing& baseline) {
    std::printf("  %-44s cpu %8.4f s  wall %8.4f s  %5.2fx cpu  %5.2fx wall\n", name, t.cpu, t.wall,
                t.cpu / baseline.cpu, t.wall / baseline.wall);
}

bool verdict(const char* what, double ratio, double target) {
    const bool ok = ratio <= target;
    std::printf("  %s: %.2fx (target at most %.2fx): %s\n", what, ratio, target,
                ok ? "PASS" : "FAIL");
    return ok;
}

bool bench_noop(const fs::path& work, std::size_t count, int rounds, const fs::path& program) {
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < count; ++i) sizes.push_back(512 + (i * 7919) % 16384);
    std::printf("Up-to-date check: making %zu files ...\n", count);
    std::fflush(stdout);
    const Fixture fixture = make_fixture(work, sizes, "noop");

    const std::uint64_t hashed_before = emw::file_bytes_hashed();
    std::size_t to_write = 0;
    emw::InstallState state;
    emw::read_install_state(fixture.root, state);
    const Timing check_only = best_of(rounds, [&] {
        emw::Engine engine(check_options(fixture, false));
        return run_here([&] { to_write += plan_size(engine.check(&state)); });
    });
    const Timing ours = best_of(rounds, [&] {
        return run_here([&] { to_write += engine_check(fixture, false); });
    });
    const std::uint64_t hashed = emw::file_bytes_hashed() - hashed_before;
    const Timing find = best_of(rounds, [&] {
        return run_child({"find", fixture.root.string(), "-type", "f", "-printf", "%s\\n"}, 0);
    });
    const std::string key = test_key_text();
    const Timing whole = best_of(rounds, [&] {
        return run_child({program.string(), "--check", "--root", fixture.root.string(), "--depot",
                          fixture.depot.string(), "--pubkey", key},
                         0);
    });

    std::printf("\nUp-to-date check of %zu files (%.1f MiB), best of %d, load average %s\n", count,
                fixture.bytes / 1048576.0, rounds, load_average().c_str());
    row("find ROOT -type f -printf '%s\\n' (baseline)", find, find);
    row("Engine::check (state already in memory)", check_only, find);
    row("read_install_state + Engine::check", ours, find);
    row("EMWUpdate.exe --check (whole program)", whole, find);
    std::printf("  files to write: %zu, bytes hashed by the checks: %llu\n", to_write,
                static_cast<unsigned long long>(hashed));
    bool ok = to_write == 0 && hashed == 0;
    if (!ok) std::printf("  FAIL: an up-to-date check must plan nothing and hash nothing\n");
    ok = verdict("Engine::check / find (cpu)", check_only.cpu / find.cpu, 3.0) && ok;
    ok = verdict("read_install_state + Engine::check / find (cpu)", ours.cpu / find.cpu, 3.0) && ok;
    // The whole program also starts a process, loads its libraries and prints the report.
    std::printf("  (whole program / find: %.2fx cpu, for information)\n", whole.cpu / find.cpu);
    if (!keep_fixtures) {
        fs::remove_all(fixture.root);
        fs::remove_all(fixture.depot);
    }
    return ok;
}

bool bench_repair(const fs::path& work, std::uint64_t mib, int rounds) {
    // Files of 1 to 31 MiB until the total is reached.
    std::vector<std::uint64_t> sizes;
    std::uint64_t left = mib << 20;
    for (std::uint64_t i = 0; left > 0; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(left, ((i * 7) % 31 + 1) << 20);
        sizes.push_back(size);
        left -= size;
    }
    std::printf("\nRepair check: making %zu files, %llu MiB ...\n", sizes.size(),
                static_cast<unsigned long long>(mib));
    std::fflush(stdout);
    const Fixture fixture = make_fixture(work, sizes, "repair");

    std::vector<std::string> openssl = {"openssl", "dgst", "-sha256"};
    for (const fs::path& file : fixture.files) openssl.push_back(file.string());

    std::uint64_t hashed = 0;
    std::size_t to_write = 0;
    const Timing ours = best_of(rounds, [&] {
        const std::uint64_t before = emw::file_bytes_hashed();
        const Timing t = run_here([&] { to_write = engine_check(fixture, true); });
        hashed = emw::file_bytes_hashed() - before;
        return t;
    });
    const Timing baseline = best_of(rounds, [&] { return run_child(openssl, 0); });

    std::printf("\nRepair check (verify_all) of %.0f MiB in %zu files in the page cache, "
                "best of %d, "
                "load average %s\n",
                fixture.bytes / 1048576.0, fixture.files.size(), rounds,
                load_average().c_str());
    row("openssl dgst -sha256 FILES (baseline)", baseline, baseline);
    row("Engine::check, verify_all", ours, baseline);
    std::printf("  files to write: %zu, bytes hashed: %llu of %llu\n", to_write,
                static_cast<unsigned long long>(hashed),
                static_cast<unsigned long long>(fixture.bytes));
    bool ok = to_write == 0 && hashed == fixture.bytes;
    if (!ok) std::printf("  FAIL: a repair check must hash every byte and plan nothing\n");
    ok = verdict("repair check / openssl (cpu)", ours.cpu / baseline.cpu, 1.1) && ok;
    if (!keep_fixtures) {
        fs::remove_all(fixture.root);
        fs::remove_all(fixture.depot);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 5000;
    std::uint64_t repair_mib = 1024;
    int rounds = 5;
    fs::path work;
    fs::path program = emw::test::program_path();
    bool noop = true;
    bool repair = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--files" && has_value) files = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--repair-mib" && has_value)
            repair_mib = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--rounds" && has_value) rounds = std::atoi(argv[++i]);
        else if (arg == "--work" && has_value) work = argv[++i];
        else if (arg == "--program" && has_value) program = argv[++i];
        else if (arg == "--keep") keep_fixtures = true;
        else if (arg == "--skip-noop") noop = false;
        else if (arg == "--skip-repair") repair = false;
        else {
            std::fprintf(stderr, "bench_check: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const bool own_work = work.empty();
    if (own_work) {
        char folder[] = "/tmp/emw-bench-check-XXXXXX";
        if (!mkdtemp(folder)) return 1;
        work = folder;
    }
    bool ok = true;
    try {
        if (noop) ok = bench_noop(work, files, rounds, program) && ok;
        if (repair) ok = bench_repair(work, repair_mib, rounds) && ok;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_check: %s\n", e.what());
        ok = false;
    }
    if (own_work && !keep_fixtures) fs::remove_all(work);
    return ok ? 0 : 1;
}
