// What emw-depot needs of the operating system: files read and written through raw handles with
// checked results, flushing to disk, random bytes for keys and wiping secrets. posix/ and win32/
// implement it; the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace emw::depot_tool {

// One open file, closed when the object goes. Not copyable, movable.
class ToolFile {
public:
    // For reading; with no_follow a symbolic link (or other reparse point) is refused.
    static ToolFile open_read(const std::filesystem::path& path, bool no_follow);
    // For writing, created or truncated (mode 0644 where modes exist).
    static ToolFile create(const std::filesystem::path& path);
    // For writing, created only when nothing is at path (never following a link). Private files
    // get mode 0600 exactly (the umask cannot widen or narrow it); others 0644. On failure
    // `exists` tells whether something was already there and `error` holds the system's text.
    static ToolFile create_new(const std::filesystem::path& path, bool private_file, bool& exists,
                               std::string& error);

    ToolFile() = default;
    ToolFile(ToolFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    ToolFile& operator=(ToolFile&& other) noexcept;
    ToolFile(const ToolFile&) = delete;
    ToolFile& operator=(const ToolFile&) = delete;
    ~ToolFile();

    bool valid() const { return handle_ != kNone; }
    // Tells the system the file will be read once from start to end (a hint; may do nothing).
    void advise_sequential();
    // Up to size bytes: the count, 0 at the end, -1 on an error.
    std::int64_t read_some(void* buffer, std::size_t size);
    // Fills buffer until size bytes or the end: the count, or -1 on an error.
    std::int64_t read_full(void* buffer, std::size_t size);
    // All of it, or false.
    bool write_all(const void* data, std::size_t size);
    // Forces the file's data to the disk.
    bool sync();
    // Closes, reporting errors that only the close reveals (delayed writes).
    bool close_checked();

private:
    static constexpr std::intptr_t kNone = -1;
    explicit ToolFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kNone;
};

// Forces a written file's data to the disk; false when it cannot.
bool sync_file(const std::filesystem::path& path);

// Flushes everything written so far to the file system that holds folder, where the system can
// do that without special rights (Linux: syncfs); elsewhere each file is flushed on its own.
void sync_file_system(const std::filesystem::path& folder);

// size random bytes from the system's cryptographic source; false with the system's text in
// error when it fails.
bool random_bytes(std::uint8_t* out, std::size_t size, std::string& error);

// Overwrites a secret in a way the compiler may not drop.
void wipe(void* data, std::size_t size);

// True when the file's permission bits let the group or others read it (always false where
// access is ruled by lists rather than bits).
bool readable_by_others(const std::filesystem::path& path);

}  // namespace emw::depot_tool
