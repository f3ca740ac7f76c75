/*
 * Provides a small tmpfs on which tests can run out of space. Mounting first moves the process
 * into a private mount namespace, then makes a temporary folder and mounts there; the object
 * unmounts and removes it at the end. A null result comes with a reason if the caller passed a
 * string for it.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace emw::test {

namespace fs = std::filesystem;

namespace {

// Moves this process into a mount namespace of its own, once; mounts made afterwards are seen by
// this process and its children only.
bool private_mounts(std::string* why_not) {
    // -1 means not tried yet, 0 failed and 1 done. Both statics stay, so later calls repeat the
    // first answer and its reason.
    static int result = -1;
    static std::string reason;
    if (result < 0) {
        result = 0;
        // The new namespace can still share mount events with the old one, so the second call
        // switches that off from the root down.
        if (::unshare(CLONE_NEWNS) != 0) {
            reason = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("cannot make mounts private: ") + std::strerror(errno);
        } else {
            result = 1;
        }
    }
    if (result == 0 && why_not) *why_not = reason;
    return result == 1;
}

}  // namespace

std::unique_ptr<SmallDisk> SmallDisk::mount(std::uint64_t size, std::string* why_not) {
    if (!private_mounts(why_not)) return nullptr;
    // mkdtemp replaces the X characters in place, so `pattern` then holds the real path.
    std::string pattern = (fs::temp_directory_path() / "emw-disk-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        if (why_not) *why_not = "cannot create a mount point";
        return nullptr;
    }
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        if (why_not) *why_not = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        ::rmdir(pattern.c_str());
        return nullptr;
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(pattern));
}

SmallDisk::~SmallDisk() {
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

std::uint64_t SmallDisk::used_bytes() const {
    struct statvfs info {};
    if (::statvfs(path_.c_str(), &info) != 0) return 0;
    // With 256 blocks, 56 of them free, and 4096 bytes each, this gives 819,200.
    return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

std::uint64_t SmallDisk::free_bytes() const {
    struct statvfs info {};
    if (::statvfs(path_.c_str(), &info) != 0) return 0;
    // Counts the blocks open to unprivileged users, which can be fewer than f_bfree.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Appends until the disk is full and returns the bytes added, or 0 if the file cannot be opened.
std::uint64_t SmallDisk::fill(const fs::path& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const std::vector<char> block(64 * 1024, 'f');
    std::uint64_t written = 0;
    std::size_t size = block.size();
    while (size > 0) {
        // A short write counts as progress and keeps the size. Errors other than a signal halve
        // it, so the loop ends on them too: 65,536 reaches 0 after 17 halvings.
        const ssize_t n = ::write(fd, block.data(), size);
        if (n > 0) {
            written += static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            size /= 2;  // the last blocks: smaller and smaller writes until not one byte fits
        }
    }
    ::close(fd);
    return written;
}

}  // namespace emw::test
