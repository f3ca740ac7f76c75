// Windows has no private tmpfs to mount: tests that need a small disk skip there.
#include "support/small_disk.h"

namespace emw::test {

std::unique_ptr<SmallDisk> SmallDisk::mount(std::uint64_t, std::string* why_not) {
    if (why_not != nullptr) *why_not = "no small private file system to mount on Windows";
    return nullptr;
}

SmallDisk::~SmallDisk() = default;
std::uint64_t SmallDisk::used_bytes() const { return 0; }
std::uint64_t SmallDisk::free_bytes() const { return 0; }
std::uint64_t SmallDisk::fill(const std::filesystem::path&) const { return 0; }

}  // namespace emw::test
