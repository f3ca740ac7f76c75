// Flushing files and folders to the disk. FlushFileBuffers needs a handle with write access; the
// handles here share everything, so a file another program reads (or this one holds) is flushed
// without disturbing it.
#include "platform/file_sync.h"

#include <windows.h>

namespace emw {

namespace {

// Opens path for flushing (a folder needs FILE_FLAG_BACKUP_SEMANTICS) and flushes it. For a
// folder, a file system that refuses to flush one keeps its folder changes by itself (NTFS
// journals them): that refusal counts as success.
void flush_path(const std::filesystem::path& path, bool folder, std::error_code& ec) {
    ec.clear();
    const HANDLE handle = CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (folder && error == ERROR_ACCESS_DENIED) return;
        ec = std::error_code(static_cast<int>(error), std::system_category());
        return;
    }
    if (!FlushFileBuffers(handle)) {
        const DWORD error = GetLastError();
        const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
                             error == ERROR_INVALID_PARAMETER;
        if (!(folder && refused)) ec = std::error_code(static_cast<int>(error), std::system_category());
    }
    CloseHandle(handle);
}

}  // namespace

void sync_file(const std::filesystem::path& file, std::error_code& ec) { flush_path(file, false, ec); }

// Windows has no call that starts writing a file back without waiting for it; its cache manager
// writes changed data back by itself within seconds.
void start_write_back(const std::filesystem::path&) {}

void sync_folder(const std::filesystem::path& folder, std::error_code& ec) {
    flush_path(folder, true, ec);
}

// A running program's image keeps its file open without delete sharing for renames over it; the
// file itself may be renamed away, and the new one moved into the free name.
bool running_program_replaceable() { return false; }

}  // namespace emw
