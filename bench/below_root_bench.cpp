// Cost per file of the operations below an install root: through the folder walk (each folder
// below the root opened relative to the one above it, without following links) against the same
// operations on the paths as given (an empty root), for files three folders deep. Each round
// writes a new file, renames it to its final name, flushes nothing, and deletes it again.
// The walk is timed twice: for a root that nothing registered (every operation walks down from
// the root), and while a ConfinedRoot of it lives, as during an install (where the system keeps
// the verified folders open, an operation opens only what no earlier one verified).
//
// Usage: bench_below_root [--files N] [--rounds N] [--folder PATH]
// Prints one line per form, the best round by wall time:
//   "<form> <files> files wall <s> cpu <s> <us per file by wall>"
// Under wine most of the cost is in the wine server, outside this process's processor time: the
// wall time is what compares there; run it on an otherwise idle machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/real_folders.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using emw::remove_below;
using emw::rename_below;
using emw::write_new_file_below;

struct Result {
    double wall = 1e300;
    double cpu = 1e300;
};

// One round: false (with a message) when an operation failed.
bool round_trip(const fs::path& root, const fs::path& folder, int files) {
    std::error_code ec;
    for (int i = 0; i < files; ++i) {
        const std::string name = "file" + std::to_string(i);
        const fs::path temporary = folder / (name + ".tmp");
        const fs::path final_name = folder / name;
        write_new_file_below(root, temporary, "content", ec);
        if (!ec) rename_below(root, temporary, final_name, ec);
        if (!ec) remove_below(root, final_name, ec);
        if (ec) {
            std::fprintf(stderr, "bench_below_root: %s: %s\n", final_name.string().c_str(),
                         ec.message().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 2000;
    int rounds = 3;
    fs::path base = fs::temp_directory_path() / "emw-bench-below-root";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--folder") == 0) base = argv[i + 1];
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    const fs::path root = base / "root";
    const fs::path folder = root / "game" / "data" / "maps";
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "bench_below_root: cannot make %s: %s\n", folder.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    struct Form {
        const char* name;
        fs::path root;
        bool confined;
    };
    const Form forms[] = {{"as-given", fs::path(), false},
                          {"folder-walk", root, false},
                          {"confined", root, true}};
    int status = 0;
    for (const Form& form : forms) {
        Result best;
        std::unique_ptr<emw::ConfinedRoot> confined;
        if (form.confined) confined = std::make_unique<emw::ConfinedRoot>(root);
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            const std::clock_t cpu_start = std::clock();
            if (!round_trip(form.root, folder, files)) status = 1;
            const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            if (wall < best.wall) best = {wall, cpu};
        }
        std::printf("%-12s %6d files wall %8.3f cpu %8.3f %8.1f us/file\n", form.name, files,
                    best.wall, best.cpu, best.wall * 1e6 / files);
        std::fflush(stdout);
    }
    fs::remove_all(base, ec);
    return status;
}
