// Publishing a build folder: scan, compress objects, write the manifest, sign and commit the
// channel index.
//
// Sections: [options] [scan] [lock] [existing index] [objects] [manifest] [commit] [publish]
#include "publish.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "depot/build_info.h"
#include "depot/depot_location.h"
#include "depot/file_util.h"
#include "depot/manifest.h"
#include "depot/sha256.h"
#include "index_writer.h"
#include "platform/file_lock.h"
#include "tool_system.h"
#include "parallel.h"
#include "signing.h"

namespace emw::depot_tool {

namespace fs = std::filesystem;

namespace {

// ---- [options] ---------------------------------------------------------------------------------

// The characters of a version, a build label and a platform id in file names.
bool is_name_token(std::string_view text) { return is_valid_version(text); }

void log_line(const PublishOptions& options, const std::string& line) {
    if (options.log) options.log(line);
}

// ---- [scan] ------------------------------------------------------------------------------------

struct SourceFile {
    std::string path;         // relative, '/'-separated UTF-8
    fs::path full;
    std::uint64_t size = 0;   // at scan time, for ordering the work only
    bool exec = false;
};

// The path with '/' separators, as UTF-8.
std::string generic_utf8(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, value = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Every regular file below folder, sorted by path; refuses (listing them all) names that fail
// the path rule or are not UTF-8, links, special files, names that would land in the install's
// state folder (root is the package's folder in the install) and names that collide when case is
// ignored.
std::vector<SourceFile> scan_folder(const fs::path& folder, std::string_view root) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Error(path_to_utf8(folder) + " is not a folder");
    std::vector<SourceFile> files;
    std::vector<std::string> problems;
    try {
        for (auto it = fs::recursive_directory_iterator(folder);
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& full = it->path();
            const std::string path = generic_utf8(full.lexically_relative(folder));
            const fs::file_status status = it->symlink_status();
            if (fs::is_directory(status)) continue;
            if (fs::is_symlink(status)) {
                problems.push_back(path + ": symbolic link (links are not followed)");
                continue;
            }
            if (!fs::is_regular_file(status)) {
                problems.push_back(path + ": not a regular file");
                continue;
            }
            std::string reason;
            if (!is_utf8(path)) {
                problems.push_back(path + ": name is not valid UTF-8");
                continue;
            }
            if (!check_rel_path(path, &reason)) {
                problems.push_back(path + ": " + reason);
                continue;
            }
            if (lands_in_state_folder(root, path)) {
                problems.push_back(path + ": " + std::string(kStateFolderReason));
                continue;
            }
            SourceFile file;
            file.path = path;
            file.full = full;
            file.size = it->file_size();
            constexpr fs::perms kExec =
                fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
            file.exec = (status.permissions() & kExec) != fs::perms::none;
            files.push_back(std::move(file));
        }
    } catch (const fs::filesystem_error& e) {
        throw Error("Cannot read " + path_to_utf8(folder) + ": " + e.code().message() + " (" +
                    path_to_utf8(e.path1()) + ")");
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });

