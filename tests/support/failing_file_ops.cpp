/*
 * Puts a decision in front of the real file operations so that a test can choose which one fails.
 * Each override first describes its call to should_fail, which records it, counts it and checks it
 * against the locks under one mutex; the FileOps version runs only if the answer is no. Operations
 * that report through an error code get there by way of fail_with, while the throwing ones build
 * their message first and throw it as Error.
 */
#include "support/failing_file_ops.h"

#include <cstdlib>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"

namespace emw::test {

namespace fs = std::filesystem;

const char* to_string(FileOpKind kind) {
    switch (kind) {
        case FileOpKind::Any: return "any";
        case FileOpKind::MoveReplace: return "move_replace";
        case FileOpKind::MoveOnce: return "move_once";
        case FileOpKind::Copy: return "copy_file";
        case FileOpKind::HardLink: return "hard_link";
        case FileOpKind::Remove: return "remove";
        case FileOpKind::RemoveAll: return "remove_all";
        case FileOpKind::SyncFile: return "sync_file";
        case FileOpKind::SyncFolder: return "sync_folder";
        case FileOpKind::WriteState: return "write_install_state";
        case FileOpKind::WriteFile: return "write_file_atomic";
    }
    return "?";
}

FailingFileOps::FailingFileOps(std::size_t fail_at, FileOpKind kind)
    : fail_at_(fail_at), fail_kind_(kind) {}

void FailingFileOps::lock(const fs::path& path, FileOpKind kind) {
    std::lock_guard guard(mutex_);
    locks_.push_back({path, kind});
}

std::error_code FailingFileOps::move_error() {
    return std::make_error_code(std::errc::permission_denied);
}
std::error_code FailingFileOps::copy_error() {
    return std::make_error_code(std::errc::no_space_on_device);
}
std::error_code FailingFileOps::link_error() {
    return std::make_error_code(std::errc::operation_not_supported);
}
std::error_code FailingFileOps::remove_error() {
    return std::make_error_code(std::errc::permission_denied);
}
std::error_code FailingFileOps::sync_error() { return std::make_error_code(std::errc::io_error); }

// Failed calls count too, because should_fail records a call before it decides the outcome.
std::size_t FailingFileOps::count(FileOpKind kind) const {
    std::lock_guard guard(mutex_);
    std::size_t n = 0;
    for (const FileOpCall& call : calls_) {
        if (kind == FileOpKind::Any || call.kind == kind) ++n;
    }
    return n;
}

// The pointer leads into calls_, so use it only once the operations have ended: recording another
// call may move the elements.
const FileOpCall* FailingFileOps::first_failure() const {
    std::lock_guard guard(mutex_);
    for (const FileOpCall& call : calls_) {
        if (call.failed) return &call;
    }
    return nullptr;
}

bool FailingFileOps::should_fail(FileOpKind kind, const fs::path& from, const fs::path& to,
                                 const std::string& error, std::error_code code) {
    std::lock_guard guard(mutex_);
    // Entered as not failed and completed through calls_.back() below, which is still this call
    // because the mutex is held to the end.
    calls_.push_back({kind, from, to, false, {}, {}});
    bool fail = false;
    if (fail_kind_ == FileOpKind::Any || fail_kind_ == kind) {
        ++seen_;
        // At most one call matches. With fail_at_ 2 and kind Copy, the sequence copy, remove,
        // copy, copy fails at the second copy and lets the third pass. seen_ is at least 1 here,
        // so a fail_at_ of 0 never matches.
        fail = seen_ == fail_at_;
    }
    // Locks come on top of the count and leave seen_ alone. Paths are compared as written, so a
    // lock on a file does not catch a remove_all of the folder above it.
    for (const Lock& lock : locks_) {
        if (lock.kind != FileOpKind::Any && lock.kind != kind) continue;
        if (lock.path.empty() || lock.path == from || (!to.empty() && lock.path == to)) fail = true;
    }
    // A call that hits a lock ends the process here too, not just the counted one.
    if (fail && exit_instead_) std::_Exit(0);
    calls_.back().failed = fail;
    if (fail) {
        calls_.back().error = error;
        calls_.back().code = code;
    }
    return fail;
}

bool FailingFileOps::fail_with(FileOpKind kind, const fs::path& from, const fs::path& to,
                               std::error_code failure, std::error_code& ec) {
    if (!should_fail(kind, from, to, failure.message(), failure)) return false;
    // Written only on failure; otherwise ec is left to the FileOps call that follows.
    ec = failure;
    return true;
}

void FailingFileOps::move_replace(const fs::path& from, const fs::path& to) {
    const std::string error = "Cannot move " + path_to_utf8(from) + " to " + path_to_utf8(to) +
                              ": " + system_error_text(move_error());
    // The record and the exception carry the same text, so a test can compare
    // first_failure()->error with the message that reached the user.
    if (should_fail(FileOpKind::MoveReplace, from, to, error, move_error())) throw Error(error);
    FileOps::move_replace(from, to);
}

void FailingFileOps::move_once(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (fail_with(FileOpKind::MoveOnce, from, to, move_error(), ec)) return;
    FileOps::move_once(from, to, ec);
}

void FailingFileOps::copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (fail_with(FileOpKind::Copy, from, to, copy_error(), ec)) return;
    FileOps::copy_file(from, to, ec);
}

void FailingFileOps::hard_link(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (fail_with(FileOpKind::HardLink, from, to, link_error(), ec)) return;
    FileOps::hard_link(from, to, ec);
}

bool FailingFileOps::remove(const fs::path& path, std::error_code& ec) {
    // The empty second path marks a one-path call; should_fail then compares locks with the first
    // path only.
    if (fail_with(FileOpKind::Remove, path, {}, remove_error(), ec)) return false;
    return FileOps::remove(path, ec);
}

void FailingFileOps::remove_all(const fs::path& path, std::error_code& ec) {
    if (fail_with(FileOpKind::RemoveAll, path, {}, remove_error(), ec)) return;
    FileOps::remove_all(path, ec);
}

void FailingFileOps::sync_file(const fs::path& path, std::error_code& ec) {
    if (fail_with(FileOpKind::SyncFile, path, {}, sync_error(), ec)) return;
    FileOps::sync_file(path, ec);
}

void FailingFileOps::sync_folder(const fs::path& path, std::error_code& ec) {
    if (fail_with(FileOpKind::SyncFolder, path, {}, sync_error(), ec)) return;
    FileOps::sync_folder(path, ec);
}

void FailingFileOps::write_install_state(const fs::path& root, const InstallState& state) {
    // What a full disk does to the atomic write: the temporary file cannot be written.
    fs::path temporary = state_file(root);
    temporary += ".tmp";
    const std::string error = cannot_write_text(temporary, copy_error());
    // The recorded path is root, not the state file, so a lock has to name root to catch this
    // call.
    if (should_fail(FileOpKind::WriteState, root, {}, error, copy_error())) throw Error(error);
    FileOps::write_install_state(root, state);
}

void FailingFileOps::write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path temporary = path;
    temporary += ".tmp";
    const std::string error = cannot_write_text(temporary, copy_error());
    // Here the record holds the target itself, while the message names the temporary file:
    // a.json.tmp for a.json.
    if (should_fail(FileOpKind::WriteFile, path, {}, error, copy_error())) throw Error(error);
    FileOps::write_file_atomic(path, bytes);
}

}  // namespace emw::test
