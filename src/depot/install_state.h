// The install state file ".emwupdate/state.json": what an install holds and which channel index
// sequences it has accepted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "depot/manifest.h"

namespace emw {

struct InstallState {
    std::int32_t schema = 1;
    std::string channel = "stable";
    std::string platform;
    std::map<std::string, std::uint64_t> sequences;     // channel -> highest accepted sequence
    std::map<std::string, Manifest> packages;           // package -> manifest as installed
    std::map<std::string, std::string> manifestSha256;  // package -> manifest file hash
    std::string installedAt;
    std::string updatedAt;
    std::string notesTitle;
    std::string notesUrl;
    bool startMenu = true;
    bool desktop = false;

    bool operator==(const InstallState&) const = default;
};

// <root>/.emwupdate and <root>/.emwupdate/state.json.
std::filesystem::path state_dir(const std::filesystem::path& root);
std::filesystem::path state_file(const std::filesystem::path& root);

// state.json exists as a regular file.
bool install_state_exists(const std::filesystem::path& root);

// False when state.json is not a regular file (out untouched); true after a successful read.
// Throws Error "The install state file is damaged (<why>). Use Verify / Repair." (or the file
// reading texts); out is left as it was on any failure.
bool read_install_state(const std::filesystem::path& root, InstallState& out);

// The accepted sequences that a state.json which cannot be read as a whole still shows, so that
// the memory behind the rollback rule survives damage elsewhere in the file. From a file that is
// valid JSON: its "sequences" member by the reading rule. From one that is not: every object that
// follows a "sequences" member name in the text, read member by member as far as it is intact,
// keeping the highest sequence of each channel. Empty when there is no file or nothing could be
// read. Reads only; never throws.
std::map<std::string, std::uint64_t> salvage_sequences(const std::filesystem::path& root);

// Throws Error "<path> is a link. ..." (refuse_links_below) when the state folder, or one of the
// entries the program writes in it (state.json, journal.json, their temporary files, lock,
// staging/objects, staging/apply, backup), is a link: the program's own files never lead out of
// the install. Reads only.
void refuse_links_in_state_folder(const std::filesystem::path& root);

// The bytes write_install_state writes for state. Throws Error when a text is not UTF-8.
std::string install_state_text(const InstallState& state);

// Creates the state folder when needed and replaces state.json atomically and durably (flushed
// before and after the move). Throws Error, refusing links as refuse_links_in_state_folder does.
void write_install_state(const std::filesystem::path& root, const InstallState& state);

// The reading half of read_install_state, without the disk: the state in text. Throws Error
// "<why>" (the text read_install_state wraps into its "damaged" sentence).
InstallState parse_install_state(std::string_view text);

}  // namespace emw
