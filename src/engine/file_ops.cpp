#include "engine/file_ops.h"

#include "depot/file_util.h"
#include "platform/files.h"

namespace emw {

namespace fs = std::filesystem;

void FileOps::move_replace(const fs::path& from, const fs::path& to) { emw::move_replace(from, to); }

void FileOps::move_once(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec = move_file_replacing(from, to);
}

void FileOps::copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec = copy_file_replacing(from, to);
}

bool FileOps::remove(const fs::path& path, std::error_code& ec) {
    ec.clear();
    return fs::remove(path, ec);
}

void FileOps::write_install_state(const fs::path& root, const InstallState& state) {
    emw::write_install_state(root, state);
}

FileOps& FileOps::real() {
    static FileOps ops;
    return ops;
}

}  // namespace emw
