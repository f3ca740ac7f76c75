// Linux instance lock: flock(2) on a file per install in a private runtime folder. The kernel
// drops the lock when its holder dies, which is the "abandoned" case.
#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "platform/posix/posix_support.h"

namespace emw {

namespace fs = std::filesystem;

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

void InstanceLock::reset() {
    if (handle_ == kNone) return;
    const int fd = static_cast<int>(handle_);
    handle_ = kNone;
    // LOCK_UN releases the lock even if a forked copy of this process still shares the file.
    flock(fd, LOCK_UN);
    close(fd);
}

namespace posix {

int open_private_folder(const fs::path& folder, bool make_private) {
    if (make_private && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) {
        const bool fixed = make_private && fchmod(fd, 0700) == 0;
        if (!fixed && (st.st_mode & 022) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

namespace {

// Why open_private_folder refused folder, in words that follow its path.
std::string why_not_private(const fs::path& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        return "cannot be created (" + std::string(std::strerror(errno)) + ")";
    }
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != geteuid()) {
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    return "is open to other users";
}

fs::path temporary_folder() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec || !folder.is_absolute() ? fs::path("/tmp") : folder;
}

}  // namespace

fs::path private_lock_folder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return fs::path(cache) / "emwupdate" / "locks";
    const fs::path home = home_folder();
    return home.empty() ? fs::path() : home / ".cache" / "emwupdate" / "locks";
}

int open_instance_lock_folder(fs::path* where, std::string* notice) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const int fd = open_private_folder(runtime, false);
        if (fd >= 0) {
            if (where) *where = runtime;
            return fd;
        }
    }
    const fs::path shared = temporary_folder() / ("emwupdate-" + std::to_string(geteuid()));
    if (where) *where = shared;
    int fd = open_private_folder(shared, true);
    if (fd >= 0) return fd;

    // Anybody can make that name first in a shared temporary folder: the lock then lives in the
    // user's own cache folder instead.
    const std::string why = "The lock folder " + shared.string() + " " + why_not_private(shared);
    const fs::path own = private_lock_folder();
    if (!own.empty()) {
        std::error_code ec;
        fs::create_directories(own.parent_path(), ec);  // the open below reports failures
        fd = open_private_folder(own, true);
        if (fd >= 0) {
            if (where) *where = own;
            if (notice) *notice = why + "; using " + own.string() + " instead.";
            return fd;
        }
    }
    if (notice) {
        *notice = why + (own.empty() ? std::string("; no home folder is known to use instead.")
                                     : "; " + own.string() + " " + why_not_private(own) + ".");
    }
    return -1;
}

}  // namespace posix

namespace {

// The lock file of one install, opened close-on-exec so that started programs do not keep it.
// Sets failure (and returns -1) when no lock folder can be used.
int open_lock_file(const fs::path& root, std::string& notice, std::string& failure) {
    std::string folder_notice;
    const int folder = posix::open_instance_lock_folder(nullptr, &folder_notice);
    if (folder < 0) {
        failure = folder_notice;
        return -1;
    }
    notice = folder_notice;
    const std::string name = "EMWUpdate-" + instance_key(root) + ".lock";
    const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          0600);
    close(folder);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

InstanceLock acquire_instance_lock(const fs::path& root, std::int32_t timeout_ms,
                                   InstanceLockReport* report) {
    using Clock = std::chrono::steady_clock;
    try {
        InstanceLockReport local;
        InstanceLockReport& out = report ? *report : local;
        out = {};
        const int fd = open_lock_file(root, out.notice, out.failure);
        if (fd < 0) return {};
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        for (;;) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd);
            if (errno == EINTR) continue;
            const auto now = Clock::now();
            if (errno != EWOULDBLOCK || now >= deadline) break;
            // The holder gives no signal when it lets go; look again shortly.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - now));
        }
        close(fd);
    } catch (const std::exception&) {
        // Only allocation can throw here; the promise is never to throw, so the answer is no lock.
    }
    return {};
}

}  // namespace emw
