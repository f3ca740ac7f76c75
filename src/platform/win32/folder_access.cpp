// Folder rights and the system's own folders on Windows.
#include "platform/folder_access.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "depot/file_util.h"
#include "engine/apply.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE value = nullptr;
    ~Handle() {
        if (value) CloseHandle(value);
    }
};

// The value of an environment variable as a path; empty when it is not set.
fs::path environment_folder(const wchar_t* name) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    return fs::path(std::wstring(buffer.data(), length));
}

bool in_system_tree(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    // A drive root (C:\) or a share's root.
    if (normal.has_root_path() && normal.relative_path().empty()) return true;
    for (const wchar_t* name : {L"SystemRoot", L"windir", L"ProgramFiles", L"ProgramFiles(x86)",
                                L"ProgramW6432", L"ProgramData"}) {
        const fs::path folder = environment_folder(name);
        if (folder.empty()) continue;
        const fs::path tree = folder.lexically_normal();
        if (same_file(normal, tree) || path_is_inside(normal, tree)) return true;
    }
    return false;
}

}  // namespace

bool folder_writable(const fs::path& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    // The folder's security descriptor, checked against this process's token for the right to
    // add files and folders.
    const SECURITY_INFORMATION wanted =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityW(folder.c_str(), wanted, nullptr, 0, &needed);
    if (needed == 0) return true;  // cannot tell
    std::vector<BYTE> descriptor(needed);
    if (!GetFileSecurityW(folder.c_str(), wanted, descriptor.data(), needed, &needed)) return true;

    Handle process_token;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE | STANDARD_RIGHTS_READ,
                          &process_token.value)) {
        return true;
    }
    Handle token;
    if (!DuplicateToken(process_token.value, SecurityImpersonation, &token.value)) return true;

    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    DWORD access = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    MapGenericMask(&access, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privileges_size = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (!AccessCheck(descriptor.data(), token.value, access, &mapping, &privileges,
                     &privileges_size, &granted, &allowed)) {
        return true;
    }
    return allowed != FALSE;
}

bool is_system_folder(const fs::path& path) {
    if (in_system_tree(path)) return true;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return !ec && in_system_tree(resolved);
}

}  // namespace emw
