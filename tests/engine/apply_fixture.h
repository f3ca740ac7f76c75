// Releases made by hand for the apply tests: manifests built from file contents, installs put on
// disk as an earlier apply would have left them, plans computed the way a check would compute
// them, and the objects staged the way a download leaves them. None of it goes through
// Engine::check or Engine::download, so apply is tested on its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/manifest.h"
#include "depot/sha256.h"
#include "engine/engine.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"

namespace emw::test {

struct ReleaseFile {
    std::string path;
    std::string content;
};

struct PackageRelease {
    std::string name;
    std::string root;  // "." or a folder
    std::string version;
    std::vector<ReleaseFile> files;
};

using Release = std::vector<PackageRelease>;

inline Manifest manifest_of(const PackageRelease& package) {
    Manifest manifest;
    manifest.package = package.name;
    manifest.platform = std::string(platform_id());
    manifest.version = package.version;
    manifest.build = "build-" + package.version;
    manifest.root = package.root;
    manifest.createdAt = "2026-01-31T18:05:09Z";
    for (const ReleaseFile& file : package.files) {
        manifest.files.push_back({file.path, file.content.size(), sha256_hex(file.content),
                                  file.content.size() / 2 + 1, false});
    }
    return manifest;
}

inline std::string manifest_digest(const Manifest& manifest) {
    return sha256_hex(manifest_to_json(manifest));
}

inline std::filesystem::path objects_folder(const std::filesystem::path& root) {
    return state_dir(root) / "staging" / "objects";
}

// The files of release on disk and its record in state.json, as after a successful apply.
inline InstallState install_release(const std::filesystem::path& root, const Release& release,
                                    std::uint64_t sequence) {
    InstallState state;
    state.platform = std::string(platform_id());
    state.sequences["stable"] = sequence;
    state.installedAt = "2026-01-01T10:00:00Z";
    state.updatedAt = "2026-01-02T10:00:00Z";
    state.notesTitle = "Old notes";
    state.notesUrl = "https://emberwake.example/old";
    state.desktop = true;
    for (const PackageRelease& package : release) {
        const Manifest manifest = manifest_of(package);
        for (const ReleaseFile& file : package.files) {
            write_text(package_folder(root, manifest) / path_from_utf8(file.path), file.content);
        }
        state.packages[package.name] = manifest;
        state.manifestSha256[package.name] = manifest_digest(manifest);
    }
    write_install_state(root, state);
    return state;
}

// The plan from the release recorded in state (none for a fresh install) to next, as a check of
// the untouched install would make it, with the objects of every file to write staged.
inline Plan plan_update(const std::filesystem::path& root, const InstallState* state,
                        const Release& next, std::uint64_t sequence) {
    Plan plan;
    plan.index.channel = "stable";
    plan.index.sequence = sequence;
    plan.index.createdAt = "2026-02-01T00:00:00Z";
    plan.index.notesTitle = "Release " + std::to_string(sequence);
    plan.index.notesUrl = "https://emberwake.example/notes/" + std::to_string(sequence);
    for (const PackageRelease& package : next) {
        PackagePlan pp;
        pp.name = package.name;
        pp.manifest = manifest_of(package);
        pp.manifest_sha256 = manifest_digest(pp.manifest);
        if (state && state->packages.count(package.name)) {
            pp.installed = state->packages.at(package.name);
        }
        const std::filesystem::path base = package_folder(root, pp.manifest);
        for (std::size_t i = 0; i < package.files.size(); ++i) {
            const ReleaseFile& file = package.files[i];
            const std::filesystem::path on_disk = base / path_from_utf8(file.path);
            if (std::filesystem::is_regular_file(on_disk) && read_text(on_disk) == file.content) {
                continue;
            }
            pp.to_write.push_back(pp.manifest.files[i]);
            write_text(objects_folder(root) / pp.manifest.files[i].sha256, file.content);
        }
        if (pp.installed) {
            const bool same_root = pp.installed->root == pp.manifest.root;
            for (const FileEntry& old : pp.installed->files) {
                bool kept = false;
                for (const FileEntry& entry : pp.manifest.files) kept = kept || entry.path == old.path;
                if (!same_root || !kept) pp.to_remove.push_back(old.path);
            }
        }
        plan.package_plans.push_back(std::move(pp));
    }
    return plan;
}

// Every regular file under root outside the state folder: relative path -> content.
inline Snapshot snapshot(const std::filesystem::path& root) {
    return snapshot_tree(root, SnapshotOf::InstalledFiles);
}

// The paths whose content differs between two snapshots, for messages that must not print the
// contents (a program among them is megabytes long).
inline std::vector<std::string> snapshot_differences(const Snapshot& a, const Snapshot& b) {
    std::vector<std::string> paths;
    for (const auto& [path, content] : a) {
        const auto other = b.find(path);
        if (other == b.end()) {
            paths.push_back("only in the first: " + path);
        } else if (other->second != content) {
            paths.push_back("differs: " + path);
        }
    }
    for (const auto& [path, content] : b) {
        if (!a.count(path)) paths.push_back("only in the second: " + path);
    }
    return paths;
}

// What release looks like on disk (relative to root).
inline Snapshot expected_files(const Release& release) {
    Snapshot files;
    for (const PackageRelease& package : release) {
        for (const ReleaseFile& file : package.files) {
            const std::filesystem::path path =
                package.root == "." ? path_from_utf8(file.path)
                                    : path_from_utf8(package.root) / path_from_utf8(file.path);
            // Snapshots name files with '/' on every system.
            const std::u8string name = path.generic_u8string();
            files[std::string(name.begin(), name.end())] = file.content;
        }
    }
    return files;
}

// Engine options for a test install; the depot is never contacted by apply.
inline EngineOptions options_for(const std::filesystem::path& root) {
    EngineOptions options = default_engine_options();
    options.root = root;
    options.depot = path_to_utf8(root / "no-depot");
    return options;
}

}  // namespace emw::test
