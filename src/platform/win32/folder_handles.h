// Windows: files and folders opened relative to the handle of the folder that holds them, as
// themselves (a junction, symbolic link or mount point is opened as the reparse point it is,
// never followed), through the native calls that take a folder handle (NtCreateFile with
// OBJECT_ATTRIBUTES.RootDirectory, NtSetInformationFile for renames, links and deletions).
// Shared by the walk that looks for links (real_folders.cpp) and the operations below an install
// root (below_root.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace emw::win32 {

using Status = LONG;  // NTSTATUS

constexpr Status kSuccess = 0;
constexpr Status kNameNotFound = static_cast<Status>(0xC0000034);     // STATUS_OBJECT_NAME_NOT_FOUND
constexpr Status kPathNotFound = static_cast<Status>(0xC000003A);     // STATUS_OBJECT_PATH_NOT_FOUND
constexpr Status kNoSuchFile = static_cast<Status>(0xC000000F);       // STATUS_NO_SUCH_FILE
constexpr Status kNameCollision = static_cast<Status>(0xC0000035);    // STATUS_OBJECT_NAME_COLLISION
constexpr Status kNotADirectory = static_cast<Status>(0xC0000103);    // STATUS_NOT_A_DIRECTORY
constexpr Status kFileIsADirectory = static_cast<Status>(0xC00000BA); // STATUS_FILE_IS_A_DIRECTORY
constexpr Status kCannotDelete = static_cast<Status>(0xC0000121);     // STATUS_CANNOT_DELETE

// Kinds of access asked for a folder that a walk goes through, lists or names things in.
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Folders on the way are shared for reading and writing, not for deletion: while the walk holds
// one, nobody can rename it away (and put a link at its name).
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// Opens name (one part, no separator; empty: the folder itself once more) relative to the open
// folder: NtCreateFile with the given access, sharing, disposition (FILE_OPEN, FILE_CREATE, ...)
// and options, to which synchronous I/O is always added, and FILE_OPEN_REPARSE_POINT unless
// through_reparse_point is set (for a reparse point that is the file itself: a cloud file).
Status open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, Handle& out,
                     bool through_reparse_point = false);

// Opens path itself (CreateFileW, any length) as a folder to walk from, following links on the
// way to it: a root is taken as it is.
Status open_root(const std::filesystem::path& path, Handle& out);

// What a name in a folder is, judged from its open handle.
struct Kind {
    bool link = false;    // a junction, symbolic link, mount point or another name surrogate
    bool folder = false;
    // The system opened what a link leads to although it was asked for the link itself: it can
    // be neither entered nor removed as a link (wine, for the Linux links it shows).
    bool followed = false;
    bool other_reparse = false;  // a reparse point that is the file itself (a cloud file, ...)
};
// The kind of the file opened as name in folder (opened with open_relative; it needs
// FILE_READ_ATTRIBUTES). Where the system's handles do not show links to folders, the folder's
// listing of name is asked as well for a folder: a name listed as a link, or as another file than
// the one opened (swapped meanwhile), counts as a link that was followed.
Status kind_of(HANDLE folder, std::wstring_view name, HANDLE opened, Kind& kind);

// The kind of an entry as a folder listing gives it (attributes and, for a reparse point, its
// tag).
bool is_link_entry(DWORD attributes, DWORD tag);

// True where handles opened as links (FILE_OPEN_REPARSE_POINT) show only what the link leads to,
// so that a listing must be asked: wine, which shows the Linux links it passes through only in
// folder listings.
bool links_shown_in_listings_only();

// Renames the file opened as from to name in folder (folder null: name is a full NT path),
// replacing what is there when replace is set. The handle needs DELETE access.
Status rename_handle(HANDLE from, HANDLE folder, std::wstring_view name, bool replace);
// A second name for the file opened as from; never replaces.
Status link_handle(HANDLE from, HANDLE folder, std::wstring_view name);
// Deletes the file, empty folder or link opened as handle (DELETE access); the name goes at
// once where the file system can (POSIX semantics), else when the last handle closes. A read-only
// file is deleted as well.
Status delete_handle(HANDLE handle);
// Cuts the file opened as handle to no bytes.
Status truncate_handle(HANDLE handle);
// The file's identity on its volume, or 0 when the system cannot tell.
std::int64_t file_id(HANDLE handle);

// The names in the open folder, without "." and "..", with their attributes and reparse tags.
struct Entry {
    std::wstring name;
    DWORD attributes = 0;
    DWORD tag = 0;
};
Status list_folder(HANDLE folder, std::vector<Entry>& entries);

// path as one text: absolute, normal, with backslashes and no separator at its end (but for a
// drive's root, "C:\\").
std::wstring path_text(const std::filesystem::path& path);

// The full NT form of path for a name outside any folder handle: \??\C:\... or \??\UNC\....
std::wstring nt_path(const std::filesystem::path& path);

// Opens file below root through the folder walk of the operations below a root
// (platform/real_folders.h, below_root.cpp), created when missing, as itself: a link at its name
// or on the way is refused (too_many_symbolic_link_levels), a folder there too. With an empty
// root, or a file that does not lie below it, the file is opened as given. Returns the handle, or
// null with ec set.
HANDLE open_or_create_below(const std::filesystem::path& root, const std::filesystem::path& file,
                            ACCESS_MASK access, ULONG share, std::error_code& ec);

// The error code for a status: the system's (Win32) code in the system category.
std::error_code status_error(Status status);
bool is_missing(Status status);

}  // namespace emw::win32
