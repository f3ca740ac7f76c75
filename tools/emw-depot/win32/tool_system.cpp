/*
 * Implements the depot tool's file, random-number and memory-wiping functions on the Windows API.
 * A ToolFile owns one handle, kept as an integer: the open and create functions return an object
 * holding it, or an empty one on failure, and moving passes it on. Reads and writes go through
 * loops that cut large requests into pieces a DWORD can count. A caller that must know its data
 * was written calls write_all, then sync, then close_checked, since the destructor closes without
 * reporting errors. Operations with no counterpart here do nothing or return a fixed answer.
 */
#include "tool_system.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>

namespace emw::depot_tool {

namespace fs = std::filesystem;

namespace {

HANDLE raw(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The system allocates the message buffer, so it is released with LocalFree. Inserts are ignored
// because no arguments are passed for placeholders such as %1. The line end that system messages
// carry is trimmed, and a code without a message becomes, for example, "error 5".
std::string system_text(DWORD code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer ? std::string(buffer, length) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

ToolFile& ToolFile::operator=(ToolFile&& other) noexcept {
    // Without this test a self-move would close the handle and then keep its stale value.
    if (this != &other) {
        if (valid()) CloseHandle(raw(handle_));
        handle_ = other.handle_;
        // Leaves the source empty, so its destructor does not close the handle now owned here.
        other.handle_ = kNone;
    }
    return *this;
}

ToolFile::~ToolFile() {
    if (valid()) CloseHandle(raw(handle_));
}

ToolFile ToolFile::open_read(const fs::path& path, bool no_follow) {
    // With no_follow the flag opens a link itself instead of its target; the attributes read from
    // the open handle then show whether it was one, and it is refused. Asking the handle rather
    // than the path means the answer concerns the very file that was opened.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ToolFile();
    if (no_follow) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(handle);
            return ToolFile();
        }
    }
    return ToolFile(reinterpret_cast<std::intptr_t>(handle));
}

// CREATE_ALWAYS empties a file that already exists; create_new is the variant that refuses one.
// Others may read the file while it is open, but not write to it.
ToolFile ToolFile::create(const fs::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? ToolFile()
                                          : ToolFile(reinterpret_cast<std::intptr_t>(handle));
}

// The unnamed flag has no effect here. exists and error are set only on failure, so the caller
// must give them their starting values.
ToolFile ToolFile::create_new(const fs::path& path, bool, bool& exists, std::string& error) {
    // A new file in the user's own folders gets the folder's inherited access list, which keeps
    // other users out of a profile; there are no mode bits to set.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = system_text(code);
        return ToolFile();
    }
    return ToolFile(reinterpret_cast<std::intptr_t>(handle));
}

void ToolFile::advise_sequential() {}

std::int64_t ToolFile::read_some(void* buffer, std::size_t size) {
    DWORD got = 0;
    // The cap of 1 GiB keeps the cast from losing bits: a 4 GiB request would otherwise become 0,
    // and read_full would take the empty read for the end of the file.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(raw(handle_), buffer, wanted, &got, nullptr)) return -1;
    return got;
}

// A result smaller than size means the file ended early; -1 means a read failed, even if earlier
// rounds had delivered data.
std::int64_t ToolFile::read_full(void* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const std::int64_t got = read_some(static_cast<char*>(buffer) + total, size - total);
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(total);
}

bool ToolFile::write_all(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        // A successful call that wrote nothing counts as failure, or the loop would never end.
        if (!WriteFile(raw(handle_), bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

bool ToolFile::sync() { return valid() && FlushFileBuffers(raw(handle_)); }

bool ToolFile::close_checked() {
    if (!valid()) return false;
    const HANDLE handle = raw(handle_);
    // Cleared before closing, so the destructor does not close the handle again even when
    // CloseHandle fails. A second call returns false.
    handle_ = kNone;
    return CloseHandle(handle) != 0;
}

// OPEN_EXISTING makes a missing file a failure instead of creating it.
bool sync_file(const fs::path& path) {
    // FlushFileBuffers needs a handle that may write.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return ok;
}

void sync_file_system(const fs::path&) {
    // Flushing a whole volume needs administrator rights on Windows.
}

bool random_bytes(std::uint8_t* out, std::size_t size, std::string& error) {
    // A null algorithm handle is accepted only together with the system-preferred flag. Status 0
    // is success.
    const NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        error = "BCryptGenRandom failed (status " + std::to_string(static_cast<long>(status)) + ")";
        return false;
    }
    return true;
}

// Unlike a plain memset, SecureZeroMemory is not optimised away when the memory is not read again.
void wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

// Answers no without looking at the path; access lists are not examined.
bool readable_by_others(const fs::path&) { return false; }

}  // namespace emw::depot_tool
