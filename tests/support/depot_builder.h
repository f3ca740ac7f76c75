// Test depots built the way release engineers build them: through emw-depot's own library,
// signed with the committed test key (tests/keys), so that what a test installs is exactly what
// the tool publishes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "depot/channel_index.h"

namespace emw::test {

// The committed private test key file; test builds embed its public half as the release key
// (test_public_key() in support/signing.h).
std::filesystem::path test_private_key_path();

struct DepotBuild {
    DepotBuild() = default;
    DepotBuild(std::string package_name, std::string version_text)
        : package(std::move(package_name)), version(std::move(version_text)) {}

    std::string channel = "stable";
    std::string package = "client";
    std::string version = "1.0.0";
    std::string build;                 // optional label
    std::string root;                  // empty: "." for updater, "game" otherwise
    std::string platform;              // empty: this build's platform id
    bool critical = false;
    std::string notes_title;           // with notes_url, or both empty
    std::string notes_url;
    std::filesystem::path key_file;    // empty: the test key
};

struct BuildFile {
    std::string path;  // '/'-separated, relative to the package folder
    std::string content;
    bool exec = false;
};

struct PublishedBuild {
    std::string manifest_path;  // depot-relative
    IndexEntry entry;           // as written into the index
    std::uint64_t sequence = 0; // of the index after the publish
    std::size_t objects_added = 0;
};

// The built emw-depot program, for tests that run it as a child process (their target should
// depend on emw-depot so that it is built first).
std::filesystem::path depot_tool_path();

// Publishes the folder into depot (a folder, created when missing) as one package build and
// signs the channel index. Throws emw::Error with the tool's messages.
PublishedBuild publish_folder(const std::filesystem::path& depot,
                              const std::filesystem::path& folder, const DepotBuild& build);

// Writes files into a fresh temporary folder (exec files get mode 0755), publishes it like
// publish_folder, and removes the folder again.
PublishedBuild publish_files(const std::filesystem::path& depot,
                             const std::vector<BuildFile>& files, const DepotBuild& build);

}  // namespace emw::test
