// validate_install_folder: whether a folder chosen for a new install may be used.
#include <system_error>

#include "engine/engine.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

bool has_entry(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// Reads only; creates nothing and reports every problem through the returned text.
std::string validate_install_folder(const fs::path& folder) {
    // A full path: on Windows a drive letter with ':' and a separator, or a root name such as a
    // UNC share; on Linux a path from '/'.
    if (folder.empty() || !folder.is_absolute()) return "Choose a full folder path.";

    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) return "";  // the install creates it
    if (!fs::is_directory(status)) return "That path is a file, not a folder.";

    const fs::directory_iterator first(folder, ec);
    if (!ec && first == fs::directory_iterator()) return "";

    std::error_code state_ec;
    if (fs::is_regular_file(fs::status(folder / ".emwupdate" / "state.json", state_ec))) return "";
    if (has_entry(folder / "EMWUpdate.exe") || has_entry(folder / "game")) return "";
    return "That folder is not empty. Pick an empty folder or a new one.";
}

}  // namespace emw
