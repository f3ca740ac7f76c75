// Exclusive lock files: a file that only one process at a time can hold open as its lock.
#pragma once

#include <cstdint>
#include <filesystem>

namespace emw {

// Opens (creating when absent) and exclusively locks file; a link at its name is not followed.
// Returns a handle, or -1 when another process holds it or the file cannot be opened. The lock ends when the handle is closed or the
// process ends.
std::intptr_t lock_file_exclusive(const std::filesystem::path& file);

// Releases and closes a handle from lock_file_exclusive; -1 is ignored.
void unlock_file(std::intptr_t handle);

}  // namespace emw
