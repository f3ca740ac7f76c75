// The update engine: the one object through which every run mode changes an install.
//
// A run builds EngineOptions, constructs an Engine, sets log, progress and cancel, and then calls
// check, download and apply in that order. Nothing the depot serves is trusted before the index
// signature and the hashes say so; an install is never left half-updated.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depot/channel_index.h"
#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/install_state.h"
#include "depot/keys.h"
#include "depot/manifest.h"
#include "engine/file_ops.h"

namespace emw {

enum class ProgressPhase : std::int32_t {
    Check = 0,
    Download = 1,
    Wait = 2,
    Install = 3,
    Verify = 4,
    Done = 5,
};

// One progress event; the engine builds a fresh record per event.
struct Progress {
    std::int32_t phase = 0;  // a ProgressPhase value
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string item;
};

struct EngineOptions {
    std::filesystem::path root;
    std::string depot;  // default_depot_url() when built by default_engine_options()
    std::string channel = "stable";
    std::string platform;  // platform_id() when built by default_engine_options()
    std::vector<std::string> packages{"updater", "client", "devkit"};
    PublicKey key{};
    std::filesystem::path own_exe;
    std::int32_t workers = 4;   // clamped to 1..16
    std::int32_t attempts = 4;  // below 1 counts as 1
    bool verify_all = false;    // repair: never trust the install state, hash every file
    std::uint32_t connect_timeout_ms = 15000;
    std::uint32_t transfer_timeout_ms = 30000;
    std::uint32_t wait_ms = 0;  // how long apply waits for the game to close
};

// The defaults, with the build's default depot and platform id.
EngineOptions default_engine_options();

struct PackagePlan {
    std::string name;
    std::optional<Manifest> installed;  // as recorded in the install state
    Manifest manifest;                  // what will be installed
    std::string manifest_sha256;        // the index entry's digest of that manifest
    bool critical = false;
    std::vector<FileEntry> to_write;     // in manifest order
    std::vector<std::string> to_remove;  // paths of `installed`, in its order
};

// Not installed, another version or build, or files to write or remove.
bool has_changes(const PackagePlan& plan);

struct Plan {
    ChannelIndex index;  // the accepted channel index
    std::vector<PackagePlan> package_plans;
    std::vector<std::string> unavailable;
    std::uint64_t download_bytes = 0;
    std::uint64_t object_count = 0;
    // Disk space download and apply need on the install's volume (disk_space_needed); set by
    // Engine::check, 0 in a plan made by updater_only.
    std::uint64_t required_bytes = 0;

    bool update_available() const;
    // A critical "updater" or "client" package with changes.
    bool critical_update() const;
    // The updater changed together with another package and own_exe is root/EMWUpdate.exe.
    bool updater_first(const std::filesystem::path& own_exe,
                       const std::filesystem::path& root) const;
    // Only the "updater" package plan, with its own download size.
    Plan updater_only() const;
    const PackagePlan* find_package(std::string_view name) const;
};

struct ApplyResult {
    bool self_updated = false;  // the running program was moved aside as EMWUpdate.exe.old
    std::uint64_t written = 0;
    std::uint64_t removed = 0;
    std::uint64_t verified = 0;
};

// The install root when the manifest's root is ".", else root joined with it.
std::filesystem::path package_folder(const std::filesystem::path& root, const Manifest& manifest);

// Owns the exclusively opened file ".emwupdate/lock" of an install, or nothing. Every job that
// downloads, applies or uninstalls holds it; the file itself is never deleted by the lock.
class InstallLock {
public:
    InstallLock() = default;
    explicit InstallLock(std::intptr_t handle) : handle_(handle) {}
    InstallLock(InstallLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    InstallLock& operator=(InstallLock&& other) noexcept;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock() { reset(); }

    bool held() const { return handle_ != kNone; }
    void reset();

    static constexpr std::intptr_t kNone = -1;

private:
    std::intptr_t handle_ = kNone;
};

// Creates the state folder when missing and opens its lock file exclusively. An empty lock when
// another process holds it (or it cannot be opened at all). Throws Error "<path> is a link. ..."
// before creating anything when the state folder or an entry of it is a link
// (refuse_links_in_state_folder).
InstallLock acquire_install_lock(const std::filesystem::path& root);

class Engine {
public:
    // Throws Error "Invalid channel name '<channel>'", or the depot parser's error.
    explicit Engine(EngineOptions options);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Set by the caller after construction and before the first operation. The log callback may
    // be called from several download workers at once; progress calls are serialised.
    std::function<void(const std::string&)> log;
    std::function<void(const Progress&)> progress;
    const std::atomic<bool>* cancel = nullptr;

    // Fetches and trusts the channel index, fetches or reuses each manifest and compares it with
    // the state and the disk. state is null for a fresh install. Changes nothing on disk.
    Plan check(const InstallState* state);

    // Brings every object the plan needs into .emwupdate/staging/objects, inflated, verified and
    // flushed to the disk. First refuses with "Not enough disk space on ..." when the volume
    // cannot hold what download and apply need. Touches nothing in the install itself.
    void download(const Plan& plan);

    // Finishes or undoes a swap an interrupted run left (recover_interrupted_update), then swaps
    // the staged files in with a journal and backups, verifies them, writes the new state into
    // state and durably to disk; restores the previous files on any failure. Throws BlockedError
    // when the game or devkit of this install still runs (nothing changed), Error otherwise.
    ApplyResult apply(const Plan& plan, InstallState& state);

    // Game and devkit processes of this install still running after up to timeout_ms.
    std::vector<RunningProcess> wait_for_game_exit(std::int32_t timeout_ms);

    const EngineOptions& options() const { return options_; }
    const DepotLocation& depot() const { return depot_; }

    // The file operations of download and apply; tests replace them to inject failures. Not
    // owned. FileOps::standard() unless set.
    void set_file_ops(FileOps* ops) { file_ops_ = ops; }
    FileOps& file_ops() const { return *file_ops_; }

    // Shared by the engine's steps: the cancel flag, and events through the callbacks (each does
    // nothing when its callback is empty).
    bool cancelled() const { return cancel && cancel->load(); }
    void send_progress(ProgressPhase phase, std::uint64_t done, std::uint64_t total,
                       const std::string& item);
    void send_log(const std::string& line);

private:
    EngineOptions options_;
    DepotLocation depot_;
    FileOps* file_ops_ = &FileOps::standard();
};

// Whether a folder may receive a new install: "" when it may, otherwise the reason. Accepted: a
// new or empty folder, an install (state file, program or game folder), and the leftovers of a
// fresh install that was interrupted before it placed anything (only our state folder with its
// lock or journal and our program's temporary copies), which the next install continues.
std::string validate_install_folder(const std::filesystem::path& folder);

}  // namespace emw
