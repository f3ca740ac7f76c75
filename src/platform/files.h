// File access that depends on the system: reading without standing in another program's way,
// and the single replacing move under move_replace.
//
// None of these keeps state between calls; they may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace emw {

// A file opened for reading that never blocks other programs: while it is open they may read,
// write, rename, replace or delete it (on Windows the file is opened with read, write and delete
// sharing; elsewhere open files never block those). A folder does not open. Not copyable; the
// file is closed when the object goes.
class SharedReadFile {
public:
    explicit SharedReadFile(const std::filesystem::path& path);
    ~SharedReadFile();
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;

    bool is_open() const { return handle_ != kNone; }
    // The size in bytes, or -1 when the system cannot tell.
    std::int64_t size() const;
    // Reads up to count bytes: the number read, 0 at the end of the file, -1 on an error.
    std::int64_t read(void* buffer, std::size_t count);

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// One attempt to move from onto to, replacing to when it exists; across volumes the file is
// copied and the source deleted. Returns the system's error (its message() is the system's text
// for it), or an empty code on success.
std::error_code move_file_replacing(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Copies from onto to, replacing to when it exists. Returns the system's error, or an empty code.
std::error_code copy_file_replacing(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// How many names (hard links) the file at path has, the name at path itself not followed when it
// is a link. Reads only; reports a failure through ec (cleared on success) and then returns 0.
std::uintmax_t file_link_count(const std::filesystem::path& path, std::error_code& ec);

// A path from UTF-8 text, never failing: where paths are bytes (Linux) the bytes are kept as
// they are; where they are UTF-16 (Windows) invalid bytes become U+FFFD.
std::filesystem::path utf8_to_path(std::string_view text);

}  // namespace emw
