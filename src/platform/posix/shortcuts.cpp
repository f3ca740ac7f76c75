// Linux shortcuts: freedesktop desktop entries in the user's applications menu folder and on
// the desktop; the default install folder under the home folder.
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/desktop_entry.h"
#include "platform/integration.h"
#include "platform/posix/posix_support.h"
#include "platform/process.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// The file name also supplies the visible title, since create_shortcut takes the entry's name from
// the stem. Creating, removing and fixing all look for exactly these names, so after a rename here
// remove_shortcuts would no longer find files made under the old one.
constexpr const char* kMainShortcut = "Emberwake.desktop";
constexpr const char* kDevkitShortcut = "Emberwake Devkit.desktop";
constexpr const char* kMenuFolder = "Emberwake";
constexpr const char* kMainDescription = "Emberwake launcher: play, news and settings";
constexpr const char* kDevkitDescription = "Emberwake modding devkit";

// A desktop entry file is small; anything larger is not one of ours.
constexpr std::uintmax_t kMaxShortcutBytes = 64 * 1024;

// An unset, empty or relative value gives an empty path, so callers go on to their next source:
// HOME=games counts as no HOME.
fs::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return fs::path(value);
}

// Both entries start the same program; the devkit one differs by its argument and icon index 1. If
// the first cannot be saved, the exception leaves the second uncreated.
void create_pair(const fs::path& folder, const fs::path& root) {
    const fs::path program = updater_executable(root);
    create_shortcut(folder / kMainShortcut, program, "", root, program, 0, kMainDescription);
    create_shortcut(folder / kDevkitShortcut, program, "--devkit", root, program, 1,
                    kDevkitDescription);
}

// The launcher a shortcut starts and its arguments; false when it is not a readable entry.
bool read_shortcut(const fs::path& file, std::vector<std::string>& exec) {
    std::error_code ec;
    // The status is taken without following links, so a link at this name is refused even when it
    // leads to a regular file.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
    // The size is checked before reading so that a huge file is never loaded; exactly 65536 bytes
    // still passes.
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxShortcutBytes) return false;
    std::string text;
    try {
        text = read_file_text(file);
    } catch (const Error&) {
        return false;
    }
    const auto value = desktop_entry_value(text, "Exec");
    if (!value) return false;
    exec = parse_desktop_exec(*value);
    // Success promises at least one item, which fix_legacy_shortcuts relies on when it takes
    // exec.front().
    return !exec.empty();
}

// The comparison of spelling comes first and needs no file on disk. Otherwise the file system
// decides, so a path through a link matches too; an error there, such as a missing file, counts as
// different.
bool same_program(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

}  // namespace

namespace posix {

// HOME wins over the user database. The database record may be overwritten by a later lookup, so
// its folder is copied into a path at once. An empty result means no absolute home is known.
fs::path home_folder() {
    fs::path home = absolute_env("HOME");
    if (!home.empty()) return home;
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return fs::path(entry->pw_dir);
    return {};
}

fs::path xdg_data_home() {
    fs::path data = absolute_env("XDG_DATA_HOME");
    if (!data.empty()) return data;
    const fs::path home = home_folder();
    // The empty case is kept apart because joining onto an empty path would give the relative
    // .local/share.
    return home.empty() ? fs::path() : home / ".local" / "share";
}

}  // namespace posix

// Without a home the current folder is the base; if that cannot be had either, the result is the
// relative Games/Emberwake.
fs::path default_install_root() {
    fs::path home = posix::home_folder();
    if (home.empty()) {
        std::error_code ec;
        home = fs::current_path(ec);
    }
    return home / "Games" / "Emberwake";
}

// An override of 1 to 1023 bytes comes before everything else: /tmp/t gives /tmp/t/Programs or
// /tmp/t/Desktop. An empty or longer one is ignored. Callers must test for an empty result, which
// means there is no such folder.
fs::path shortcut_folder(ShortcutFolder which) {
    const char* override_dir = std::getenv("EMWUPDATE_SHORTCUT_DIR");
    if (override_dir) {
        const std::size_t length = std::strlen(override_dir);
        if (length >= 1 && length <= 1023) {
            return fs::path(override_dir) / (which == ShortcutFolder::Programs ? "Programs" : "Desktop");
        }
    }
    if (which == ShortcutFolder::Programs) {
        const fs::path data = posix::xdg_data_home();
        return data.empty() ? fs::path() : data / "applications";
    }
    fs::path desktop = absolute_env("XDG_DESKTOP_DIR");
    if (!desktop.empty()) return desktop;
    const fs::path home = posix::home_folder();
    return home.empty() ? fs::path() : home / "Desktop";
}

