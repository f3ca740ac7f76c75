/*
 * Compares paths as lists of components, on their text alone without resolving links, and builds
 * both containment tests and the upward folder walk on that one comparison. The walk uses the
 * case-sensitive test, so a folder whose path differs from stop_below even in letter case is left
 * alone.
 */
#include "engine/install_paths.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "depot/file_util.h"
#include "engine/file_ops.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Components of the lexically normal form, without the empty last one of a trailing separator.
std::vector<std::string> normal_components(const fs::path& path, bool fold_case) {
    std::vector<std::string> parts;
    for (const fs::path& part : path.lexically_normal()) {
        std::string text = path_to_utf8(part);
        parts.push_back(fold_case ? ascii_lower(text) : std::move(text));
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

bool strictly_inside(const fs::path& path, const fs::path& folder, bool fold_case) {
    const std::vector<std::string> inner = normal_components(path, fold_case);
    const std::vector<std::string> outer = normal_components(folder, fold_case);
    // Comparing the sizes first keeps std::equal within inner and rules out equal paths. Whole
    // components must match: /app2/x is not inside /app, while /app/x/../y is, because it
    // normalizes to /app/y.
    return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

bool path_is_inside(const fs::path& path, const fs::path& folder) {
    return strictly_inside(path, folder, true);
}

bool path_is_strictly_inside(const fs::path& path, const fs::path& folder) {
    return strictly_inside(path, folder, false);
}

void prune_empty_folders(fs::path folder, const fs::path& stop_below, FileOps& ops) {
    while (path_is_strictly_inside(folder, stop_below)) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(folder, ec);
        // Tested before ec, because a missing path can set ec as well and would then end the walk
        // instead of moving up.
        if (status.type() == fs::file_type::not_found) {
            // Pruned already (an earlier run that was interrupted): go on with its parent.
            folder = folder.parent_path();
            continue;
        }
        if (ec || !fs::is_directory(status)) return;
        const bool empty = fs::is_empty(folder, ec);
        if (ec || !empty || !ops.remove(folder, ec) || ec) return;
        folder = folder.parent_path();
    }
}

}  // namespace emw
