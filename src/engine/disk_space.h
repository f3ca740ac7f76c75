// The disk space an update needs on the install's volume, known after planning and before
// anything is downloaded, and the refusal when it does not fit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/engine.h"

namespace emw {

// What the file system takes for a file of size bytes: whole 4 KiB blocks.
std::uint64_t allocated_bytes(std::uint64_t size);

// The most a plan adds to its volume at any moment of download and apply:
//  - every object still to download, inflated (objects in `staged` are there already), plus the
//    compressed download of as many objects as there are download workers, the largest ones,
//    which exist next to their inflated copies until each is verified;
//  - a copy of each file whose object a later file of the plan also uses (the last file takes
//    the object itself, so one object used by one file costs nothing more);
//  - the new state file and the journal of the swap.
// The previous files cost nothing: they keep their place on the volume (a second name or a
// rename) until the commit, when they are deleted. 0 when no package changes.
std::uint64_t disk_space_needed(const Plan& plan, const std::unordered_set<std::string>& staged,
                                int workers);

// Bytes this user may still write on the volume that holds path (or its nearest existing
// parent, for a folder not created yet); nothing when the system cannot tell.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// Throws Error "Not enough disk space on <root>: the update needs <needed>, <free> are free."
// (format_bytes) when the volume of root has less than needed bytes free. Does nothing when
// needed is 0 or the free space cannot be had.
void require_disk_space(const std::filesystem::path& root, std::uint64_t needed);

}  // namespace emw
