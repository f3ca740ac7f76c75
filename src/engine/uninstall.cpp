#include "engine/uninstall.h"

#include <algorithm>

#include "depot/file_util.h"
#include "engine/engine.h"
#include "engine/file_ops.h"
#include "engine/install_paths.h"
#include "platform/integration.h"
#include "platform/process.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

bool is_plain_folder(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::is_directory(status);
}

// A file or a folder with all its content; errors are ignored.
void delete_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::vector<fs::path> user_data_paths(const fs::path& root, const RemovalChoices& choices) {
    const fs::path game = root / "game";
    std::vector<fs::path> paths;
    if (choices.mods) paths.push_back(game / "mods");
    if (choices.data) paths.push_back(game / "data");
    if (choices.settings) {
        paths.push_back(game / "settings.ini");
        paths.push_back(game / "crashes");
        if (is_plain_folder(game)) {
            std::error_code ec;
            for (fs::directory_iterator it(game, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().extension() == ".log") paths.push_back(it->path());
            }
            if (ec) throw Error("Cannot list " + path_to_utf8(game) + ": " + ec.message());
        }
    }
    return paths;
}

void remove_installed_files(const fs::path& root, const InstallState& state, const LogLine& log) {
    for (const auto& [name, manifest] : state.packages) {
        const fs::path base = package_folder(root, manifest);
        for (const FileEntry& file : manifest.files) {
            const fs::path path = base / path_from_utf8(file.path);
            if (!path_is_strictly_inside(path, root)) continue;
            std::error_code ec;
            if (fs::remove(path, ec) && !ec && log) log("Removed " + display_path(path));
            prune_empty_folders(path.parent_path(), base, FileOps::real());
        }
        if (manifest.root != ".") prune_empty_folders(base, root, FileOps::real());
    }
}

std::vector<std::string> uninstall_files(const fs::path& root, const RemovalChoices& choices,
                                         const LogLine& log) {
    InstallState state;
    read_install_state(root, state);

    remove_installed_files(root, state, log);

    for (const fs::path& path : user_data_paths(root, choices)) {
        if (!exists_no_follow(path)) continue;
        delete_tree(path);
        if (log) log("Removed " + display_path(path));
    }

    std::vector<std::string> kept;
    for (const fs::path& path : user_data_paths(root, RemovalChoices{true, true, true})) {
        if (exists_no_follow(path)) kept.push_back(display_path(path));
    }

    if (uninstall_entry_owned_by(root)) {
        remove_shortcuts();
        delete_uninstall_entry();
    }

    delete_tree(state_dir(root));
    {
        std::error_code ec;
        const fs::path game = root / "game";
        if (is_plain_folder(game) && fs::is_empty(game, ec) && !ec) fs::remove(game, ec);
    }
    fs::path old = updater_executable(root);
    old += ".old";
    std::error_code ec;
    fs::remove(old, ec);

    const fs::path program = updater_executable(root);
    if (exists_no_follow(program) && same_file(program, own_executable_path())) {
        schedule_self_delete({program}, {root});
    } else {
        fs::remove(program, ec);
        fs::remove(root, ec);  // only when empty: kept user data leave it in place
    }
    return kept;
}

}  // namespace emw