    // Names that a case-insensitive file system (the players') would merge: the rule the
    // manifest reader applies, so that nothing published is refused by the program.
    CaseFoldedNames names;
    for (const SourceFile& file : files) {
        if (const std::string* same = names.add(file.path)) {
            problems.push_back(file.path + ": same name as '" + *same + "' when case is ignored");
        }
    }
    for (const SourceFile& file : files) {
        if (const std::string* above = names.file_above(file.path)) {
            problems.push_back(file.path + ": lies below the file '" + *above +
                               "' when case is ignored");
        }
    }
    if (!problems.empty()) {
        std::sort(problems.begin(), problems.end());
        std::string message = std::to_string(problems.size()) + " file name" +
                              (problems.size() == 1 ? "" : "s") + " in " + path_to_utf8(folder) +
                              " cannot be published; nothing was published:";
        for (const std::string& problem : problems) message += "\n  " + problem;
        throw RefusedFilesError(message, problems);
    }
    if (files.empty()) throw Error(path_to_utf8(folder) + " holds no files to publish");
    return files;
}

// Refuses a depot inside the folder being published: its objects would be published with it.
void check_depot_outside(const fs::path& folder, const fs::path& depot) {
    const fs::path from = fs::weakly_canonical(fs::absolute(folder));
    const fs::path target = fs::weakly_canonical(fs::absolute(depot));
    const auto ends = std::mismatch(from.begin(), from.end(), target.begin(), target.end());
    if (ends.first == from.end()) {
        throw UsageError("the depot " + path_to_utf8(target) + " lies inside the folder " +
                         path_to_utf8(from) + " being published");
    }
}

// ---- [lock] ------------------------------------------------------------------------------------

// An exclusive lock on "<depot>/.emw-depot.lock", held while the object lives, so that two
// publishes never interleave their index updates.
class DepotLock {
public:
    explicit DepotLock(const fs::path& depot) {
        const fs::path path = depot / ".emw-depot.lock";
        // The program's own exclusive lock file: a second open of it fails while this one holds it.
        handle_ = lock_file_exclusive(path);
        if (handle_ == -1) {
            std::error_code ec;
            if (!fs::exists(path, ec)) throw Error("Cannot write " + path_to_utf8(path));
            throw Error("Another emw-depot publish is running on " + path_to_utf8(depot) +
                        "; try again when it has finished");
        }
    }
    ~DepotLock() { unlock_file(handle_); }
    DepotLock(const DepotLock&) = delete;
    DepotLock& operator=(const DepotLock&) = delete;

private:
    std::intptr_t handle_ = -1;
};

// ---- [existing index] --------------------------------------------------------------------------

// The current index, verified with the publisher's own public key; empty when the channel has
// none yet. A signature left in ".sig.tmp" by a publish stopped between its two renames is put
// in place when it verifies the index.
std::optional<ChannelIndex> load_existing_index(const fs::path& depot, const std::string& channel,
                                                const PublicKey& key,
                                                const PublishOptions& options) {
    const std::string relative = index_path(channel);
    const fs::path index_file = depot / path_from_utf8(relative);
    const fs::path signature_file = depot / path_from_utf8(signature_path(channel));
    fs::path pending = signature_file;
    pending += ".tmp";
    std::error_code ec;
    if (fs::symlink_status(index_file, ec).type() == fs::file_type::not_found) return std::nullopt;

    const std::string body = read_file_text(index_file);
    std::string signature;
    if (fs::exists(signature_file, ec)) signature = read_file_text(signature_file);
    if (!verify_signature(body, signature, key) && fs::exists(pending, ec) &&
        verify_signature(body, read_file_text(pending), key)) {
        move_replace(pending, signature_file);
        signature = read_file_text(signature_file);
        log_line(options, "Finished an interrupted publish: moved " + signature_path(channel) +
                              ".tmp into place");
    }
    try {
        return verify_channel_index(body, signature, key, channel, std::nullopt);
    } catch (const Error& e) {
        throw Error("The existing " + relative + " does not verify with the public half of " +
                    path_to_utf8(options.key_file) + "; refusing to extend it (" + e.what() + ")");
    }
}

// ---- [objects] ---------------------------------------------------------------------------------

struct CompressedFiles {
    std::vector<StoredObject> objects;  // one per source file, same order
    std::size_t added = 0;
    std::size_t present = 0;
    std::uint64_t added_bytes = 0;
    std::size_t unchanged = 0;  // files found unchanged by hashing alone
};

// The files of the build the index names now for this package and platform, by path; empty
// when there is none or its manifest does not bind to the entry.
std::map<std::string, FileEntry> current_files(const fs::path& depot,
                                               const std::optional<ChannelIndex>& index,
                                               const PublishOptions& options) {
    std::map<std::string, FileEntry> files;
    const IndexEntry* entry = index ? index->find(options.package, options.platform) : nullptr;
    if (!entry) return files;
    try {
        const std::string bytes = read_file_text(depot / path_from_utf8(entry->manifest));
        for (FileEntry& file :
             bind_manifest(bytes, *entry, options.package, options.platform).files) {
            files.emplace(file.path, std::move(file));
        }
    } catch (const Error&) {
        files.clear();  // every file is then compressed and checked against the depot
    }
    return files;
}

// A file of the current build at the same path and size, whose object is in the depot, needs no
// compressing when its content hashes the same: hashing is many times cheaper than deflating.
std::optional<StoredObject> reuse_unchanged(const SourceFile& file, const fs::path& depot,
                                            const std::map<std::string, FileEntry>& current,
                                            ObjectWriter& writer) {
    const auto known = current.find(file.path);
    if (known == current.end() || known->second.size != file.size) return std::nullopt;
    std::error_code ec;
    const fs::path object = depot / path_from_utf8(object_path(known->second.sha256));
    if (!fs::is_regular_file(fs::symlink_status(object, ec))) return std::nullopt;
    const std::uint64_t csize = fs::file_size(object, ec);
    if (ec || (known->second.csize != 0 && csize != known->second.csize)) return std::nullopt;
    const auto [sha256, size] = writer.hash(file.full);
    if (sha256 != known->second.sha256 || size != known->second.size) return std::nullopt;
    return StoredObject{sha256, size, csize, false};
}

CompressedFiles compress_files(const std::vector<SourceFile>& files, const fs::path& depot,
                               const std::map<std::string, FileEntry>& current,
                               const PublishOptions& options) {
    const fs::path incoming = depot / ".incoming";
    std::error_code ec;
    fs::remove_all(incoming, ec);  // left over by an interrupted publish; the lock is ours
    fs::create_directories(incoming, ec);
    if (ec) throw Error("Cannot create " + path_to_utf8(incoming) + ": " + ec.message());
    struct RemoveIncoming {
        const fs::path& path;
        ~RemoveIncoming() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_incoming{incoming};

    // Largest first, so that a big file does not start last and keep one core busy alone.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

    const unsigned workers = worker_count(options.jobs, files.size());
    std::vector<std::unique_ptr<ObjectWriter>> writers;
    for (unsigned w = 0; w < workers; ++w) {
        writers.push_back(std::make_unique<ObjectWriter>(options.level));
    }
    CompressedFiles result;
    result.objects.resize(files.size());
    std::atomic<std::size_t> unchanged{0};
    for_each_parallel(order.size(), workers, [&](std::size_t item, unsigned worker) {
        const std::size_t index = order[item];
        if (auto reused = reuse_unchanged(files[index], depot, current, *writers[worker])) {
            result.objects[index] = std::move(*reused);
            ++unchanged;
            return;
        }
        const fs::path temporary = incoming / ("object-" + std::to_string(worker) + ".tmp");
        result.objects[index] = writers[worker]->store(files[index].full, depot, temporary);
    });
    result.unchanged = unchanged;

    // Two files with the same content were compressed twice but stored once.
    std::map<std::string, bool> distinct;  // sha256 -> added by this publish
    for (const StoredObject& object : result.objects) {
        auto [it, first] = distinct.emplace(object.sha256, object.added);
        if (!first) it->second = it->second || object.added;
    }
    std::map<std::string, std::uint64_t> added_sizes;
    for (const StoredObject& object : result.objects) {
        if (distinct[object.sha256]) added_sizes[object.sha256] = object.csize;
    }
    result.added = added_sizes.size();
    result.present = distinct.size() - result.added;
    for (const auto& [sha, csize] : added_sizes) result.added_bytes += csize;
    return result;
}

// ---- [manifest] --------------------------------------------------------------------------------

// The manifest's bytes at its path: the existing ones when an equal manifest (all but the
// creation time) is already there, else new ones. Refuses a different manifest at that path.
std::string place_manifest(const fs::path& depot, const std::string& relative,
                           const Manifest& manifest, bool& written) {
    const std::string bytes = manifest_to_json(manifest);
    if (bytes.size() > kMaxDocumentBytes) {
        throw Error("The manifest for " + relative + " would be " + format_bytes(bytes.size()) +
                    ", more than the program reads (" + format_bytes(kMaxDocumentBytes) +
                    "); publish fewer files per package");
    }
    try {
        if (parse_manifest(bytes) != manifest) throw Error("it does not read back unchanged");
    } catch (const Error& e) {
        throw Error("The manifest for " + relative + " would not be accepted: " + e.what());
    }
    const fs::path file = depot / path_from_utf8(relative);
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        const std::string existing = read_file_text(file);
        std::optional<Manifest> old;
        try {
            old = parse_manifest(existing);
        } catch (const Error&) {
        }
        if (old) {
            Manifest same_time = manifest;
            same_time.createdAt = old->createdAt;
            if (*old == same_time) {
                written = false;
                return existing;
            }
        }
        throw Error(relative + " already exists in the depot with different content; publish "
                               "under a new version or build label");
    }
    write_file_atomic(file, bytes);
    written = true;
    return bytes;
}

// The manifest of the build: one entry per file, in path order.
Manifest build_manifest(const PublishOptions& options, const std::vector<SourceFile>& files,
                        const CompressedFiles& compressed) {
    Manifest manifest;
    manifest.package = options.package;
    manifest.platform = options.platform;
    manifest.version = options.version;
    manifest.build = options.build;
    manifest.root = options.root;
    manifest.createdAt = utc_timestamp();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const StoredObject& object = compressed.objects[i];
        manifest.files.push_back(
            FileEntry{files[i].path, object.size, object.sha256, object.csize, files[i].exec});
    }
    return manifest;
}

