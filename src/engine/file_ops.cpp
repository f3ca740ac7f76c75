/*
 * Forwards each file operation to the platform and depot helpers or std::filesystem, adding little
 * beyond flushing a copy. The operations keep no state; the one shared variable is the pointer
 * that decides which instance standard() hands out.
 */
#include "engine/file_ops.h"

#include "depot/file_util.h"
#include "platform/file_sync.h"
#include "platform/files.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Not owned, so the object must outlive its use; null selects real().
FileOps* g_standard = nullptr;

}  // namespace

// Without emw:: the name would find this member and recurse forever.
void FileOps::move_replace(const fs::path& from, const fs::path& to) { emw::move_replace(from, to); }

void FileOps::move_once(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec = move_file_replacing(from, to);
}

void FileOps::copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec = copy_file_replacing(from, to);
    // Skipped after a failed copy, so ec keeps the copy's error; a failed flush is reported
    // although the copy exists.
    if (!ec) emw::sync_file(to, ec);
}

void FileOps::hard_link(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    fs::create_hard_link(from, to, ec);
}

bool FileOps::remove(const fs::path& path, std::error_code& ec) {
    ec.clear();
    // A missing path returns false with ec clear.
    return fs::remove(path, ec);
}

void FileOps::remove_all(const fs::path& path, std::error_code& ec) {
    // Not fs::remove_all: mingw's follows folder links and junctions, and loops on paths
    // longer than 260 characters.
    remove_tree(path, ec);
}

void FileOps::sync_file(const fs::path& path, std::error_code& ec) { emw::sync_file(path, ec); }

void FileOps::sync_folder(const fs::path& path, std::error_code& ec) {
    emw::sync_folder(path, ec);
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
