// Copying a file's content, with the system's own reason when it fails.
//
// The standard library's copy reports a copy that stopped short (a disk that ran out of room in
// the middle of it) as a read or write error; the user must read a full disk as a full disk.
//
// These functions keep no state and may run on any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace emw {

// Copies the content of from into to (created, or truncated when it exists) and gives to the
// permission bits of from. With flush, to's data is flushed to the disk before the return (as
// sync_file does). Reports the first failure through ec (cleared on success) with the code the
// system gave: a disk that runs out of room, at the first byte or in the middle, is
// no_space_on_device. A copy that failed may leave a partial to behind.
void copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool flush, std::error_code& ec);

}  // namespace emw
