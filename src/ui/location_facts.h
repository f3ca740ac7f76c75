// What the install location screen reads from the disk: whether the typed folder may take the
// install (and why not), whether the game is already installed there, the free space on its
// volume, and what a folder picked in the folder dialog is.
//
// Each call reads the file system (status, a folder listing, the volume's free space) and
// creates nothing; none keeps state, so they may run on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ui/screen_logic.h"

namespace emw::app {

// Messages of the window's own folder rules, beyond those every install applies.
inline constexpr const char* kSystemFolderMessage =
    "That folder belongs to the system. Pick a folder of your own.";
inline constexpr const char* kProgramFolderMessage =
    "That folder holds this installer. Pick a folder outside it.";
inline constexpr const char* kNotWritableMessage =
    "You cannot write to that folder. Pick a folder of your own.";
inline constexpr const char* kPartIsFileMessage = "Part of that path is a file, not a folder.";

// Why `folder` cannot take a new install, or "" when it can. First the rules every install
// applies (a full path; not a file; empty, new, or already an install of ours), then the
// wizard's own: not the system's root or one of its folders; not the folder the running program
// is in (`program_folder`; empty: not checked) nor inside it, unless an install is already
// there; and the folder, or for a new one the nearest existing folder above it, must be a folder
// the user may write to.
std::string install_folder_message(const std::filesystem::path& folder,
                                   const std::filesystem::path& program_folder);

// The nearest existing folder of a path (the path itself when it exists).
std::filesystem::path nearest_existing_on_disk(const std::filesystem::path& path);

// Everything the location screen shows below the path field, for the typed UTF-8 text.
LocationFacts read_location_facts(std::string_view typed,
                                  const std::filesystem::path& program_folder);

// The location screen's copy of read_location_facts, read again when the text changes and at
// most once a second otherwise (the folder may change on disk while the screen is open).
struct LocationProbe {
    std::string typed;   // the text the facts belong to
    float read_at = -1;  // window time of the last read; negative: never
    LocationFacts facts;
    static constexpr float kRefreshSeconds = 1.0f;

    // Whether the facts must be read again for `text` at window time `now`.
    bool stale(std::string_view text, float now) const {
        return read_at < 0 || text != typed || now - read_at >= kRefreshSeconds || now < read_at;
    }
};

// What a folder picked in the folder dialog is.
ChosenFolderKind chosen_folder_kind(const std::filesystem::path& chosen);

}  // namespace emw::app
