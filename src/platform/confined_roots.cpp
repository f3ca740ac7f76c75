// The registry of install roots behind ConfinedRoot, with the folders each keeps verified, and
// the walks' seam for tests (platform/real_folders.h).
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/install_paths.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// owner is the identity used to unregister: two ConfinedRoots may hold the same root, so the path
// alone could not tell their entries apart.
struct Registered {
    const ConfinedRoot* owner;
    fs::path root;
    std::shared_ptr<VerifiedFolders> verified;
};

std::mutex g_mutex;
// Hands out a reference to the shared list, so the caller must hold g_mutex for as long as it uses
// it.
std::vector<Registered>& roots() {
    static std::vector<Registered> registered;  // one entry per living ConfinedRoot
    return registered;
}

FolderOpenHook& hook() {
    static FolderOpenHook installed;
    return installed;
}
std::atomic<bool> g_hook_set{false};

}  // namespace

void set_folder_open_hook(FolderOpenHook next) {
    // The flag is down while the hook is being replaced and goes up again only for a non-empty
    // one, so passing an empty hook uninstalls it.
    g_hook_set.store(false);
    hook() = std::move(next);
    g_hook_set.store(static_cast<bool>(hook()));
}

bool folder_open_hook_set() { return g_hook_set.load(std::memory_order_relaxed); }

void run_folder_open_hook(const fs::path& folder) {
    if (folder_open_hook_set()) hook()(folder);
}

ConfinedRoot::ConfinedRoot(fs::path root)
    : root_(root.lexically_normal()), verified_(make_verified_folders(root_)) {
    std::lock_guard lock(g_mutex);
    roots().push_back({this, root_, verified_});
}

// The folders close once the last operation that uses them is done, outside the lock (verified_
// goes after this body).
ConfinedRoot::~ConfinedRoot() {
    std::lock_guard lock(g_mutex);
    std::vector<Registered>& list = roots();
    const auto it = std::find_if(list.begin(), list.end(),
                                 [this](const Registered& entry) { return entry.owner == this; });
    if (it != list.end()) list.erase(it);
}

// The innermost registered root wins: with /a and /a/b registered, /a/b/c gives /a/b, while /a/b
// itself gives /a because a root is not strictly inside itself. Empty when no root holds the path.
fs::path confining_root(const fs::path& path) {
    std::lock_guard lock(g_mutex);
    fs::path best;
    for (const Registered& entry : roots()) {
        if (!path_is_strictly_inside(path, entry.root)) continue;
        if (best.empty() || path_is_strictly_inside(entry.root, best)) best = entry.root;
    }
    return best;
}

std::shared_ptr<VerifiedFolders> verified_folders_of(const fs::path& root) {
    if (root.empty()) return nullptr;
    const fs::path normal = root.lexically_normal();
    std::lock_guard lock(g_mutex);
    for (const Registered& entry : roots()) {
        // Entries hold normalized roots, hence the normalized comparison. The returned shared_ptr
        // keeps the folders alive even if their ConfinedRoot is destroyed meanwhile.
        if (entry.verified && entry.root == normal) return entry.verified;
    }
    return nullptr;
}

// Returns a snapshot, so the caller can work through the folders without holding g_mutex.
std::vector<std::shared_ptr<VerifiedFolders>> every_verified_folders() {
    std::vector<std::shared_ptr<VerifiedFolders>> all;
    std::lock_guard lock(g_mutex);
    for (const Registered& entry : roots()) {
        if (entry.verified) all.push_back(entry.verified);
    }
    return all;
}

}  // namespace emw
