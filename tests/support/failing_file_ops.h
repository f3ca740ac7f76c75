// A FileOps that records every call and makes a chosen one fail the way the system would: the
// n-th call (of any kind, or of one kind), and every call that touches a "locked" path. Calls
// from several threads are recorded one at a time.
//
// A failing call changes nothing on disk. Move failures carry the real move_replace text
// ("Cannot move <from> to <to>: <system text>") without its retry waits.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/file_ops.h"

namespace emw::test {

enum class FileOpKind {
    Any,
    MoveReplace,
    MoveOnce,
    Copy,
    HardLink,
    Remove,
    RemoveAll,
    SyncFile,
    SyncFolder,
    WriteState,
    WriteFile,
};

const char* to_string(FileOpKind kind);

struct FileOpCall {
    FileOpKind kind = FileOpKind::Any;
    std::filesystem::path from;  // the path removed or the root written for one-path calls
    std::filesystem::path to;
    bool failed = false;
    std::string error;    // the exception text, or the system text of the error code
    std::error_code code;  // the injected error of a failing call
};

class FailingFileOps : public FileOps {
public:
    // Fails the fail_at-th call (counting from 1) among the calls of kind (Any: every call);
    // 0 fails nothing and only records.
    explicit FailingFileOps(std::size_t fail_at = 0, FileOpKind kind = FileOpKind::Any);

    // Instead of failing the chosen call, ends the process at once before carrying it out (as a
    // kill would: no destructor, no clean-up). For a forked child.
    void exit_instead() { exit_instead_ = true; }

    // Every later call of kind whose source or target is path fails ("locked" file); with an
    // empty path every later call of kind fails (an operation the file system does not have).
    void lock(const std::filesystem::path& path, FileOpKind kind = FileOpKind::Any);

    // The errors used for the injected failures.
    static std::error_code move_error();    // permission denied: another program holds the file
    static std::error_code copy_error();    // no space left on device
    static std::error_code link_error();    // not supported by the file system
    static std::error_code remove_error();  // permission denied
    static std::error_code sync_error();    // input/output error

    const std::vector<FileOpCall>& calls() const { return calls_; }
    std::size_t count(FileOpKind kind) const;
    // The first failing call, or null when none failed.
    const FileOpCall* first_failure() const;

    void move_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void move_once(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::error_code& ec) override;
    void copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::error_code& ec) override;
    void hard_link(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::error_code& ec) override;
    bool remove(const std::filesystem::path& path, std::error_code& ec) override;
    void remove_all(const std::filesystem::path& path, std::error_code& ec) override;
    void sync_file(const std::filesystem::path& path, std::error_code& ec) override;
    void sync_folder(const std::filesystem::path& path, std::error_code& ec) override;
    void write_install_state(const std::filesystem::path& root, const InstallState& state) override;
    void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) override;

private:
    // Records the call and says whether it must fail.
    // Records the call and says whether it must fail; on failure also records error.
    bool should_fail(FileOpKind kind, const std::filesystem::path& from,
                     const std::filesystem::path& to, const std::string& error,
                     std::error_code code);
    // For the calls that report through an error code.
    bool fail_with(FileOpKind kind, const std::filesystem::path& from,
                   const std::filesystem::path& to, std::error_code failure, std::error_code& ec);

    mutable std::mutex mutex_;  // download workers call from several threads

    std::size_t fail_at_;
    bool exit_instead_ = false;
    FileOpKind fail_kind_;
    std::size_t seen_ = 0;
    struct Lock {
        std::filesystem::path path;
        FileOpKind kind;
    };
    std::vector<Lock> locks_;
    std::vector<FileOpCall> calls_;
};

}  // namespace emw::test