// The previous index (or a new one) with the entry set, the sequence one higher, the time now
// and the notes given; every other entry stays as it was.
ChannelIndex next_index(const std::optional<ChannelIndex>& previous,
                        const PublishOptions& options, const IndexEntry& entry) {
    ChannelIndex index;
    if (previous) index = *previous;
    index.schema = 1;
    index.channel = options.channel;
    index.sequence = previous ? previous->sequence + 1 : 1;
    index.createdAt = utc_timestamp();
    if (!options.notes_url.empty()) {
        index.notesTitle = options.notes_title;
        index.notesUrl = options.notes_url;
    }
    index.packages[options.package][options.platform] = entry;
    return index;
}

// ---- [commit] ----------------------------------------------------------------------------------

// Writes bytes to path and, when sync is set, forces them to disk; throws Error.
void write_durable(const fs::path& path, std::string_view bytes, bool sync) {
    write_file(path, bytes);
    if (sync && !sync_file(path)) throw Error("Cannot write " + path_to_utf8(path) + " (disk full?)");
}

// Flushes everything written to the depot's file system so far (objects, manifest), so that an
// index that reaches the disk never names data that did not.
void sync_depot(const fs::path& depot) { sync_file_system(depot); }

void rename_checked(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        throw Error("Cannot move " + path_to_utf8(from) + " to " + path_to_utf8(to) + ": " +
                    ec.message());
    }
}

