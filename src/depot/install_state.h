// The install state file ".emwupdate/state.json": what an install holds and which channel index
// sequences it has accepted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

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

// The bytes write_install_state writes for state. Throws Error when a text is not UTF-8.
std::string install_state_text(const InstallState& state);

// Creates the state folder when needed and replaces state.json atomically and durably (flushed
// before and after the move). Throws Error.
void write_install_state(const std::filesystem::path& root, const InstallState& state);

}  // namespace emw
