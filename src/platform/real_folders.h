// Links inside an install: the program writes, moves and deletes only below folders that are
// real folders of the install, never through a symbolic link (or, on Windows, a junction or
// another reparse point) that could lead out of it.
//
// These functions keep no state and may run on any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace emw {

// The first link on the way from root down to path: each folder below root is looked at in turn
// relative to the one above it, as the file system sees it and without following links (root
// itself is taken as it is). With with_last, path's own last part is looked at as well. Returns
// the link's path (root joined with the parts down to it), or an empty path when there is no
// link: the walk ends at the first part that does not exist or is not a folder, and a path that
// does not lie below root (lexically) has nothing to look at.
std::filesystem::path first_link_below(const std::filesystem::path& root,
                                       const std::filesystem::path& path, bool with_last);

// True when path itself is a link (not followed); false when it is anything else or missing.
bool is_link(const std::filesystem::path& path);

// Removes path and everything below it. A link, at path or anywhere below it, is removed as a
// link and never followed, so nothing outside the tree goes. Whatever cannot be removed is left
// and the walk goes on with the rest; ec then holds the first failure (cleared when everything
// went or nothing was there). Paths of any length.
void remove_tree(const std::filesystem::path& path, std::error_code& ec);

// Creates file, which must not exist yet, and writes bytes into it (not flushed to the disk).
// Anything already at its name, a link included, makes it fail without being followed or
// changed. Reports failures through ec (cleared on success); a file that was created but could
// not be written in full stays.
void write_new_file(const std::filesystem::path& file, std::string_view bytes,
                    std::error_code& ec);

}  // namespace emw