// Both files are complete on disk before the first rename; the window between the two renames
// is the only time a reader can see an index with the wrong signature.
void commit_index(const fs::path& depot, const std::string& channel, const std::string& body,
                  const std::string& signature, const PublishOptions& options) {
    const fs::path index_file = depot / path_from_utf8(index_path(channel));
    const fs::path signature_file = depot / path_from_utf8(signature_path(channel));
    fs::path index_temporary = index_file;
    index_temporary += ".tmp";
    fs::path signature_temporary = signature_file;
    signature_temporary += ".tmp";
    if (options.sync_to_disk) sync_depot(depot);
    write_durable(index_temporary, body, options.sync_to_disk);
    write_durable(signature_temporary, signature, options.sync_to_disk);
    rename_checked(index_temporary, index_file);
    if (options.on_stage) options.on_stage(PublishStage::IndexRenamed);
    rename_checked(signature_temporary, signature_file);
    if (options.sync_to_disk) sync_depot(depot);
}

}  // namespace

// ---- [publish] ---------------------------------------------------------------------------------

std::string manifest_path_for(const std::string& package, const std::string& platform,
                              const std::string& version, const std::string& build) {
    return "manifests/" + package + "/" + platform + "/" + version +
           (build.empty() ? "" : "-" + build) + ".json";
}

PublishOptions resolve_publish_options(PublishOptions options) {
    if (options.depot.empty()) throw UsageError("--depot is required");
    if (options.key_file.empty()) throw UsageError("--key is required");
    if (options.from.empty()) throw UsageError("--from is required");
    if (!is_valid_channel_name(options.channel)) {
        throw UsageError("bad channel name '" + options.channel +
                         "' (1 to 32 of a-z, 0-9 and '-')");
    }
    if (!is_valid_package_name(options.package)) {
        throw UsageError("bad package name '" + options.package +
                         "' (updater, client, devkit or mod-<name>)");
    }
    if (!is_valid_version(options.version)) {
        throw UsageError("bad version '" + options.version +
                         "' (1 to 64 of A-Z, a-z, 0-9, '.', '_', '+' and '-')");
    }
    if (!options.build.empty() && !is_name_token(options.build)) {
        throw UsageError("bad build label '" + options.build +
                         "' (1 to 64 of A-Z, a-z, 0-9, '.', '_', '+' and '-')");
    }
    if (options.platform.empty()) options.platform = std::string(platform_id());
    if (!is_name_token(options.platform)) {
        throw UsageError("bad platform id '" + options.platform + "'");
    }
    if (options.root.empty()) options.root = options.package == "updater" ? "." : "game";
    std::string reason;
    if (options.root != "." && !check_rel_path(options.root, &reason)) {
        throw UsageError("unsafe root '" + options.root + "': " + reason);
    }
    if (lands_in_state_folder(options.root, "")) {
        throw UsageError("unsafe root '" + options.root + "': " + std::string(kStateFolderReason));
    }
    if (options.notes_title.empty() != options.notes_url.empty()) {
        throw UsageError("--notes-title and --notes-url go together");
    }
    if (!options.notes_url.empty() && options.notes_url.rfind("https://", 0) != 0) {
        throw UsageError("--notes-url must begin with https://");
    }
    if (options.level < 1 || options.level > 9) throw UsageError("--level must be 1 to 9");
    if (options.jobs > 16) throw UsageError("--jobs must be 0 to 16");
    const std::string manifest = manifest_path_for(options.package, options.platform,
                                                   options.version, options.build);
    if (!check_rel_path(manifest, &reason)) {
        throw UsageError("cannot name the manifest " + manifest + ": " + reason);
    }
    return options;
}

