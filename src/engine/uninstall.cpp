#include "engine/uninstall.h"

#include <algorithm>

#include "depot/file_util.h"
#include "engine/engine.h"
#include "engine/file_ops.h"
#include "engine/install_paths.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// A folder that is not a link. The library's symlink_status does not see every kind of link
// (mingw's sees none), so the system is asked.
bool is_plain_folder(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::is_directory(status) && !is_link(path);
}

// A file, a link or a folder with all its content, never entering a link; errors are ignored.
void delete_tree(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    remove_all_below(root, path, ec);
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Tells once per link that what lies behind it is left alone.
class LinksPassedOver {
public:
    explicit LinksPassedOver(const LogLine& log) : log_(log) {}

    // True (after telling) when a folder on the way from root to path is a link.
    bool behind_link(const fs::path& root, const fs::path& path) {
        const fs::path link = first_link_below(root, path, false);
        if (link.empty()) return false;
        if (std::find(told_.begin(), told_.end(), link) == told_.end()) {
            told_.push_back(link);
            if (log_) log_("Not following the link " + display_path(link) + "; what it leads to is left as it is");
        }
        return true;
    }

private:
    const LogLine& log_;
    std::vector<fs::path> told_;
};

void add_once(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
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
    LinksPassedOver links(log);
    for (const auto& [name, manifest] : state.packages) {
        const fs::path base = package_folder(root, manifest);
        for (const FileEntry& file : manifest.files) {
            const fs::path path = base / path_from_utf8(file.path);
            if (!path_is_strictly_inside(path, root) || links.behind_link(root, path)) continue;
            std::error_code ec;
            if (remove_below(root, path, ec) && !ec && log) log("Removed " + display_path(path));
            prune_empty_folders(path.parent_path(), base, FileOps::real());
        }
        if (manifest.root != ".") prune_empty_folders(base, root, FileOps::real());
    }
}

std::vector<std::string> uninstall_files(const fs::path& root, const RemovalChoices& choices,
                                         const LogLine& log) {
    // Every deletion below the root goes through no link on the way, even one put there after
    // the checks.
    const ConfinedRoot confined(root);
    refuse_links_in_state_folder(root);
    InstallState state;
    read_install_state(root, state);

    remove_installed_files(root, state, log);

    // A link at a user-data name is removed as a link; one on the way to it is not entered.
    LinksPassedOver links(log);
    for (const fs::path& path : user_data_paths(root, choices)) {
        if (links.behind_link(root, path) || !exists_no_follow(path)) continue;
        delete_tree(root, path);
        if (log) log("Removed " + display_path(path));
    }
    const fs::path game = root / "game";
    const bool purge = choices.mods && choices.data && choices.settings;
    if (purge && is_link(game)) {
        std::error_code ec;
        if (remove_below(root, game, ec) && log) log("Removed " + display_path(game));
    }

    std::vector<std::string> kept;
    for (const fs::path& path : user_data_paths(root, RemovalChoices{true, true, true})) {
        const fs::path link = first_link_below(root, path, false);
        if (!link.empty()) {
            add_once(kept, display_path(link));
        } else if (exists_no_follow(path)) {
            add_once(kept, display_path(path));
        }
    }

    if (uninstall_entry_owned_by(root)) {
        remove_shortcuts();
        delete_uninstall_entry();
    }

    delete_tree(root, state_dir(root));
    {
        std::error_code ec;
        if (is_plain_folder(game) && fs::is_empty(game, ec) && !ec) remove_below(root, game, ec);
    }
    fs::path old = updater_executable(root);
    old += ".old";
    std::error_code ec;
    remove_below(root, old, ec);

    const fs::path program = updater_executable(root);
    if (exists_no_follow(program) && same_file(program, own_executable_path())) {
        schedule_self_delete({program}, {root});
    } else {
        remove_below(root, program, ec);
        fs::remove(root, ec);  // only when empty: kept user data leave it in place
    }
    return kept;
}

}  // namespace emw
