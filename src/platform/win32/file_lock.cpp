// Exclusive lock files: a file opened without any sharing, which no other open can get past.
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/real_folders.h"
#include "platform/win32/folder_handles.h"

namespace emw {

std::intptr_t lock_file_exclusive(const std::filesystem::path& file) {
    // Not inherited by started programs (no security attributes), so a started game never keeps
    // the install locked.
    // A link at the name is refused; one put there after this look is opened as itself, never
    // followed, and refused as well.
    if (is_link(file)) return -1;
    // Below an install root, through the folders of the root and never through a link on the way.
    const std::filesystem::path root = confining_root(file);
    if (!root.empty()) {
        std::error_code ec;
        const HANDLE below = win32::open_or_create_below(root, file, GENERIC_READ | GENERIC_WRITE, 0, ec);
        return below != nullptr ? reinterpret_cast<std::intptr_t>(below) : -1;
    }
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

void unlock_file(std::intptr_t handle) {
    if (handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace emw
