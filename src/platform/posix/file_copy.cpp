// Linux: the kernel copies (copy_file_range, which may share the blocks on file systems that can;
// sendfile; plain reads and writes as the last resort), and a copy that stops short goes on until
// the system says why.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/posix_support.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false (errno set) when the close reported a delayed write error.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The ways the kernel can copy, tried in this order; a way the files do not allow (for example
// copy_file_range between two file systems) hands over to the next before any byte is copied.
enum class Way { Range, Sendfile, ReadWrite };

bool way_not_offered(int error) {
    return error == ENOSYS || error == EINVAL || error == EXDEV || error == EOPNOTSUPP ||
           error == ENOTSUP || error == EBADF || error == EPERM;
}

// Copies until the end of the source; false with errno set on failure.
bool copy_all(int in, int out) {
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    Way way = Way::Range;
    bool copied_any = false;
    for (;;) {
        ssize_t n = -1;
        if (way == Way::Range) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        } else if (way == Way::Sendfile) {
            n = ::sendfile(out, in, nullptr, kChunk);
        } else {
            constexpr std::size_t kBuffer = 256 * 1024;
            static thread_local std::unique_ptr<char[]> buffer(new char[kBuffer]);
            n = ::read(in, buffer.get(), kBuffer);
            if (n > 0) {
                const ssize_t got = n;
                for (ssize_t done = 0; done < got;) {
                    const ssize_t w = ::write(out, buffer.get() + done,
                                              static_cast<std::size_t>(got - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) return false;
                    done += w;
                }
            }
        }
        if (n == 0) return true;  // the end of the source
        if (n > 0) {
            copied_any = true;
            continue;  // a short copy goes on: the next call says why it stopped, if it did
        }
        if (errno == EINTR) continue;
        if (!copied_any && way != Way::ReadWrite && way_not_offered(errno)) {
            way = way == Way::Range ? Way::Sendfile : Way::ReadWrite;
            continue;
        }
        return false;
    }
}

}  // namespace

namespace posix {

void copy_into(int in, int out_folder, const char* out_name, int out_flags, bool flush,
               std::error_code& ec) {
    ec.clear();
    const auto fail = [&ec] { ec.assign(errno, std::generic_category()); };
    struct stat st {};
    if (::fstat(in, &st) != 0) return fail();
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                      : std::errc::invalid_argument);
        return;
    }
    // Truncating the source itself would lose it.
    struct stat existing {};
    if (::fstatat(out_folder, out_name, &existing, 0) == 0 && existing.st_dev == st.st_dev &&
        existing.st_ino == st.st_ino) {
        ec = std::make_error_code(std::errc::file_exists);
        return;
    }
    int fd = -1;
    do {
        fd = ::openat(out_folder, out_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | out_flags,
                      S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    Descriptor out(fd);
    if (out.get() < 0) return fail();
    if (!copy_all(in, out.get())) return fail();
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail();
    if (flush && ::fdatasync(out.get()) != 0) return fail();
    if (!out.close()) return fail();
}

}  // namespace posix

void copy_file_content(const fs::path& from, const fs::path& to, bool flush, std::error_code& ec) {
    ec.clear();
    Descriptor in(open_retrying(from.c_str(), O_RDONLY));
    if (in.get() < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    posix::copy_into(in.get(), AT_FDCWD, to.c_str(), 0, flush, ec);
}

}  // namespace emw
