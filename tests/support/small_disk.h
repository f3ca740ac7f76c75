// A file system of its own for a test: a tmpfs of a chosen size, mounted in a mount namespace
// private to the test process (the programs it starts see it too; nothing outside does, and it
// goes away with the process even when the test dies). For disk-full tests, and for tests that
// kill programs by the hundred and need no flush to reach a real disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace emw::test {

class SmallDisk {
public:
    // Mounts a tmpfs of size bytes on a fresh folder. Returns null, with the reason in why_not,
    // where the test may not mount (no privilege for a mount namespace): such tests skip.
    static std::unique_ptr<SmallDisk> mount(std::uint64_t size, std::string* why_not);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Bytes in use and bytes still free, as the file system reports them (statvfs).
    std::uint64_t used_bytes() const;
    std::uint64_t free_bytes() const;

    // Fills the disk until no byte is left, appending to the file at path (on this disk); returns
    // how many bytes it wrote. Deleting the file gives them back.
    std::uint64_t fill(const std::filesystem::path& path) const;

private:
    explicit SmallDisk(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace emw::test
