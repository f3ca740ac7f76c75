// Removing an install: the installed files, the user's data by choice, and the program's traces.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "depot/install_state.h"

namespace emw {

// Which user data an uninstall also deletes.
struct RemovalChoices {
    bool mods = false;
    bool data = false;
    bool settings = false;
};

using LogLine = std::function<void(const std::string&)>;

// User data inside root/game for the chosen kinds, in order: mods; data; settings.ini, crashes and
// every "*.log" directly in game (only when game is a plain folder). The paths need not exist.
std::vector<std::filesystem::path> user_data_paths(const std::filesystem::path& root,
                                                   const RemovalChoices& choices);

// Deletes every file the recorded manifests list (only inside root), logging "Removed <path>" for
// each file actually deleted, and prunes the folders that became empty. A file behind a link (a
// folder on its way from root is one) is left alone, with one line "Not following the link
// <path>; ..." per link.
void remove_installed_files(const std::filesystem::path& root, const InstallState& state,
                            const LogLine& log);

// The whole uninstall; returns the user data that still exists (UTF-8 paths; a link on the way to
// user data stands for it). Links are never entered: a user-data name that is a link is removed
// as a link, and with every kind of user data chosen a link at root/game is removed as well.
// Throws when the state folder holds a link (refuse_links_in_state_folder), the install state
// cannot be read or a folder cannot be listed; other deletion errors are ignored.
// The caller has checked that root is installed, that no other copy works on it and that its
// game and devkit are not running.
std::vector<std::string> uninstall_files(const std::filesystem::path& root,
                                         const RemovalChoices& choices, const LogLine& log);

}  // namespace emw
