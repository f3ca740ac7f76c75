// Path rules shared by apply, the recovery of an interrupted update and uninstall: whether a
// path lies inside a folder, and the one folder pruner.
#pragma once

#include <filesystem>

namespace emw {

class FileOps;

// True when path lies strictly inside folder, comparing the lexically normal forms component by
// component with ASCII letters lower-cased (errs towards "inside" on case-insensitive systems).
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The same with exact (case-sensitive) components: what may be deleted or pruned.
bool path_is_strictly_inside(const std::filesystem::path& path,
                             const std::filesystem::path& folder);

// Deletes folder and then its parents while each is a plain (not linked), empty folder strictly
// inside stop_below; stops at the first that is not. Folders that do not exist are passed over
// (a walk that was interrupted goes on where it stopped). Never deletes stop_below itself.
// Errors end the walk quietly. Deletions go through ops.
void prune_empty_folders(std::filesystem::path folder, const std::filesystem::path& stop_below,
                         FileOps& ops);

}  // namespace emw
