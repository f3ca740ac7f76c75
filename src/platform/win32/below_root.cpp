// Windows: the operations below an install root through folder handles. Every folder below the
// root is opened relative to the handle of the one above it, as itself (a junction, symbolic link
// or mount point is opened as the reparse point it is and refused), and the folders on the way
// stay open without delete sharing until the operation is done, so none of them can be renamed
// away and replaced by a link meanwhile. The operation then names its file relative to the last
// folder's handle: renames and hard links through NtSetInformationFile with that handle as the
// root directory, deletions through a handle of the entry itself (a link goes as a link), new
// files created exclusively in that folder.
//
// While the root is registered (ConfinedRoot), the folders a walk verifies stay open until the
// root goes (platform/win32/verified_folders.h), and the next walk starts from the deepest of
// them on its way: under wine, whose handles do not show the Linux links it passes, each folder
// is then looked up in its parent's listing once per run instead of once per operation.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/file_copy.h"
#include "platform/file_sync.h"
#include "platform/files.h"
#include "platform/real_folders.h"
#include "platform/win32/folder_handles.h"
#include "platform/win32/verified_folders.h"
#include "platform/win32/win32_support.h"

namespace emw {

namespace fs = std::filesystem;
using namespace win32;

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::error_code link_error() {
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

// The parts of path below root, or nothing when path does not lie below root.
std::vector<std::wstring> parts_below(const fs::path& root, const fs::path& path) {
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    std::vector<std::wstring> parts;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        parts.push_back(part.wstring());
    }
    return parts;
}

// The folder that holds a path's last part, opened by the walk, with the folders above it up to
// the root still open (or kept open by the root's verified folders); or, for a path that does not
// lie below the root (or without a root), the path as given.
struct Place {
    std::vector<std::shared_ptr<Handle>> held;
    std::wstring name;
    fs::path path;
    bool below = false;
    HANDLE folder() const { return held.back()->get(); }
};

// Opens part as a folder in folder (made when missing, with create). A link there, or a file,
// is refused.
std::error_code open_folder_part(HANDLE folder, const std::wstring& part, bool create,
                                 Handle& out) {
    Status status = open_relative(folder, part, kFolderAccess, kFolderShare, FILE_OPEN,
                                  FILE_DIRECTORY_FILE, out);
    if (create && is_missing(status)) {
        status = open_relative(folder, part, kFolderAccess, kFolderShare, FILE_CREATE,
                               FILE_DIRECTORY_FILE, out);
        if (status == kNameCollision) {  // made by someone else meanwhile
            status = open_relative(folder, part, kFolderAccess, kFolderShare, FILE_OPEN,
                                   FILE_DIRECTORY_FILE, out);
        }
    }
    if (status == kNotADirectory) {
        // A file, or a link to one (a link says so).
        Handle other;
        Kind kind;
        if (open_relative(folder, part, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, other) ==
                kSuccess &&
            kind_of(folder, part, other.get(), kind) == kSuccess && kind.link) {
            return link_error();
        }
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (status != kSuccess) return status_error(status);
    Kind kind;
    status = kind_of(folder, part, out.get(), kind);
    if (status != kSuccess) {
        out.reset();
        return status_error(status);
    }
    if (kind.link || !kind.folder) {
        out.reset();
        return link_error();
    }
    return {};
}

// Opens the folders on the way from root to path's last part. With create, missing folders are
// made on the way (the root too: a fresh install). While root is registered (ConfinedRoot), the
// walk starts from the deepest folder on the way that an earlier walk verified and the root keeps
// open, and keeps each folder it verifies itself.
std::error_code find_place(const fs::path& root, const fs::path& path, bool create,
                           Place& place) {
    place.path = path;
    std::vector<std::wstring> parts;
    if (!root.empty()) parts = parts_below(root, path);
    if (parts.empty()) {
        place.below = false;
        return {};
    }
    place.below = true;
    const std::size_t folders = parts.size() - 1;
    const std::shared_ptr<VerifiedFolders> verified = verified_folders_of(root);
    std::size_t start = 0;
    if (verified) {
        std::shared_ptr<Handle> kept;
        start = verified->deepest(parts, folders, kept);
        if (start > 0 && !verified->still_there(parts, start)) start = 0;
        if (start > 0) place.held.push_back(std::move(kept));
    }
    if (start == 0) {
        auto top = std::make_shared<Handle>();
        Status status = open_root(root, *top);
        if (create && is_missing(status)) {
            std::error_code ignored;
            fs::create_directories(root, ignored);
            status = open_root(root, *top);
        }
        if (status != kSuccess) return status_error(status);
        place.held.push_back(std::move(top));
    }
    const bool hooked = folder_open_hook_set();
    fs::path at = root;
    if (hooked) {
        for (std::size_t i = 0; i < start; ++i) at /= parts[i];
    }
    for (std::size_t i = start; i < folders; ++i) {
        if (hooked) run_folder_open_hook(at /= parts[i]);
        auto next = std::make_shared<Handle>();
        if (const std::error_code ec = open_folder_part(place.folder(), parts[i], create, *next)) {
            return ec;
        }
        if (verified) verified->keep(parts, i + 1, next);
        place.held.push_back(std::move(next));
    }
    place.name = parts.back();
    return {};
}

enum class Create { No, New, Any };

// Opens the file at place for data, as itself: a link at its name is refused, a reparse point
// that is the file itself (a cloud file) is opened through it. Outside the root, the path is
// opened as given.
std::error_code open_file(const Place& place, ACCESS_MASK access, ULONG share, Create create,
                          Handle& out) {
    if (!place.below) {
        const DWORD disposition =
            create == Create::No ? OPEN_EXISTING : create == Create::New ? CREATE_NEW : OPEN_ALWAYS;
        const HANDLE handle = CreateFileW(place.path.c_str(), access, share, nullptr, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return path_error(place.path, GetLastError());
        out.reset(handle);
        return {};
    }
    access |= FILE_READ_ATTRIBUTES;
    const HANDLE folder = place.folder();
    Status status = kSuccess;
    if (create == Create::No) {
        status = open_relative(folder, place.name, access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE, out);
    } else if (create == Create::New) {
        status = open_relative(folder, place.name, access, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE, out);
    } else {
        // Created exclusively, or else opened: never created through a link at the name, even
        // one that leads nowhere (where the system follows it on opening, that fails).
        for (int attempt = 0; attempt < 3; ++attempt) {
            status = open_relative(folder, place.name, access, share, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE, out);
            if (status != kNameCollision) break;
            status = open_relative(folder, place.name, access, share, FILE_OPEN,
                                   FILE_NON_DIRECTORY_FILE, out);
            if (!is_missing(status)) break;
        }
    }
    if (status == kFileIsADirectory) {
        // A folder, or a link to one (a link says so).
        Handle other;
        Kind kind;
        if (open_relative(folder, place.name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, other) ==
                kSuccess &&
            kind_of(folder, place.name, other.get(), kind) == kSuccess && kind.link) {
            return link_error();
        }
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (status != kSuccess) return status_error(status);
    Kind kind;
    status = kind_of(folder, place.name, out.get(), kind);
    if (status != kSuccess || kind.link) {
        out.reset();
        return status != kSuccess ? status_error(status) : link_error();
    }
    if (kind.other_reparse) {
        // Its filter gives the content: opened once more through it, and it must be the same file.
        const std::int64_t id = file_id(out.get());
        out.reset();  // its sharing might stand in the way of the second opening
        Handle through;
        status = open_relative(folder, place.name, access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                               through, true);
        if (status != kSuccess) return status_error(status);
        if (id == 0 || file_id(through.get()) != id) return link_error();
        out = std::move(through);
    }
    return {};
}

// Opens the entry at place itself (a file, a folder or a link) for renaming or deleting, and
// tells its kind. Missing: no_such_file_or_directory.
std::error_code open_entry(const Place& place, ACCESS_MASK access, ULONG share, Handle& out,
                           Kind& kind) {
    kind = Kind{};
    if (!place.below) {
        const HANDLE handle = CreateFileW(place.path.c_str(), access | FILE_READ_ATTRIBUTES, share,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr);
        if (handle == INVALID_HANDLE_VALUE) return last_error();
        out.reset(handle);
        return {};
    }
    Status status = open_relative(place.folder(), place.name, access | FILE_READ_ATTRIBUTES, share,
                                  FILE_OPEN, 0, out);
    if (status == kSuccess) status = kind_of(place.folder(), place.name, out.get(), kind);
    if (status != kSuccess) {
        out.reset();
        return status_error(status);
    }
    return {};
}

bool missing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// The folder and name a rename or a hard link gives the file: relative to the place's folder
// handle, or the full path outside the root.
struct Target {
    HANDLE folder = nullptr;
    std::wstring name;
};
Target target_of(const Place& place) {
    if (place.below) return {place.folder(), place.name};
    return {nullptr, nt_path(place.path)};
}

void keep_first(std::error_code& ec, const std::error_code& next) {
    if (!ec && next) ec = next;
}

// Deletes the entry opened as handle (a file, an empty folder, or a link as a link) whose kind
// is known.
std::error_code delete_entry(HANDLE handle, const Kind& kind) {
    // The system opened what a link leads to: deleting that handle would delete the target.
    if (kind.followed) return std::make_error_code(std::errc::operation_not_supported);
    const Status status = delete_handle(handle);
    return status == kSuccess ? std::error_code() : status_error(status);
}

// Access for an entry that may be deleted (and whose read-only attribute may have to go).
constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Opens name in folder once more, for deleting it, and makes sure it is still the entry seen
// before: the same file (id), of the same kind (nothing swapped in since).
std::error_code open_again_for_delete(HANDLE folder, const std::wstring& name, std::int64_t id,
                                      const Kind& seen_kind, Handle& out, Kind& kind) {
    Status status = open_relative(folder, name, kDeleteAccess, kShareAll, FILE_OPEN, 0, out);
    if (status == kSuccess) status = kind_of(folder, name, out.get(), kind);
    if (status != kSuccess) {
        out.reset();
        return status_error(status);
    }
    if (kind.link != seen_kind.link || kind.folder != seen_kind.folder || id == 0 ||
        file_id(out.get()) != id) {
        out.reset();
        return link_error();
    }
    return {};
}

void empty_folder(HANDLE folder, const fs::path& where, std::error_code& ec);

// Deletes the entry name in folder that seen has open (for reading its attributes or its list),
// a folder with everything in it: a folder is emptied through a handle that does not ask for
// deletion (so others can still list it meanwhile), then opened once more to be deleted.
void delete_seen(HANDLE folder, const std::wstring& name, const fs::path& path, Handle seen,
                 const Kind& kind, std::error_code& ec) {
    if (kind.folder && !kind.link) {
        std::error_code inner;
        empty_folder(seen.get(), path, inner);
        if (inner) return keep_first(ec, inner);
    }
    // Closed first: a folder's listing handle does not share deletion, even with this one.
    const std::int64_t id = file_id(seen.get());
    seen.reset();
    Handle deleting;
    Kind now;
    if (const std::error_code error = open_again_for_delete(folder, name, id, kind, deleting, now)) {
        return keep_first(ec, error);
    }
    keep_first(ec, delete_entry(deleting.get(), now));
}

// Deletes everything in the open folder at path where, never entering a link: a link listed in
// it is removed as a link, a folder listed in it that is a link when opened (swapped meanwhile)
// is left and reported. Goes on after a failure; ec keeps the first.
void empty_folder(HANDLE folder, const fs::path& where, std::error_code& ec) {
    std::vector<Entry> entries;
    const Status listed = list_folder(folder, entries);
    if (listed != kSuccess) return keep_first(ec, status_error(listed));
    for (const Entry& entry : entries) {
        const bool listed_link = is_link_entry(entry.attributes, entry.tag);
        const bool listed_folder = !listed_link && (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (listed_folder) run_folder_open_hook(where / entry.name);
        // A folder is opened for listing its content, anything else for deleting it.
        Handle handle;
        const Status status =
            listed_folder
                ? open_relative(folder, entry.name, kFolderAccess, kFolderShare, FILE_OPEN, 0, handle)
                : open_relative(folder, entry.name, kDeleteAccess, kShareAll, FILE_OPEN, 0, handle);
        if (is_missing(status)) continue;
        if (status != kSuccess) {
            keep_first(ec, status_error(status));
            continue;
        }
        Kind kind;
        const Status judged = kind_of(folder, entry.name, handle.get(), kind);
        if (judged != kSuccess) {
            keep_first(ec, status_error(judged));
            continue;
        }
        if (listed_link != kind.link || listed_folder != (kind.folder && !kind.link)) {
            // Not what the listing showed: swapped since. Nothing is entered or deleted there.
            keep_first(ec, kind.link ? link_error()
                                     : std::make_error_code(std::errc::operation_not_supported));
            continue;
        }
        if (listed_folder) {
            delete_seen(folder, entry.name, where / entry.name, std::move(handle), kind, ec);
        } else {
            keep_first(ec, delete_entry(handle.get(), kind));
        }
    }
}

// Gives the entry at from the name to, where either lies below the root: the entry itself is
// opened with access (a link as a link; where the system cannot open a link as itself, nothing
// happens) and act names it relative to the target folder's handle. Where neither lies below the
// root, outside does the work by path.
template <typename Outside, typename Act>
void name_entry_below(const fs::path& root, const fs::path& from, const fs::path& to,
                      ACCESS_MASK access, std::error_code& ec, Outside outside, Act act) {
    ec.clear();
    Place source, target;
    if ((ec = find_place(root, from, false, source))) return;
    if ((ec = find_place(root, to, false, target))) return;
    if (!source.below && !target.below) return outside();
    Handle entry;
    Kind kind;
    if ((ec = open_entry(source, access, kShareAll, entry, kind))) return;
    if (kind.followed) return void(ec = link_error());
    const Target named = target_of(target);
    const Status status = act(entry.get(), named);
    if (status != kSuccess) ec = status_error(status);
}

}  // namespace

void copy_file_content(const fs::path& from, const fs::path& to, bool flush, std::error_code& ec) {
    ec = copy_file_replacing(from, to);
    if (!ec && flush) sync_file(to, ec);
}

void rename_below(const fs::path& root, const fs::path& from, const fs::path& to,
                  std::error_code& ec) {
    // A folder that moves is no longer at its name: whatever is made there later is walked
    // afresh. Nor can a folder be renamed while a handle of it, or of one below it, is kept.
    forget_verified_folders(from);
    forget_verified_folders(to);
    name_entry_below(
        root, from, to, DELETE, ec, [&] { ec = move_file_replacing(from, to); },
        [](HANDLE moving, const Target& named) {
            return rename_handle(moving, named.folder, named.name, true);
        });
}

void hard_link_below(const fs::path& root, const fs::path& from, const fs::path& to,
                     std::error_code& ec) {
    name_entry_below(
        root, from, to, 0, ec, [&] { fs::create_hard_link(from, to, ec); },
        [](HANDLE file, const Target& named) {
            return link_handle(file, named.folder, named.name);
        });
}

bool remove_below(const fs::path& root, const fs::path& path, std::error_code& ec) {
    ec.clear();
    forget_verified_folders(path);  // a kept handle would refuse the deletion of the folder
    Place place;
    if ((ec = find_place(root, path, false, place))) {
        if (missing(ec)) ec.clear();
        return false;
    }
    if (!place.below) {
        // Outside any root the entry is still removed as itself, through the folder that holds
        // it: the library's remove takes a link to a folder for the folder, which wine then
        // deletes instead of the link.
        const fs::path whole = fs::absolute(path, ec);
        if (ec) return false;
        if (!whole.has_filename()) return fs::remove(path, ec);
        if ((ec = find_place(whole.parent_path(), whole, false, place))) {
            if (missing(ec)) ec.clear();
            return false;
        }
    }
    Handle entry;
    Kind kind;
    if ((ec = open_entry(place, kDeleteAccess, kShareAll, entry, kind))) {
        if (missing(ec)) ec.clear();
        return false;
    }
    ec = delete_entry(entry.get(), kind);
    return !ec;
}

void remove_all_below(const fs::path& root, const fs::path& path, std::error_code& ec) {
    ec.clear();
    forget_verified_folders(path);  // kept handles would refuse the deletion of the folders
    Place place;
    if ((ec = find_place(root, path, false, place))) {
        if (missing(ec)) ec.clear();
        return;
    }
    if (!place.below) {
        // Not fs::remove_all: mingw's follows folder links and junctions, and loops on paths
        // longer than 260 characters.
        remove_tree(path, ec);
        return;
    }
    // Looked at first; a folder is then opened for listing its content, anything else for
    // deleting it, and either must be what was looked at.
    Handle looked;
    Kind kind;
    if ((ec = open_entry(place, 0, kShareAll, looked, kind))) {
        if (missing(ec)) ec.clear();
        return;
    }
    if (kind.folder && !kind.link) {
        run_folder_open_hook(path);
        Handle listing;
        Kind now;
        Status status = open_relative(place.folder(), place.name, kFolderAccess, kFolderShare,
                                      FILE_OPEN, 0, listing);
        if (status == kSuccess) status = kind_of(place.folder(), place.name, listing.get(), now);
        if (status != kSuccess) return void(ec = status_error(status));
        if (now.link || !now.folder || file_id(listing.get()) != file_id(looked.get())) {
            return void(ec = link_error());
        }
        looked.reset();
        delete_seen(place.folder(), place.name, path, std::move(listing), now, ec);
        return;
    }
    delete_seen(place.folder(), place.name, path, std::move(looked), kind, ec);
}

void create_folders_below(const fs::path& root, const fs::path& folder, std::error_code& ec) {
    ec.clear();
    Place place;
    if ((ec = find_place(root, folder, true, place))) return;
    if (!place.below) {
        fs::create_directories(folder, ec);
        return;
    }
    Handle made;
    ec = open_folder_part(place.folder(), place.name, true, made);
}

void copy_file_below(const fs::path& root, const fs::path& from, const fs::path& to, bool flush,
                     std::error_code& ec) {
    ec.clear();
    Place source, target;
    if ((ec = find_place(root, from, false, source))) return;
    if ((ec = find_place(root, to, false, target))) return;
    if (!source.below && !target.below) {
        copy_file_content(from, to, flush, ec);
        return;
    }
    Handle in, out;
    if ((ec = open_file(source, GENERIC_READ, kShareAll, Create::No, in))) return;
    // Opened without truncating, so that a link at the name is refused before anything changes.
    if ((ec = open_file(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, Create::Any, out))) {
        return;
    }
    const Status cut = truncate_handle(out.get());
    if (cut != kSuccess) return void(ec = status_error(cut));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return void(ec = last_error());
        }
        if (got == 0) break;
        DWORD done = 0;
        while (done < got) {
            DWORD written = 0;
            if (!WriteFile(out.get(), buffer.data() + done, got - done, &written, nullptr)) {
                return void(ec = last_error());
            }
            if (written == 0) return void(ec = std::make_error_code(std::errc::io_error));
            done += written;
        }
    }
    if (flush && !FlushFileBuffers(out.get())) ec = last_error();
}

void sync_file_below(const fs::path& root, const fs::path& file, std::error_code& ec) {
    ec.clear();
    Place place;
    if ((ec = find_place(root, file, false, place))) return;
    if (!place.below) return sync_file(file, ec);
    Handle handle;
    // FlushFileBuffers needs write access; everything is shared, so nobody is disturbed.
    if ((ec = open_file(place, GENERIC_WRITE, kShareAll, Create::No, handle))) return;
    if (!FlushFileBuffers(handle.get())) ec = last_error();
}

void sync_folder_below(const fs::path& root, const fs::path& folder, std::error_code& ec) {
    ec.clear();
    Place place;
    if ((ec = find_place(root, folder, false, place))) return;
    if (!place.below) return sync_folder(folder, ec);
    Handle handle;
    if ((ec = open_folder_part(place.folder(), place.name, false, handle))) return;
    // Flushing needs a handle with write access. A file system that refuses to flush a folder
    // keeps its folder changes by itself (NTFS journals them): that refusal counts as success.
    Handle writable;
    const Status status = open_relative(handle.get(), L"", GENERIC_READ | GENERIC_WRITE, kShareAll,
                                        FILE_OPEN, FILE_DIRECTORY_FILE, writable);
    if (status != kSuccess) {
        const std::error_code error = status_error(status);
        if (error.value() != ERROR_ACCESS_DENIED) ec = error;
        return;
    }
    if (!FlushFileBuffers(writable.get())) {
        const DWORD error = GetLastError();
        const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
                             error == ERROR_INVALID_PARAMETER;
        if (!refused) ec = std::error_code(static_cast<int>(error), std::system_category());
    }
}

void add_execute_below(const fs::path&, const fs::path&, std::error_code& ec) { ec.clear(); }

void write_new_file_below(const fs::path& root, const fs::path& file, std::string_view bytes,
                          std::error_code& ec) {
    ec.clear();
    Place place;
    if ((ec = find_place(root, file, false, place))) return;
    if (!place.below) return write_new_file(file, bytes, ec);
    Handle out;
    if ((ec = open_file(place, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, Create::New, out))) {
        return;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD now = 0;
        if (!WriteFile(out.get(), bytes.data() + written, chunk, &now, nullptr)) {
            return void(ec = last_error());
        }
        written += now;
    }
    if (!CloseHandle(out.release())) ec = last_error();
}

namespace win32 {

HANDLE open_or_create_below(const fs::path& root, const fs::path& file, ACCESS_MASK access,
                            ULONG share, std::error_code& ec) {
    ec.clear();
    Place place;
    Handle handle;
    if ((ec = find_place(root, file, false, place)) ||
        (ec = open_file(place, access, share, Create::Any, handle))) {
        return nullptr;
    }
    return handle.release();
}

}  // namespace win32

FileBelow::~FileBelow() {
    std::error_code ignored;
    close(ignored);
}

bool FileBelow::open(const fs::path& root, const fs::path& file, bool append, std::error_code& ec) {
    ec.clear();
    close(ec);
    Place place;
    Handle handle;
    if ((ec = find_place(root, file, false, place)) ||
        (ec = open_file(place, append ? FILE_APPEND_DATA : GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, Create::Any, handle))) {
        return false;
    }
    if (!append && place.below) {
        const Status cut = truncate_handle(handle.get());
        if (cut != kSuccess) {
            ec = status_error(cut);
            return false;
        }
    } else if (!append && !SetEndOfFile(handle.get())) {
        ec = last_error();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle.release());
    return true;
}

bool FileBelow::write(const void* data, std::size_t size, std::error_code& ec) {
    ec.clear();
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, chunk, &written, nullptr)) {
            ec = last_error();
            return false;
        }
        if (written == 0) return false;  // no reason given
        bytes += written;
        size -= written;
    }
    return true;
}

bool FileBelow::close(std::error_code& ec) {
    ec.clear();
    if (handle_ == -1) return true;
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    if (!CloseHandle(handle)) {
        ec = last_error();
        return false;
    }
    return true;
}

}  // namespace emw
