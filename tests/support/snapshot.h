// The files of a folder as a value, so that a test can prove that an operation changed nothing
// (or exactly what it should) by comparing two snapshots.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace emw::test {

// '/'-separated path relative to the folder -> what is there: a regular file's content,
// "<folder>" for a folder, "<not a file>" for anything else (links are not followed).
using Snapshot = std::map<std::string, std::string>;

enum class SnapshotOf {
    Everything,      // every entry, folders and the state folder ".emwupdate" included
    InstalledFiles,  // no folders, and nothing inside ".emwupdate": what an install shows
};

// Empty when dir does not exist.
Snapshot snapshot_tree(const std::filesystem::path& dir, SnapshotOf what = SnapshotOf::Everything);

}  // namespace emw::test