void create_shortcut(const fs::path& file, const fs::path& target, const std::string& arguments,
                     const fs::path& working_folder, const fs::path& icon_file, int icon_index,
                     const std::string& description) {
    DesktopEntry entry;
    entry.name = path_to_utf8(file.stem());
    entry.comment = description;
    entry.exec.push_back(path_to_utf8(target));
    // Each argument becomes an item of its own after the program: an empty string adds none,
    // --devkit adds one.
    for (std::string& arg : split_arguments(arguments)) entry.exec.push_back(std::move(arg));
    entry.path = path_to_utf8(working_folder);
    entry.icon = path_to_utf8(icon_file);
    entry.icon_index = icon_index;

    // Built up front so that a failure to make the folder and a failure to write the file report
    // the same message.
    const Error failure("Cannot save shortcut " + path_to_utf8(file));
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw failure;
    try {
        write_file_atomic(file, desktop_entry_text(entry));
    } catch (const Error&) {
        throw failure;
    }
    // Desktops launch an entry on the desktop only when it is marked executable.
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}

// Old entries go first, in both places whatever the choices, so that a choice now switched off
// loses its shortcut. A failure while creating is thrown to the caller with the old ones already
// gone.
void create_shortcuts(const fs::path& root, const ShortcutChoices& choices) {
    remove_shortcuts();
    // Without a folder to put them in (no home folder) there is nothing to create.
    if (choices.start_menu_shortcuts) {
        const fs::path programs = shortcut_folder(ShortcutFolder::Programs);
        if (!programs.empty()) create_pair(programs / kMenuFolder, root);
    }
    if (choices.desktop_shortcuts) {
        const fs::path desktop = shortcut_folder(ShortcutFolder::Desktop);
        if (!desktop.empty()) create_pair(desktop, root);
    }
}

// Every step ignores its error, so a missing file or a failed removal does not stop the ones after
// it.
void remove_shortcuts() {
    std::error_code ec;
    const fs::path programs = shortcut_folder(ShortcutFolder::Programs);
    if (!programs.empty()) {
        const fs::path menu = programs / kMenuFolder;
        fs::remove(menu / kMainShortcut, ec);
        fs::remove(menu / kDevkitShortcut, ec);
        // A link at this name is left alone, because fs::remove would delete the link itself. A
        // folder that still holds other entries makes the removal fail and stays.
        if (fs::is_directory(fs::symlink_status(menu, ec))) fs::remove(menu, ec);  // when empty
    }
    const fs::path desktop = shortcut_folder(ShortcutFolder::Desktop);
    if (!desktop.empty()) {
        fs::remove(desktop / kMainShortcut, ec);
        fs::remove(desktop / kDevkitShortcut, ec);
    }
}

// Rewrites main shortcuts that carry --play into the plain form create_pair makes, and returns how
// many were saved. Devkit shortcuts are not looked at. A second run finds no --play in the
// rewritten files and leaves them.
int fix_legacy_shortcuts(const fs::path& root) {
    const fs::path program = updater_executable(root);
    std::vector<fs::path> candidates;
    const fs::path programs = shortcut_folder(ShortcutFolder::Programs);
    if (!programs.empty()) candidates.push_back(programs / kMenuFolder / kMainShortcut);
    const fs::path desktop = shortcut_folder(ShortcutFolder::Desktop);
    if (!desktop.empty()) candidates.push_back(desktop / kMainShortcut);

    int rewritten = 0;
    for (const fs::path& file : candidates) {
        std::vector<std::string> exec;
        if (!read_shortcut(file, exec)) continue;
        // A shortcut that starts some other program, such as another install's updater, is not
        // touched.
        if (!same_program(path_from_utf8(exec.front()), program)) continue;
        bool play = false;
        // Item 0 is the program, so a folder with --play in its name does not count. The search is
        // for a substring: --play=1 matches as well.
        for (std::size_t i = 1; i < exec.size() && !play; ++i) {
            play = exec[i].find("--play") != std::string::npos;
        }
        if (!play) continue;
        try {
            create_shortcut(file, program, "", root, program, 0, kMainDescription);
            ++rewritten;
        } catch (const Error&) {
            // That one stays as it was; the others are still looked at.
        }
    }
    return rewritten;
}

}  // namespace emw
