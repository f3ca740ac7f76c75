// Windows: links are reparse points that name another place (symbolic links, junctions, mount
// points). Every part is opened as itself (FILE_OPEN_REPARSE_POINT), never through it, relative
// to the folder above it, and the folders already walked stay open without delete sharing, so
// that none of them can be renamed away and replaced by a junction while the walk goes on below
// it.
#include "platform/real_folders.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/folder_handles.h"
#include "platform/win32/win32_support.h"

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

struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Opens path itself (a reparse point is opened, not followed) for reading its attributes; a
// folder opened so cannot be renamed or deleted while the handle lives. Null when it cannot be
// opened (missing, no access).
UniqueHandle open_itself(const fs::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return UniqueHandle(handle);
}

// A reparse point that stands for another name. Other reparse points (files kept in the cloud,
// deduplicated files, ...) are the file itself to every program and are not links; one whose tag
// the system does not tell is taken for a link.
bool is_link_tag(DWORD attributes, DWORD tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    return tag == 0 || IsReparseTagNameSurrogate(tag);
}

struct Look {
    bool found = false;
    bool link = false;
    bool folder = false;
};

// The folder entry of path as its parent lists it (FindFirstFileW tells the reparse tag of the
// entry itself, and wine shows the Linux links it passes through only there).
Look look_at_entry(const fs::path& path) {
    Look look;
    const std::wstring name = path.filename().wstring();
    // Wildcards cannot be in a name, and FindFirstFileW would take them as a pattern.
    if (name.empty() || name.find_first_of(L"*?") != std::wstring::npos) return look;
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return look;
    FindClose(find);
    look.found = true;
    look.link = is_link_tag(data.dwFileAttributes, data.dwReserved0);
    look.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return look;
}

// What an open handle says of the file it opened itself.
Look look_at(HANDLE handle) {
    Look look;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        return look;
    }
    look.found = true;
    look.link = is_link_tag(info.FileAttributes, info.ReparseTag);
    look.folder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return look;
}

}  // namespace

fs::path first_link_below(const fs::path& root, const fs::path& path, bool with_last) {
    const std::vector<fs::path> parts = parts_below(root, path);
    if (parts.empty()) return {};
    // Each part is opened as itself relative to the folder above it, which stays open without
    // delete sharing until the walk ends: a folder swapped for a link since the look before shows
    // as a link here, and none on the way can be swapped while the walk goes on below it.
    std::vector<win32::Handle> held;
    held.emplace_back();
    if (win32::open_root(root, held.back()) != win32::kSuccess) return {};
    fs::path at = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last && !with_last) break;
        at /= parts[i];
        if (!last) run_folder_open_hook(at);
        const std::wstring name = parts[i].wstring();
        win32::Handle handle;
        const ACCESS_MASK access = last ? FILE_READ_ATTRIBUTES : win32::kFolderAccess;
        const ULONG share = last ? win32::kShareAll : win32::kFolderShare;
        if (win32::open_relative(held.back().get(), name, access, share, FILE_OPEN, 0, handle) !=
            win32::kSuccess) {
            break;
        }
        win32::Kind kind;
        if (win32::kind_of(held.back().get(), name, handle.get(), kind) != win32::kSuccess) break;
        if (kind.link) return at;
        if (last || !kind.folder) break;
        held.push_back(std::move(handle));
    }
    return {};
}

bool is_link(const fs::path& path) {
    if (look_at_entry(path).link) return true;
    const UniqueHandle handle = open_itself(path);
    return handle && look_at(handle.get()).link;
}

namespace {

// The path in the form that every call takes at any length: \\?\C:\... or \\?\UNC\server\....
std::wstring long_form(const fs::path& path) {
    std::wstring text = fs::absolute(path).lexically_normal().wstring();
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    if (text.rfind(L"\\\\?\\", 0) == 0) return text;
    if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

void keep_first(std::error_code& ec, DWORD error) {
    if (!ec) ec.assign(static_cast<int>(error), std::system_category());
}

// Removes what is at name (long form) whose attributes are known: a folder that is not a link
// with its content first; a link (to a folder or a file) or a file by itself.
void remove_entry(const std::wstring& name, DWORD attributes, std::error_code& ec) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (folder && !reparse) {
        WIN32_FIND_DATAW data{};
        const HANDLE find = FindFirstFileExW((name + L"\\*").c_str(), FindExInfoBasic, &data,
                                             FindExSearchNameMatch, nullptr, 0);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring child = data.cFileName;
                if (child == L"." || child == L"..") continue;
                remove_entry(name + L"\\" + child, data.dwFileAttributes, ec);
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    // RemoveDirectoryW removes a folder link itself, not what it leads to.
    const BOOL removed = folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str());
    if (!removed) keep_first(ec, GetLastError());
}

}  // namespace

void remove_tree(const fs::path& path, std::error_code& ec) {
    ec.clear();
    const std::wstring name = long_form(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) keep_first(ec, error);
        return;
    }
    DWORD attributes = data.dwFileAttributes;
    // The entry as its folder lists it: that is where wine shows the Linux links it passes.
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(name.c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        attributes |= entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    }
    remove_entry(name, attributes, ec);
}

void write_new_file(const fs::path& file, std::string_view bytes, std::error_code& ec) {
    ec.clear();
    // CREATE_NEW fails on anything at the name; with FILE_FLAG_OPEN_REPARSE_POINT a link there
    // (even a dangling one) counts as that name and is never followed to create its target.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = win32::path_error(file, GetLastError());
        return;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD now = 0;
        if (!WriteFile(handle, bytes.data() + written, chunk, &now, nullptr)) {
            ec.assign(static_cast<int>(GetLastError()), std::system_category());
            CloseHandle(handle);
            return;
        }
        written += now;
    }
    if (!CloseHandle(handle)) ec.assign(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace emw
