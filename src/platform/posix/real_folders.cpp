// Linux: each folder is opened relative to its parent with O_NOFOLLOW, so the walk sees the
// folders themselves; a link met on the way is reported instead of being entered. The operations
// below a root act relative to the descriptor the walk ends with (renameat, unlinkat, linkat,
// mkdirat, openat), so nothing swapped in after a check can lead them out of the root.
#include "platform/real_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "platform/posix/posix_support.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// The parts of path below root, or nothing when path does not lie below root.
std::vector<fs::path> parts_below(const fs::path& root, const fs::path& path) {
    // Purely lexical, so no link is consulted: root /opt/game and path /opt/game/x/../data/a.pak
    // normalise to data/a.pak and give {data, a.pak}. The root itself gives ".", which leaves the
    // list empty, the same answer as for a path outside the root.
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    std::vector<fs::path> parts;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        // After normalising, ".." can stand only at the front, where it means the path leaves the
        // root.
        if (part == "..") return {};
        parts.push_back(part);
    }
    return parts;
}

// Closes the descriptor it holds when it goes.
class Folder {
public:
    // Takes ownership of fd; -1 stands for no descriptor and is not closed.
    explicit Folder(int fd) : fd_(fd) {}
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }
    // The old descriptor is closed first, so anything opened relative to it must already be open
    // by the time this is called.
    void replace(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Hands the descriptor to the caller, who must close it; the destructor then has nothing left
    // to do.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

// Returns the path of the link nearest the root, or an empty path when none is met, a part is
// missing or path is not below root. For root /g and path /g/a/b, a link at a gives /g/a; a link
// at b is looked at only with with_last.
fs::path first_link_below(const fs::path& root, const fs::path& path, bool with_last) {
    const std::vector<fs::path> parts = parts_below(root, path);
    if (parts.empty()) return {};
    // No O_NOFOLLOW here: the root may itself be reached through a link, and only the parts below
    // it are examined.
    Folder folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd() < 0) return {};
    fs::path at = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last && !with_last) break;
        at /= parts[i];
        struct stat st {};
        // A missing part ends the walk, since nothing can lie below it.
        if (::fstatat(folder.fd(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (S_ISLNK(st.st_mode)) return at;
        if (last || !S_ISDIR(st.st_mode)) break;
        // The hook runs between the look and the open, the window in which a folder can be swapped
        // for a link; O_NOFOLLOW on the open catches that swap.
        run_folder_open_hook(at);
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

// O_EXCL makes an existing name fail with EEXIST, even a dangling link, so nothing is overwritten.
// A write that fails midway leaves the partial file in place.
void write_new_file(const fs::path& file, std::string_view bytes, std::error_code& ec) {
    ec.clear();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    std::size_t written = 0;
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next call offers the
    // remaining 6 from offset 4. Empty bytes skip the loop and leave an empty file.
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
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) ec.assign(errno, std::generic_category());
}

namespace {

// For folders below the root. Opens of the root itself leave out O_NOFOLLOW.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Repeats an open interrupted by a signal. The mode matters only when flags hold O_CREAT.
int open_retrying_at(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens name in folder as a folder, never through a link: -1 with errno ELOOP when name is a link
// (also one that was swapped in after a look said folder), ENOTDIR when it is another non-folder.
int open_folder_at(int folder, const char* name) {
    // With O_DIRECTORY and O_NOFOLLOW together, Linux answers ENOTDIR for a link as well, so a
    // second look is needed to tell a link from a plain file.
    const int fd = open_retrying_at(folder, name, kFolderFlags);
    if (fd < 0 && errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            errno = ELOOP;
        } else {
            // The look may have failed and overwritten errno; the caller is to see the error of
            // the open.
            errno = ENOTDIR;
        }
    }
    return fd;
}

// A folder opened by the walk, and the last part of the path within it. folder.fd() is AT_FDCWD
// and name the whole path when the path does not lie below the root (or there is none).
struct Place {
    Folder folder{-1};
    std::string name;
    bool below = false;
    // AT_FDCWD makes the *at calls treat name as an ordinary path. Use this instead of
    // folder.fd(), which stays -1 when below is false.
    int fd() const { return below ? folder.fd() : AT_FDCWD; }
};

// Opens the folder holding path's last part. With create, missing folders are made on the way.
// False with errno set: ELOOP when a folder on the way is a link (or anything but a folder).
bool find_place(const fs::path& root, const fs::path& path, bool create, Place& place) {
    // An empty root, a path outside it and the root itself all leave parts empty, and the path is
    // then used whole, without the link checks of the walk.
    std::vector<fs::path> parts;
    if (!root.empty()) parts = parts_below(root, path);
    if (parts.empty()) {
        place.below = false;
        place.name = path.string();
        return true;
    }
    place.below = true;
    place.folder.replace(open_retrying_at(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (place.folder.fd() < 0 && errno == ENOENT && create) {
        // The root itself is taken as it is, and made when it is missing (a fresh install).
        std::error_code ec;
        // The error code is not read, because opening the root again fails with its own errno if
        // it could not be made.
        fs::create_directories(root, ec);
        place.folder.replace(
            open_retrying_at(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (place.folder.fd() < 0) return false;
    // Asked once, so that the path for the hook is built up only when a hook is set.
    const bool hooked = folder_open_hook_set();
    fs::path at = root;
    // Stops before the last part: for /g/a/b/c below /g it opens a, then b, and leaves c as the
    // name for the caller to act on. The last part need not exist.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (hooked) run_folder_open_hook(at /= parts[i]);
        int next = open_folder_at(place.folder.fd(), parts[i].c_str());
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means somebody else made the name in the meantime; the open that follows
            // still refuses it unless it is a real folder.
            if (::mkdirat(place.folder.fd(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
                return false;
            }
            next = open_folder_at(place.folder.fd(), parts[i].c_str());
        }
        if (next < 0) return false;
        place.folder.replace(next);
    }
    place.name = parts.back().string();
    return true;
}

void assign_errno(std::error_code& ec) { ec.assign(errno, std::generic_category()); }

// Deletes everything inside the open folder (at path where), never descending into a link. False
// with errno set.
bool empty_folder(int folder, const fs::path& where) {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and folder
    // stays open for the deletions. Both share one read position, so folder must not have been
    // listed before.
    const int listing_fd = ::dup(folder);
    if (listing_fd < 0) return false;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return false;
    }
    // The names are gathered before anything is deleted, as changing a folder during readdir may
    // skip entries. It also closes the listing before the recursion, which leaves one open
    // descriptor for each level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Already gone is as good as deleted.
            if (errno == ENOENT) continue;
            return false;
        }
        // The look does not follow links, so a link to a folder takes the other branch and only
        // the link is unlinked.
        if (S_ISDIR(st.st_mode)) {
            if (folder_open_hook_set()) run_folder_open_hook(where / name);
            Folder inner(open_folder_at(folder, name.c_str()));
            if (inner.fd() < 0) return false;
            if (!empty_folder(inner.fd(), where / name)) return false;
            // The folder is empty by now; a file added to it meanwhile makes this fail with
            // ENOTEMPTY.
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Both parent folders must exist, since none is created here. An existing target file is replaced,
// as rename does.
void rename_below(const fs::path& root, const fs::path& from, const fs::path& to,
                  std::error_code& ec) {
    ec.clear();
    Place source, target;
    // The chain stops at the first failure, so errno still belongs to that step when it is stored.
    if (!find_place(root, from, false, source) || !find_place(root, to, false, target) ||
        ::renameat(source.fd(), source.name.c_str(), target.fd(), target.name.c_str()) != 0) {
        assign_errno(ec);
    }
}

// With flags 0, linkat does not follow a link named by from but links to the link itself. An
// existing target fails with EEXIST.
void hard_link_below(const fs::path& root, const fs::path& from, const fs::path& to,
                     std::error_code& ec) {
    ec.clear();
    Place source, target;
    if (!find_place(root, from, false, source) || !find_place(root, to, false, target) ||
        ::linkat(source.fd(), source.name.c_str(), target.fd(), target.name.c_str(), 0) != 0) {
        assign_errno(ec);
    }
}

// True only when this call removed something. A missing path gives false with ec clear, so callers
// need ec to tell it from a failure; a folder that is not empty is a failure.
bool remove_below(const fs::path& root, const fs::path& path, std::error_code& ec) {
    ec.clear();
    Place place;
    if (!find_place(root, path, false, place)) {
        if (errno == ENOENT) return false;
        assign_errno(ec);
        return false;
    }
    struct stat st {};
    if (::fstatat(place.fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) assign_errno(ec);
        return false;
    }
    // unlinkat removes a folder only with AT_REMOVEDIR and anything else only without it.
    const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(place.fd(), place.name.c_str(), flags) != 0) {
        if (errno != ENOENT) assign_errno(ec);
        return false;
    }
    return true;
}

// A path that is missing, or vanishes on the way, counts as removed and leaves ec clear.
void remove_all_below(const fs::path& root, const fs::path& path, std::error_code& ec) {
    ec.clear();
    Place place;
    if (!find_place(root, path, false, place)) {
        if (errno != ENOENT) assign_errno(ec);
        return;
    }
    struct stat st {};
    if (::fstatat(place.fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) assign_errno(ec);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        run_folder_open_hook(path);
        // If the folder was swapped for a link after the look, this open fails with ELOOP and
        // nothing behind the link is touched.
        Folder inner(open_folder_at(place.fd(), place.name.c_str()));
        if (inner.fd() < 0 || !empty_folder(inner.fd(), path)) {
            assign_errno(ec);
            return;
        }
    }
    // Removes the emptied folder, or the file or link itself when there was nothing to descend
    // into.
    if (::unlinkat(place.fd(), place.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT) {
        assign_errno(ec);
    }
}

void create_folders_below(const fs::path& root, const fs::path& folder, std::error_code& ec) {
    ec.clear();
    // The root itself and paths outside it have no parts to walk, so the library creates them.
    if (root.empty() || parts_below(root, folder).empty()) {
        fs::create_directories(folder, ec);
        return;
    }
    Place place;
    // This makes the missing parents only; the last folder is made by the mkdirat below.
    if (!find_place(root, folder, true, place)) return assign_errno(ec);
    if (::mkdirat(place.fd(), place.name.c_str(), 0777) == 0) return;
    // An existing name is a success only if it is a real folder; a link to a folder is reported as
    // an error.
    if (errno != EEXIST) return assign_errno(ec);
    struct stat st {};
    if (::fstatat(place.fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return assign_errno(ec);
    }
    if (S_ISLNK(st.st_mode)) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    } else if (!S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
}

void copy_file_below(const fs::path& root, const fs::path& from, const fs::path& to, bool flush,
                     std::error_code& ec) {
    ec.clear();
    Place source, target;
    if (!find_place(root, from, false, source)) return assign_errno(ec);
    // Outside the root a link as the source is followed; below it the open fails instead.
    Folder in(open_retrying_at(source.fd(), source.name.c_str(),
                               O_RDONLY | O_CLOEXEC | (source.below ? O_NOFOLLOW : 0)));
    if (in.fd() < 0) return assign_errno(ec);
    // The target's folder must already exist, as create is false.
    if (!find_place(root, to, false, target)) return assign_errno(ec);
    posix::copy_into(in.fd(), target.fd(), target.name.c_str(), target.below ? O_NOFOLLOW : 0,
                     flush, ec);
}

namespace {

// Flush takes a descriptor and returns 0, or nonzero with errno set. The flags are added to the
// open, which is read-only because a folder cannot be opened for writing.
template <typename Flush>
void flush_below(const fs::path& root, const fs::path& path, int flags, Flush flush,
                 std::error_code& ec) {
    ec.clear();
    Place place;  // the root itself is not below it: opened as it is
    if (!find_place(root, path, false, place)) return assign_errno(ec);
    const Folder file(open_retrying_at(place.fd(), place.name.c_str(),
                                       O_RDONLY | O_CLOEXEC | flags | (place.below ? O_NOFOLLOW : 0)));
    if (file.fd() < 0 || flush(file.fd()) != 0) assign_errno(ec);
}

}  // namespace

namespace posix {

// Returns a descriptor the caller must close, or -1 with errno set. O_CLOEXEC is always added, and
// O_NOFOLLOW when the file lies below the root.
int open_below(const fs::path& root, const fs::path& file, int flags, unsigned mode) {
    Place place;
    if (!find_place(root, file, false, place)) return -1;
    return open_retrying_at(place.fd(), place.name.c_str(),
                            flags | O_CLOEXEC | (place.below ? O_NOFOLLOW : 0), mode);
}

}  // namespace posix

void add_execute_below(const fs::path& root, const fs::path& file, std::error_code& ec) {
    ec.clear();
    // The mode is read and changed through one descriptor, so both act on the same file even if
    // its name is replaced meanwhile.
    const Folder opened(posix::open_below(root, file, O_RDONLY, 0));
    struct stat st {};
    // The mask drops the file type bits and keeps the permissions: 0100644 becomes 0644, and with
    // the three execute bits 0755.
    if (opened.fd() < 0 || ::fstat(opened.fd(), &st) != 0 ||
        ::fchmod(opened.fd(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) != 0) {
        assign_errno(ec);
    }
}

void sync_file_below(const fs::path& root, const fs::path& file, std::error_code& ec) {
    // fdatasync writes the contents and the metadata needed to read them back, such as the size,
    // but can leave out timestamps.
    flush_below(root, file, 0, [](int fd) { return ::fdatasync(fd); }, ec);
}

void sync_folder_below(const fs::path& root, const fs::path& folder, std::error_code& ec) {
    // Syncing a folder makes its entries durable, such as a name just created or renamed in it.
    // O_DIRECTORY makes a non-folder fail with ENOTDIR.
    flush_below(root, folder, O_DIRECTORY, [](int fd) { return ::fsync(fd); }, ec);
}

void write_new_file_below(const fs::path& root, const fs::path& file, std::string_view bytes,
                          std::error_code& ec) {
    ec.clear();
    Place place;
    if (!find_place(root, file, false, place)) return assign_errno(ec);
    if (!place.below) return write_new_file(file, bytes, ec);
    const int fd = open_retrying_at(place.fd(), place.name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return assign_errno(ec);
    // Closes the file on the error returns of the loop.
    Folder owned(fd);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t now = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (now < 0) {
            if (errno == EINTR) continue;
            return assign_errno(ec);
        }
        written += static_cast<std::size_t>(now);
    }
    // Released first, so that the result of close can be checked and the destructor does not close
    // the descriptor a second time.
    const int kept = owned.release();
    if (::close(kept) != 0) assign_errno(ec);
}

// An error from this close is lost; call close beforehand to learn of it.
FileBelow::~FileBelow() {
    std::error_code ignored;
    close(ignored);
}

bool FileBelow::open(const fs::path& root, const fs::path& file, bool append, std::error_code& ec) {
    ec.clear();
    // A file still open from an earlier call is closed here, so its descriptor is not leaked when
    // handle_ is overwritten.
    close(ec);
    Place place;
    if (!find_place(root, file, false, place)) {
        assign_errno(ec);
        return false;
    }
    // With append, each write goes to the current end of the file; without it, existing contents
    // are dropped at the open.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) |
                      (place.below ? O_NOFOLLOW : 0);
    const int fd = open_retrying_at(place.fd(), place.name.c_str(), flags, 0644);
    if (fd < 0) {
        assign_errno(ec);
        return false;
    }
    handle_ = fd;
    return true;
}

// Returns true only when all bytes were taken; size 0 succeeds without a system call. Check the
// return value, not only ec, since a write that takes nothing returns false with ec clear.
bool FileBelow::write(const void* data, std::size_t size, std::error_code& ec) {
    ec.clear();
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t now = ::write(static_cast<int>(handle_), bytes, size);
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) {
            assign_errno(ec);
            return false;
        }
        if (now == 0) return false;  // no reason given
        bytes += now;
        size -= static_cast<std::size_t>(now);
    }
    return true;
}

bool FileBelow::close(std::error_code& ec) {
    ec.clear();
    if (handle_ == -1) return true;
    const int fd = static_cast<int>(handle_);
    // Cleared before the close, so a later call or the destructor does nothing even if this one
    // fails. Linux frees the descriptor despite an error, and its number may soon belong to
    // another file.
    handle_ = -1;
    if (::close(fd) != 0) {
        assign_errno(ec);
        return false;
    }
    return true;
}


void remove_tree(const fs::path& path, std::error_code& ec) {
    // The library's removal unlinks a symbolic link without following it.
    ec.clear();
    // Takes no root: links among the parents of path are followed as usual. A missing path is no
    // error.
    fs::remove_all(path, ec);
}

// A folder's descriptor keeps nobody from renaming it and putting a link at its name, so every
// operation walks down afresh: nothing is kept for a root.
std::shared_ptr<VerifiedFolders> make_verified_folders(const fs::path&) { return nullptr; }

bool is_link(const fs::path& path) {
    struct stat st {};
    // False also when path is missing or cannot be examined.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace emw
