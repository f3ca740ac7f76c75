/*
 * Holds the groundwork of an update run: default options, construction of the engine, the lock on
 * an install, and the forwarding of events to the caller's callbacks.
 */
#include "engine/engine.h"

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "platform/file_lock.h"

namespace emw {

namespace fs = std::filesystem;

EngineOptions default_engine_options() {
    EngineOptions options;
    options.depot = default_depot_url();
    options.platform = std::string(platform_id());
    return options;
}

fs::path package_folder(const fs::path& root, const Manifest& manifest) {
    if (manifest.root == ".") return root;
    return root / path_from_utf8(manifest.root);
}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        // Releases the lock held so far before taking over the other one; clearing other.handle_
        // then leaves a single owner to unlock it.
        reset();
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

void InstallLock::reset() {
    if (handle_ != kNone) unlock_file(handle_);
    handle_ = kNone;
}

InstallLock acquire_install_lock(const fs::path& root) {
    refuse_links_in_state_folder(root);
    std::error_code ec;
    fs::create_directories(state_dir(root), ec);
    const std::intptr_t handle = lock_file_exclusive(state_dir(root) / "lock");
    // A failure to create the folder is not reported by itself; any negative handle simply becomes
    // an empty lock, so callers must test held().
    return handle < 0 ? InstallLock() : InstallLock(handle);
}

// depot_ is parsed from options_, not from the moved-from parameter, so options_ must stay
// declared before depot_ in the class.
Engine::Engine(EngineOptions options)
    : options_(std::move(options)), depot_(parse_depot_location(options_.depot)) {
    log = nullptr;
    progress = nullptr;
    cancel = nullptr;
    if (!is_valid_channel_name(options_.channel)) {
        throw Error("Invalid channel name '" + options_.channel + "'");
    }
}

void Engine::send_progress(ProgressPhase phase, std::uint64_t done, std::uint64_t total,
                           const std::string& item) {
    if (!progress) return;
    Progress event;
    event.phase = static_cast<std::int32_t>(phase);
    event.done = done;
    event.total = total;
    event.item = item;
    progress(event);
}

void Engine::send_log(const std::string& line) {
    if (log) log(line);
}

}  // namespace emw