PublishResult publish(const PublishOptions& requested) {
    const PublishOptions options = resolve_publish_options(requested);
    const PrivateSeed seed = read_private_key(options.key_file);
    const PublicKey public_key = public_key_from_seed(seed);
    std::error_code ec;
    if (!fs::is_directory(options.from, ec)) {
        throw Error(path_to_utf8(options.from) + " is not a folder");
    }
    check_depot_outside(options.from, options.depot);
    const std::vector<SourceFile> files = scan_folder(options.from, options.root);

    fs::create_directories(options.depot, ec);
    if (ec) throw Error("Cannot create " + path_to_utf8(options.depot) + ": " + ec.message());
    const fs::path depot = fs::canonical(options.depot, ec);
    if (ec) throw Error("Cannot open " + path_to_utf8(options.depot) + ": " + ec.message());
    const DepotLock lock(depot);

    const std::optional<ChannelIndex> previous =
        load_existing_index(depot, options.channel, public_key, options);
    if (previous && previous->sequence == std::numeric_limits<std::uint64_t>::max()) {
        throw Error("The channel index sequence cannot be raised any further");
    }

    PublishResult result;
    result.files = files.size();
    for (const SourceFile& file : files) result.content_bytes += file.size;
    log_line(options, "Compressing " + std::to_string(files.size()) + " files (" +
                          format_bytes(result.content_bytes) + ")");
    const CompressedFiles compressed =
        compress_files(files, depot, current_files(depot, previous, options), options);
    result.objects_added = compressed.added;
    result.objects_present = compressed.present;
    result.added_bytes = compressed.added_bytes;
    result.files_unchanged = compressed.unchanged;
    log_line(options, "Objects: " + std::to_string(compressed.added) + " new (" +
                          format_bytes(compressed.added_bytes) + "), " +
                          std::to_string(compressed.present) + " already in the depot; " +
                          std::to_string(compressed.unchanged) +
                          " files unchanged since the current build");
    if (options.on_stage) options.on_stage(PublishStage::ObjectsWritten);

    const Manifest manifest = build_manifest(options, files, compressed);
    result.content_bytes = manifest.total_size();
    result.manifest_path = manifest_path_for(options.package, options.platform, options.version,
                                             options.build);
    const std::string manifest_bytes =
        place_manifest(depot, result.manifest_path, manifest, result.manifest_written);
    if (options.on_stage) options.on_stage(PublishStage::ManifestWritten);

    result.entry = IndexEntry{options.version,
                              options.build,
                              result.manifest_path,
                              sha256_hex(manifest_bytes),
                              static_cast<std::uint64_t>(manifest_bytes.size()),
                              options.critical};
    const ChannelIndex index = next_index(previous, options, result.entry);
    result.sequence = index.sequence;

    const std::string body = channel_index_to_json(index);
    const std::string signature = signature_file_text(body, seed);
    // What the program will do with these bytes, done here first: a publish never leaves an
    // index behind that its readers would refuse.
    const std::optional<std::uint64_t> accepted =
        previous ? std::optional<std::uint64_t>(previous->sequence) : std::nullopt;
    const ChannelIndex check =
        verify_channel_index(body, signature, public_key, options.channel, accepted);
    const IndexEntry* written = check.find(options.package, options.platform);
    if (!written || *written != result.entry) {
        throw Error("The new channel index does not read back as written; the index was left as it was");
    }
    commit_index(depot, options.channel, body, signature, options);
    log_line(options, "Published " + options.package + " " + options.version + " (" +
                          options.platform + ") to channel " + options.channel + ", sequence " +
                          std::to_string(index.sequence));
    return result;
}

}  // namespace emw::depot_tool
