// Windows file access. An open file blocks a rename over it or its deletion unless every handle
// to it allows FILE_SHARE_DELETE, so readers here share everything.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "platform/process.h"
#include "platform/win32/win32_support.h"

namespace emw {

namespace fs = std::filesystem;

SharedReadFile::SharedReadFile(const fs::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
}

SharedReadFile::~SharedReadFile() {
    if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::int64_t SharedReadFile::size() const {
    LARGE_INTEGER size{};
    if (!is_open() || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return -1;
    return size.QuadPart;
}

std::int64_t SharedReadFile::read(void* buffer, std::size_t count) {
    if (!is_open()) return -1;
    // ReadFile takes a 32-bit count; larger requests are served in part, as read(2) may.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) return -1;
    return got;
}

std::error_code move_file_replacing(const fs::path& from, const fs::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        return {};
    }
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
    // Not std::filesystem::copy_file: mingw's (GCC 12) refuses to overwrite with "File exists".
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return {};
    return win32::path_error(to, GetLastError());
}

std::uintmax_t file_link_count(const fs::path& path, std::error_code& ec) {
    // Not std::filesystem::hard_link_count: mingw's (GCC 12) always answers 1. Opening for no
    // access reads the attributes without standing in anyone's way.
    const HANDLE handle = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!read) {
        ec = std::error_code(static_cast<int>(error), std::system_category());
        return 0;
    }
    ec.clear();
    return info.nNumberOfLinks;
}

fs::path utf8_to_path(std::string_view text) {
    const std::u16string wide = to_utf16(text);
    return fs::path(std::wstring(wide.begin(), wide.end()));
}

}  // namespace emw
