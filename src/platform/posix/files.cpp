// Linux file access: open files never block a rename or unlink, and rename(2) replaces.
#include "platform/files.h"

#include "platform/file_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emw {

namespace fs = std::filesystem;

SharedReadFile::SharedReadFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat info {};
    // A folder opens for reading here, but it is not a file to read.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        // handle_ keeps kNone on every failure, so is_open() is how the caller learns of it.
        return;
    }
    handle_ = fd;
}

SharedReadFile::~SharedReadFile() {
    if (is_open()) ::close(static_cast<int>(handle_));
}

std::int64_t SharedReadFile::size() const {
    struct stat info {};
    if (!is_open() || ::fstat(static_cast<int>(handle_), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::int64_t SharedReadFile::read(void* buffer, std::size_t count) {
    if (!is_open()) return -1;
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, count);
        // A signal that arrives before any byte is read is not an error of the file, so the read
        // starts again.
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

std::error_code move_file_replacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    // Success also leaves here, with an empty code; only a move between file systems goes on to
    // the copy.
    if (ec != std::errc::cross_device_link) return ec;
    copy_file_content(from, to, false, ec);
    if (ec) return ec;
    // The source goes only after the whole copy succeeded. If removing it fails, both files exist
    // and the error is returned.
    fs::remove(from, ec);
    return ec;
}

std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    copy_file_content(from, to, false, ec);
    return ec;
}

std::uintmax_t file_link_count(const fs::path& path, std::error_code& ec) {
    struct stat info {};
    // lstat describes a link itself, where stat would count the names of its target.
    if (::lstat(path.c_str(), &info) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return 0;
    }
    ec.clear();
    return static_cast<std::uintmax_t>(info.st_nlink);
}

fs::path utf8_to_path(std::string_view text) {
    // The char8_t string marks the bytes as UTF-8 for fs::path, which stores them unchanged here.
    return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace emw
