// The file operations that change an install, behind one seam: apply, the recovery of an
// interrupted update, the download's publishing of verified objects and the placing of the
// program's own copy all go through a FileOps. Tests replace it to make any operation fail at a
// chosen call, and a test build of the program can stop itself at a chosen operation to prove
// that a kill at any moment leaves an install that the next run puts right.
//
// Calls may come from several download workers at once; implementations must allow that.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "depot/install_state.h"

namespace emw {

class FileOps {
public:
    virtual ~FileOps() = default;

    // Replacing move with retries (move_replace); throws Error.
    virtual void move_replace(const std::filesystem::path& from, const std::filesystem::path& to);
    // One replacing move without retries (rollback); reports through ec.
    virtual void move_once(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& ec);
    // Copy, overwriting, with the copy's data flushed to the disk; reports through ec.
    virtual void copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& ec);
    // A second name for an existing file (a hard link); reports through ec, for example where
    // the file system has no hard links. Never replaces an existing `to`.
    virtual void hard_link(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& ec);
    // Deletes a file or an empty folder; reports through ec.
    virtual bool remove(const std::filesystem::path& path, std::error_code& ec);
    // Deletes a folder with everything in it (or a file); reports through ec.
    virtual void remove_all(const std::filesystem::path& path, std::error_code& ec);
    // Flushes a file's data, or a folder's entries, to the disk (platform/file_sync.h).
    virtual void sync_file(const std::filesystem::path& path, std::error_code& ec);
    virtual void sync_folder(const std::filesystem::path& path, std::error_code& ec);
    // write_install_state: replaces state.json durably; throws Error.
    virtual void write_install_state(const std::filesystem::path& root, const InstallState& state);
    // write_file_atomic: replaces a small file durably; throws Error.
    virtual void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

    // The operations of the file system itself.
    static FileOps& real();

    // The operations every engine and every program copy placement starts with: real() unless
    // a test build of the program has put its own in place at start-up (set_standard, before
    // any thread runs).
    static FileOps& standard();
    static void set_standard(FileOps* ops);
};

}  // namespace emw
