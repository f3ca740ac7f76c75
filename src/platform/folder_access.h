// What the current user may do with a folder, and which folders belong to the operating system.
// Used to refuse an install folder before anything is written.
//
// Both functions only read; they keep no state and may run on any thread.
#pragma once

#include <filesystem>

namespace emw {

// True when the current user may create files and folders in `folder`. False when it is not a
// folder, the user lacks the right, or the volume is read-only. When the system cannot tell (the
// folder's permissions cannot be read), true: the install then reports its own error.
bool folder_writable(const std::filesystem::path& folder);

// True when `path` (absolute) is the root of a volume or lies in one of the operating system's
// own folders (on Linux /usr, /etc, /bin, ...; on Windows the Windows folder, the Program Files
// folders and ProgramData), compared on the lexically normal form and, for the part that exists,
// with links resolved.
bool is_system_folder(const std::filesystem::path& path);

}  // namespace emw
