// Package manifests, the value rules shared by every depot document, and the relative-path rule
// that keeps every file inside the install folder on every operating system.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

namespace emw {

struct IndexEntry;

struct FileEntry {
    std::string path;     // relative to the package folder, '/'-separated UTF-8
    std::uint64_t size = 0;
    std::string sha256;   // of the content; also names the object
    std::uint64_t csize = 0;  // size of the compressed object; 0 when not stated
    bool exec = false;

    bool operator==(const FileEntry&) const = default;
};

struct Manifest {
    std::int32_t schema = 1;
    std::string package;
    std::string platform;
    std::string version;
    std::string build;
    std::string root;  // "." means the install folder itself
    std::string createdAt;
    std::vector<FileEntry> files;

    // Sum of the files' sizes.
    std::uint64_t total_size() const;

    bool operator==(const Manifest&) const = default;
};

// "updater", "client", "devkit", or "mod-" + 3..48 of [a-z0-9_-].
bool is_valid_package_name(std::string_view text);
// 1..64 of [A-Za-z0-9._+-], and neither "." nor "..".
bool is_valid_version(std::string_view text);
// Exactly 64 of [0-9a-f].
bool is_sha256_hex(std::string_view text);
// 1..32 of [a-z0-9-].
bool is_valid_channel_name(std::string_view text);

// The path rule. On failure returns false and, when reason is given, stores the reason text
// ("empty path", "path too long", "absolute path", ...).
bool check_rel_path(std::string_view path, std::string* reason = nullptr);

// The folder in every install root that holds the program's own files (state, lock, staging,
// backup); nothing of a release may land in it.
inline constexpr std::string_view kStateFolderName = ".emwupdate";
// Why a path of a release is refused when it would land there.
inline constexpr std::string_view kStateFolderReason = "inside the install's state folder";

// True when a file at path, relative to a package folder root ("." for the install folder
// itself), would lie in the install's state folder: the first segment of root/path names it when
// case is ignored. With an empty path, whether root itself does.
bool lands_in_state_folder(std::string_view root, std::string_view path);

// The names of a release as a case-insensitive file system (the players') sees them: two paths
// whose Unicode simple case foldings (fold_case) are equal name one file, and no file may lie
// below another. The manifest reader and the publisher apply the same rule through this one class.
class CaseFoldedNames {
public:
    // Adds path. Returns the earlier path (as written) that names the same file when case is
    // ignored, or null when there is none (path is then added).
    const std::string* add(std::string_view path);

    // The added path (as written) of a file that path would lie below when case is ignored: the
    // shortest one among path's leading folders. Null when there is none.
    const std::string* file_above(std::string_view path) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    // folded -> as written
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> names_;
};

// Reads and validates a manifest document. Throws Error with the reader's messages; never
// returns a partly accepted manifest.
Manifest parse_manifest(std::string_view text);

// Compact JSON, members in ascending name order; parse_manifest of it gives an equal Manifest.
std::string manifest_to_json(const Manifest& manifest);

// Binds fetched manifest bytes to the signed index entry: digest, size, parse, then identity of
// package, platform and version. Throws Error ("The manifest of ...").
Manifest bind_manifest(std::string_view bytes, const IndexEntry& entry, std::string_view package,
                       std::string_view platform);

}  // namespace emw
