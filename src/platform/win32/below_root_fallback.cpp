// Windows: the operations below an install root, taking each path as given. The links inside an
// install (junctions, symbolic links and other reparse points) are refused by the checks before
// (first_link_below); a handle-relative form that also closes the window between a check and the
// use (NtCreateFile with a root directory handle and FILE_OPEN_REPARSE_POINT at each step) is yet
// to be written, with the same contract (platform/real_folders.h).
#include <windows.h>

#include <system_error>

#include "platform/file_copy.h"
#include "platform/file_sync.h"
#include "platform/files.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace

void copy_file_content(const fs::path& from, const fs::path& to, bool flush, std::error_code& ec) {
    ec = copy_file_replacing(from, to);
    if (!ec && flush) sync_file(to, ec);
}

void rename_below(const fs::path&, const fs::path& from, const fs::path& to,
                  std::error_code& ec) {
    ec = move_file_replacing(from, to);
}

void hard_link_below(const fs::path&, const fs::path& from, const fs::path& to,
                     std::error_code& ec) {
    ec.clear();
    fs::create_hard_link(from, to, ec);
}

bool remove_below(const fs::path&, const fs::path& path, std::error_code& ec) {
    ec.clear();
    return fs::remove(path, ec);
}

void remove_all_below(const fs::path&, const fs::path& path, std::error_code& ec) {
    // Not fs::remove_all: mingw's follows folder links and junctions, and loops on paths
    // longer than 260 characters.
    remove_tree(path, ec);
}

void create_folders_below(const fs::path&, const fs::path& folder, std::error_code& ec) {
    ec.clear();
    fs::create_directories(folder, ec);
}

void copy_file_below(const fs::path&, const fs::path& from, const fs::path& to, bool flush,
                     std::error_code& ec) {
    copy_file_content(from, to, flush, ec);
}

void sync_file_below(const fs::path&, const fs::path& file, std::error_code& ec) {
    sync_file(file, ec);
}

void sync_folder_below(const fs::path&, const fs::path& folder, std::error_code& ec) {
    sync_folder(folder, ec);
}

void add_execute_below(const fs::path&, const fs::path&, std::error_code& ec) { ec.clear(); }

void write_new_file_below(const fs::path&, const fs::path& file, std::string_view bytes,
                          std::error_code& ec) {
    write_new_file(file, bytes, ec);
}

FileBelow::~FileBelow() {
    std::error_code ignored;
    close(ignored);
}

bool FileBelow::open(const fs::path&, const fs::path& file, bool append, std::error_code& ec) {
    ec.clear();
    close(ec);
    const HANDLE handle =
        CreateFileW(file.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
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
