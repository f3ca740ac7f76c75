// Publishing a build folder into a release depot on disk.
//
// A publish writes, in this order: every object the depot does not hold yet (each through a
// temporary file and a rename), the manifest (temporary file and rename), then the channel
// index and its signature (both written to temporary files first, then renamed one after the
// other). A publish stopped at any point before the index rename leaves the previous release
// untouched and readable; see README.md for the short window between the two renames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "depot/channel_index.h"
#include "depot/error.h"
#include "objects.h"

namespace emw::depot_tool {

// A bad option value (the command line exits 2 for it).
class UsageError : public Error {
public:
    using Error::Error;
};

// The folder holds files that cannot be published; problems lists each as "<path>: <why>".
class RefusedFilesError : public Error {
public:
    RefusedFilesError(const std::string& message, std::vector<std::string> problems)
        : Error(message), problems_(std::move(problems)) {}
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::vector<std::string> problems_;
};

// Points a publish passes, for operators' progress and for tests that stop it there.
enum class PublishStage {
    ObjectsWritten,   // every object is in the depot; manifest and index untouched
    ManifestWritten,  // the manifest is in place; the index is untouched
    IndexRenamed,     // the new index is in place, its signature still in ".sig.tmp"
};

struct PublishOptions {
    std::filesystem::path depot;     // created when missing
    std::filesystem::path key_file;  // private key (base64 of the 32-byte seed)
    std::string channel;
    std::string package;
    std::string version;
    std::string build;     // optional label; also part of the manifest's file name
    std::string root;      // empty: "." for "updater", "game" otherwise
    std::string platform;  // empty: this build's platform id
    std::filesystem::path from;
    bool critical = false;
    std::string notes_title;  // both empty: the index keeps the notes it has
    std::string notes_url;    // must begin with "https://"
    unsigned jobs = 0;        // compressing threads; 0: one per processor (at most 16)
    int level = kDefaultLevel;
    // Flush the depot's file system before and after the index changes, so that even a power
    // failure never leaves an index naming data that did not reach the disk. Tests that do not
    // need that turn it off for speed.
    bool sync_to_disk = true;
    // Progress lines; called on the calling thread only. May be empty.
    std::function<void(const std::string&)> log;
    // Called at each stage on the calling thread; an exception thrown here stops the publish.
    std::function<void(PublishStage)> on_stage;
};

struct PublishResult {
    std::string manifest_path;  // depot-relative
    IndexEntry entry;           // as written into the index
    std::uint64_t sequence = 0;
    std::size_t files = 0;
    std::size_t objects_added = 0;
    std::size_t objects_present = 0;  // distinct objects the depot already held
    std::uint64_t content_bytes = 0;  // total size of the files
    std::uint64_t added_bytes = 0;    // compressed bytes of the new objects
    // Files that the current build of the package lists with the same content (found by
    // hashing, so they were not compressed again).
    std::size_t files_unchanged = 0;
    bool manifest_written = false;    // false when an identical manifest was already there
};

// "manifests/<package>/<platform>/<version>[-<build>].json".
std::string manifest_path_for(const std::string& package, const std::string& platform,
                              const std::string& version, const std::string& build);

// Checks the option values alone (names, version, build label, root, platform, notes, level)
// and fills the defaults of root and platform. Throws UsageError.
PublishOptions resolve_publish_options(PublishOptions options);

// Publishes options.from as one package build and signs the new index. Throws UsageError for bad
// values, RefusedFilesError (before anything is written) for files that cannot be published,
// and Error for everything else: an unreadable key or folder, an existing index that does not
// verify with the key, a different manifest already at the manifest's path, another publish
// holding the depot's lock, write failures.
PublishResult publish(const PublishOptions& options);

}  // namespace emw::depot_tool
