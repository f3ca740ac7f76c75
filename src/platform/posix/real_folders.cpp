// Linux: each folder is opened relative to its parent with O_NOFOLLOW, so the walk sees the
// folders themselves; a link met on the way is reported instead of being entered.
#include "platform/real_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace emw {

namespace fs = std::filesystem;

namespace {

// The parts of path below root, or nothing when path does not lie below root.
std::vector<fs::path> parts_below(const fs::path& root, const fs::path& path) {
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    std::vector<fs::path> parts;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        parts.push_back(part);
    }
    return parts;
}

// Closes the descriptor it holds when it goes.
class Folder {
public:
    explicit Folder(int fd) : fd_(fd) {}
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }
    void replace(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace

fs::path first_link_below(const fs::path& root, const fs::path& path, bool with_last) {
    const std::vector<fs::path> parts = parts_below(root, path);
    if (parts.empty()) return {};
    Folder folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd() < 0) return {};
    fs::path at = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last && !with_last) break;
        at /= parts[i];
        struct stat st {};
        if (::fstatat(folder.fd(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (S_ISLNK(st.st_mode)) return at;
        if (last || !S_ISDIR(st.st_mode)) break;
        const int next = ::openat(folder.fd(), parts[i].c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Replaced by a link since it was looked at.
            if (errno == ELOOP || errno == ENOTDIR) return at;
            break;
        }
        folder.replace(next);
    }
    return {};
}

void write_new_file(const fs::path& file, std::string_view bytes, std::error_code& ec) {
    ec.clear();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t now = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (now < 0) {
            if (errno == EINTR) continue;
            ec.assign(errno, std::generic_category());
            ::close(fd);
            return;
        }
        written += static_cast<std::size_t>(now);
    }
    if (::close(fd) != 0) ec.assign(errno, std::generic_category());
}

void remove_tree(const fs::path& path, std::error_code& ec) {
    // The library's removal unlinks a symbolic link without following it.
    ec.clear();
    fs::remove_all(path, ec);
}

bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace emw
