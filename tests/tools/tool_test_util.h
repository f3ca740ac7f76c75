// Helpers shared by the emw-depot tests: build folders, reading a depot back with the program's
// own readers, and small file edits.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "depot/channel_index.h"
#include "depot/keys.h"
#include "depot/manifest.h"

namespace emw::test {

// Writes path -> content below folder (parents created).
void write_tree(const std::filesystem::path& folder,
                const std::map<std::string, std::string>& files);

// Deterministic bytes that compress somewhat (a mix of text and noise), seeded.
std::string sample_bytes(std::size_t size, unsigned seed);

// Every regular file below root as depot-relative path -> nothing, for counting objects.
std::vector<std::string> list_files(const std::filesystem::path& root);
std::size_t count_objects(const std::filesystem::path& depot);

struct ReadBack {
    ChannelIndex index;
    // "<package>/<platform>" -> bound manifest
    std::map<std::string, Manifest> manifests;
};

// Reads the channel of a folder depot exactly as the program does: verify_channel_index on the
// index and signature, bind_manifest for every entry, and the engine's inflate_and_hash for
// every object, whose digest and size must match the manifest (and csize the object's size).
// Adds a test failure for every mismatch.
ReadBack read_back(const std::filesystem::path& depot, const std::string& channel,
                   const PublicKey& key);

// The content a manifest file has, inflated from its object.
std::string object_content(const std::filesystem::path& depot, const std::string& sha256);

// Flips one bit of the byte at offset in the file.
void flip_byte(const std::filesystem::path& path, std::size_t offset);

}  // namespace emw::test
