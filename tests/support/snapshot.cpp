/*
 * Walks a folder tree into a map of names and contents that tests can compare directly. A missing
 * folder and an empty one both give an empty map.
 */
#include "support/snapshot.h"

#include <system_error>

#include "support/temp_dir.h"

namespace emw::test {

namespace fs = std::filesystem;

namespace {

// UTF-8 with '/' on every system.
std::string relative_name(const fs::path& path, const fs::path& dir) {
    // Works on the text alone: /t/a/b/c.txt relative to /t/a gives b/c.txt, and no link is
    // resolved.
    const std::u8string text = path.lexically_relative(dir).generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

Snapshot snapshot_tree(const fs::path& dir, SnapshotOf what) {
    Snapshot tree;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return tree;
    const bool installed_only = what == SnapshotOf::InstalledFiles;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        // The entry's own status, so a link to a folder does not count as a folder here.
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) {
            if (!installed_only) {
                tree[relative_name(it->path(), dir)] = "<folder>";
            } else if (it->path().filename() == ".emwupdate") {
                // Applies at any depth; the walk passes over everything inside that folder.
                it.disable_recursion_pending();
            }
            continue;
        }
        tree[relative_name(it->path(), dir)] =
            fs::is_regular_file(status) ? read_text(it->path()) : std::string("<not a file>");
    }
    return tree;
}

}  // namespace emw::test
