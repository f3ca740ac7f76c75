// The registry of install roots behind ConfinedRoot, and the walks' seam for tests
// (platform/real_folders.h).
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/install_paths.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Guards the list behind roots(); the hook is not covered by it.
std::mutex g_mutex;
// A function-local static is built on first use, so a ConfinedRoot made during static
// initialisation finds a ready list.
std::vector<fs::path>& roots() {
    static std::vector<fs::path> registered;  // one entry per living ConfinedRoot
    return registered;
}

FolderOpenHook& hook() {
    static FolderOpenHook installed;
    return installed;
}
std::atomic<bool> g_hook_set{false};

}  // namespace

void set_folder_open_hook(FolderOpenHook next) {
    g_hook_set.store(false);
    hook() = std::move(next);
    // An empty next leaves the flag false, so run_folder_open_hook does not call an empty hook.
    g_hook_set.store(static_cast<bool>(hook()));
}

bool folder_open_hook_set() { return g_hook_set.load(std::memory_order_relaxed); }

void run_folder_open_hook(const fs::path& folder) {
    if (folder_open_hook_set()) hook()(folder);
}

ConfinedRoot::ConfinedRoot(fs::path root) : root_(root.lexically_normal()) {
    std::lock_guard lock(g_mutex);
    roots().push_back(root_);
}

ConfinedRoot::~ConfinedRoot() {
    std::lock_guard lock(g_mutex);
    std::vector<fs::path>& list = roots();
    const auto it = std::find(list.begin(), list.end(), root_);
    // Removes a single entry: when two living objects name the same folder, it stays registered
    // until both are gone.
    if (it != list.end()) list.erase(it);
}

fs::path confining_root(const fs::path& path) {
    std::lock_guard lock(g_mutex);
    fs::path best;
    for (const fs::path& root : roots()) {
        if (!path_is_strictly_inside(path, root)) continue;
        // Keeps the innermost root: with /a and /a/b registered, /a/b/c gives /a/b. A path inside
        // no root gives an empty path.
        if (best.empty() || path_is_strictly_inside(root, best)) best = root;
    }
    return best;
}

}  // namespace emw
