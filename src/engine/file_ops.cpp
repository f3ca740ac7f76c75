#include "engine/file_ops.h"

#include "depot/file_util.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

FileOps* g_standard = nullptr;

}  // namespace

// Below a confined install root (platform/real_folders.h) each operation goes through no link
// on the way down from the root; elsewhere it takes the paths as given.

void FileOps::move_replace(const fs::path& from, const fs::path& to) { emw::move_replace(from, to); }

void FileOps::move_once(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec = move_once_below(from, to);
}

void FileOps::copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    copy_file_below(confining_root(to), from, to, true, ec);
}

void FileOps::hard_link(const fs::path& from, const fs::path& to, std::error_code& ec) {
    hard_link_below(confining_root(to), from, to, ec);
}

bool FileOps::remove(const fs::path& path, std::error_code& ec) {
    return remove_below(confining_root(path), path, ec);
}

void FileOps::remove_all(const fs::path& path, std::error_code& ec) {
    remove_all_below(confining_root(path), path, ec);
}

void FileOps::sync_file(const fs::path& path, std::error_code& ec) {
    sync_file_below(confining_root(path), path, ec);
}

void FileOps::sync_folder(const fs::path& path, std::error_code& ec) {
    sync_folder_below(confining_root(path), path, ec);
}

void FileOps::write_install_state(const fs::path& root, const InstallState& state) {
    emw::write_install_state(root, state);
}

void FileOps::write_file_atomic(const fs::path& path, std::string_view bytes) {
    emw::write_file_atomic(path, bytes);
}

FileOps& FileOps::real() {
    static FileOps ops;
    return ops;
}

FileOps& FileOps::standard() { return g_standard ? *g_standard : real(); }

void FileOps::set_standard(FileOps* ops) { g_standard = ops; }

}  // namespace emw
