#include "support/failing_file_ops.h"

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
        case FileOpKind::Remove: return "remove";
        case FileOpKind::WriteState: return "write_install_state";
    }
    return "?";
}

FailingFileOps::FailingFileOps(std::size_t fail_at, FileOpKind kind)
    : fail_at_(fail_at), fail_kind_(kind) {}

void FailingFileOps::lock(const fs::path& path, FileOpKind kind) { locks_.push_back({path, kind}); }

std::error_code FailingFileOps::move_error() {
    return std::make_error_code(std::errc::permission_denied);
}
std::error_code FailingFileOps::copy_error() {
    return std::make_error_code(std::errc::no_space_on_device);
}
std::error_code FailingFileOps::remove_error() {
    return std::make_error_code(std::errc::permission_denied);
}

std::size_t FailingFileOps::count(FileOpKind kind) const {
    std::size_t n = 0;
    for (const FileOpCall& call : calls_) {
        if (kind == FileOpKind::Any || call.kind == kind) ++n;
    }
    return n;
}

const FileOpCall* FailingFileOps::first_failure() const {
    for (const FileOpCall& call : calls_) {
        if (call.failed) return &call;
    }
    return nullptr;
}

bool FailingFileOps::should_fail(FileOpKind kind, const fs::path& from, const fs::path& to) {
    calls_.push_back({kind, from, to, false, {}});
    bool fail = false;
    if (fail_kind_ == FileOpKind::Any || fail_kind_ == kind) {
        ++seen_;
        fail = seen_ == fail_at_;
    }
    for (const Lock& lock : locks_) {
        if (lock.kind != FileOpKind::Any && lock.kind != kind) continue;
        if (lock.path == from || (!to.empty() && lock.path == to)) fail = true;
    }
    calls_.back().failed = fail;
    return fail;
}

void FailingFileOps::move_replace(const fs::path& from, const fs::path& to) {
    if (should_fail(FileOpKind::MoveReplace, from, to)) {
        last().error = "Cannot move " + path_to_utf8(from) + " to " + path_to_utf8(to) + ": " +
                       move_error().message();
        throw Error(last().error);
    }
    FileOps::move_replace(from, to);
}

void FailingFileOps::move_once(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (should_fail(FileOpKind::MoveOnce, from, to)) {
        ec = move_error();
        last().error = ec.message();
        return;
    }
    FileOps::move_once(from, to, ec);
}

void FailingFileOps::copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (should_fail(FileOpKind::Copy, from, to)) {
        ec = copy_error();
        last().error = ec.message();
        return;
    }
    FileOps::copy_file(from, to, ec);
}

bool FailingFileOps::remove(const fs::path& path, std::error_code& ec) {
    if (should_fail(FileOpKind::Remove, path, {})) {
        ec = remove_error();
        last().error = ec.message();
        return false;
    }
    return FileOps::remove(path, ec);
}

void FailingFileOps::write_install_state(const fs::path& root, const InstallState& state) {
    if (should_fail(FileOpKind::WriteState, root, {})) {
        // What a full disk does to the atomic write: the temporary file cannot be written.
        fs::path temporary = state_file(root);
        temporary += ".tmp";
        last().error = "Cannot write " + path_to_utf8(temporary) + " (disk full?)";
        throw Error(last().error);
    }
    FileOps::write_install_state(root, state);
}

}  // namespace emw::test
