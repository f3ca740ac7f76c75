/*
 * Wraps Linux file, sync and random calls for the tool, with ToolFile as the owner of one
 * descriptor that closes it when destroyed. Failures come back as an invalid ToolFile, false or -1
 * instead of exceptions, and callers such as ObjectWriter::store turn them into errors. Reads and
 * writes restart when a signal interrupts them. A writer should end with close_checked, since the
 * destructor drops the result of close.
 */
#include "tool_system.h"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace emw::depot_tool {

namespace fs = std::filesystem;

ToolFile& ToolFile::operator=(ToolFile&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        // Without this, both objects would close the same descriptor.
        other.handle_ = kNone;
    }
    return *this;
}

ToolFile::~ToolFile() {
    if (valid()) ::close(static_cast<int>(handle_));
}

ToolFile ToolFile::open_read(const fs::path& path, bool no_follow) {
    // O_NOFOLLOW refuses a link only as the last part of the path; links among its parent folders
    // are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    return fd < 0 ? ToolFile() : ToolFile(fd);
}

ToolFile ToolFile::create(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? ToolFile() : ToolFile(fd);
}

// exists and error are set only when an invalid ToolFile is returned.
ToolFile ToolFile::create_new(const fs::path& path, bool private_file, bool& exists,
                              std::string& error) {
    const mode_t mode = private_file ? 0600 : 0644;
    // O_EXCL makes the test for an existing file and the creation one step, so two callers cannot
    // both succeed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        exists = errno == EEXIST;
        error = strerror(errno);
        return ToolFile();
    }
    // The umask can only narrow the mode; fchmod makes the bits exactly what was asked.
    if (::fchmod(fd, mode) != 0) {
        exists = false;
        // The text is taken before close and unlink, which may change errno.
        error = strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return ToolFile();
    }
    return ToolFile(fd);
}

void ToolFile::advise_sequential() {
    if (valid()) ::posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::int64_t ToolFile::read_some(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Returns less than size only at the end of the file.
std::int64_t ToolFile::read_full(void* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const std::int64_t got = read_some(static_cast<char*>(buffer) + total, size - total);
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(total);
}

bool ToolFile::write_all(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // write may accept only part of the data, so the rest is offered again; size 0 succeeds
    // without a call.
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(handle_), bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ToolFile::sync() { return valid() && ::fsync(static_cast<int>(handle_)) == 0; }

bool ToolFile::close_checked() {
    if (!valid()) return false;
    const int fd = static_cast<int>(handle_);
    // Cleared before close because Linux releases the descriptor even when close reports an error,
    // and a second close could hit a file opened since.
    handle_ = kNone;
    return ::close(fd) == 0;
}

bool sync_file(const fs::path& path) {
    // A read-only descriptor is enough: fsync flushes the file's data whichever descriptor wrote
    // it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void sync_file_system(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

bool random_bytes(std::uint8_t* out, std::size_t size, std::string& error) {
    // The kernel's random source, which blocks only until it has been seeded at boot.
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where it
    // stopped.
    while (filled < size) {
        const ssize_t got = ::getrandom(out + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = strerror(errno);
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Unlike a plain memset, explicit_bzero is not optimized away when the memory is never read again.
void wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

bool readable_by_others(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // Mode 0640 gives true through the group bit, 0600 gives false.
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace emw::depot_tool
