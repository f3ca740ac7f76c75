// validate_install_folder: whether a folder chosen for a new install may be used.
#include <array>
#include <string_view>
#include <system_error>

#include "depot/file_util.h"
#include "engine/engine.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

bool has_entry(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Of that type and not a link (the library's symlink_status does not see every kind of link:
// mingw's sees none, so the system is asked).
bool is_plain(const fs::path& path, fs::file_type type) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == type && !is_link(path);
}

// A fresh install that was stopped before it placed the program or any game file: the folder
// holds nothing but our state folder, with the lock every install run creates first (or a
// journal), and our program copies under their temporary or retired names.
bool holds_only_an_interrupted_install(const fs::path& folder) {
    const fs::path state = folder / ".emwupdate";
    if (!is_plain(state, fs::file_type::directory)) return false;
    if (!is_plain(state / "lock", fs::file_type::regular) &&
        !is_plain(state / "journal.json", fs::file_type::regular)) {
        return false;
    }
    static constexpr std::array<std::string_view, 3> kOurs = {".emwupdate", "EMWUpdate.exe.new",
                                                              "EMWUpdate.exe.old"};
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        bool ours = false;
        for (std::string_view known : kOurs) ours = ours || name == known;
        if (!ours) return false;
    }
    return !ec;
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
    if (holds_only_an_interrupted_install(folder)) return "";
    return "That folder is not empty. Pick an empty folder or a new one.";
}

}  // namespace emw
