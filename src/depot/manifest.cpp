// Package manifests: value rules, the relative-path rule, the reader, the writer and the binding
// of a fetched manifest to its signed index entry.
#include "depot/manifest.h"

#include "depot/case_fold.h"
#include "depot/channel_index.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/json_read.h"
#include "depot/sha256.h"

namespace emw {

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Device names that Windows resolves in every folder, whatever the extension: the stem is compared
// without its trailing spaces and with ASCII case ignored, and the superscript digits one to three
// count as digits after COM and LPT.
bool is_reserved_device_stem(std::string_view stem) {
    // Entries are lower case because the stem is lowered before the comparison. The superscript
    // digits are spelled as their two UTF-8 bytes.
    static const char* const kNames[] = {
        "con",  "prn",  "aux",  "nul",  "conin$", "conout$",
        "com1", "com2", "com3", "com4", "com5",   "com6",    "com7", "com8", "com9",
        "lpt1", "lpt2", "lpt3", "lpt4", "lpt5",   "lpt6",    "lpt7", "lpt8", "lpt9",
        "com\xc2\xb9", "com\xc2\xb2", "com\xc2\xb3",  // COM and superscript 1, 2, 3
        "lpt\xc2\xb9", "lpt\xc2\xb2", "lpt\xc2\xb3"};
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string lower = ascii_lower(stem);
    for (const char* name : kNames) {
        if (lower == name) return true;
    }
    return false;
}

// The reason a single byte makes a path unsafe, or null.
const char* byte_fault(unsigned char c) {
    // The parameter is unsigned so that bytes from 0x80 up, the parts of multi-byte UTF-8
    // characters, are not taken for negative values below 0x20. They pass this check.
    if (c < 0x20 || c == 0x7F) return "control character";
    switch (c) {
        case '\\': return "backslash";
        case ':': return "':' (drive letter or stream)";
        case '"':
        case '*':
        case '<':
        case '>':
        case '?':
        case '|': return "reserved character";
        default: return nullptr;
    }
}

// The reason a segment between two '/' is unsafe, or null.
const char* segment_fault(std::string_view segment) {
    // Must come first: back() below needs a non-empty segment. A doubled slash, as in "a//b", ends
    // up here.
    if (segment.empty()) return "empty path segment";
    if (segment == "." || segment == "..") return "'.' or '..' segment";
    if (segment.back() == '.' || segment.back() == ' ') return "segment ends with '.' or space";
    // The stem ends at the first dot, not the last, so "nul.tar.gz" is tested as "nul" and
    // refused, while "console.txt" gives "console" and passes. Without a dot, find returns npos
    // and the whole segment is tested.
    if (is_reserved_device_stem(segment.substr(0, segment.find('.')))) {
        return "reserved device name";
    }
    return nullptr;
}

// Returns false in every case, so that a caller can store the reason and leave in one statement. A
// null reason is allowed.
bool fail_with(const char* why, std::string* reason) {
    if (reason) *reason = why;
    return false;
}

// Moves path and sha256 out of element, so each element can be read only once. A csize or exec of
// the wrong type does not fail the manifest; it counts as 0 or false.
FileEntry read_file_entry(Json& element) {
    constexpr std::string_view kContext = "manifest file";
    FileEntry file;
    file.path = json_take_required_string(element, "path", kContext);
    file.size = json_required_uint(element, "size", kContext);
    file.sha256 = json_take_required_string(element, "sha256", kContext);
    file.csize = json_optional_uint(element, "csize", 0);
    file.exec = json_optional_bool(element, "exec", false);
    return file;
}

// Reads the file list, applies the per-file rules in document order, then the rule that no
// file lies below another (case-insensitively, as on Windows).
std::vector<FileEntry> read_files(Json& root, std::string_view package_root) {
    const auto files = root.find("files");
    // The array must be present but may be empty, which gives a manifest without files.
    if (files == root.end() || !files->is_array()) throw Error("manifest: missing \"files\"");

    std::vector<FileEntry> out;
    out.reserve(files->size());
    CaseFoldedNames names;
    for (Json& element : *files) {
        if (!element.is_object()) throw Error("manifest: file entry is not an object");
        FileEntry file = read_file_entry(element);
        std::string reason;
        // Runs before the path is used for the state-folder test and the name set, so both see
        // only paths that passed the path rule.
        if (!check_rel_path(file.path, &reason)) {
            throw Error("manifest: unsafe path '" + file.path + "': " + reason);
        }
        if (lands_in_state_folder(package_root, file.path)) {
            throw Error("manifest: unsafe path '" + file.path + "': " + std::string(kStateFolderReason));
        }
        if (!is_sha256_hex(file.sha256)) throw Error("manifest: bad sha256 for '" + file.path + "'");
        if (names.add(file.path) != nullptr) {
            throw Error("manifest: duplicate path (case-insensitive) '" + file.path + "'");
        }
        out.push_back(std::move(file));
    }

    // Needs a second pass because names must hold every path first. If "a/b" is listed before "A",
    // the first loop has not seen "A" when it reaches "a/b"; here the leading folder "a" finds it.
    for (const FileEntry& file : out) {
        if (names.file_above(file.path) != nullptr) {
            throw Error("manifest: '" + file.path + "' is below another file");
        }
    }
    return out;
}

}  // namespace

const std::string* CaseFoldedNames::add(std::string_view path) {
    // try_emplace leaves an existing entry alone, so the spelling added first is kept and
    // returned. The pointer stays valid while later paths are added, since unordered_map does not
    // move its elements on a rehash.
    const auto [it, added] = names_.try_emplace(fold_case(path), path);
    return added ? nullptr : &it->second;
}

const std::string* CaseFoldedNames::file_above(std::string_view path) const {
    const std::string folded = fold_case(path);
    // For "a/b/c" this looks up "a", then "a/b", and never the full path, so a file does not match
    // itself. Slashes are searched in the folded text because folding can change byte lengths.
    for (std::size_t slash = folded.find('/'); slash != std::string::npos;
         slash = folded.find('/', slash + 1)) {
        const auto it = names_.find(std::string_view(folded).substr(0, slash));
        if (it != names_.end()) return &it->second;
    }
    return nullptr;
}

bool lands_in_state_folder(std::string_view root, std::string_view path) {
    // Only the first segment below the install folder decides. With root "mods/x" that is "mods"
    // and path is not looked at; with root "." it is the first segment of path.
    const std::string_view inside = root == "." ? path : root;
    return fold_case(inside.substr(0, inside.find('/'))) == kStateFolderName;
}

std::uint64_t Manifest::total_size() const {
    std::uint64_t total = 0;
    for (const FileEntry& file : files) total += file.size;
    return total;
}

bool is_valid_package_name(std::string_view text) {
    if (text == "updater" || text == "client" || text == "devkit") return true;
    // The limits are the four bytes of "mod-" plus 3 and plus 48.
    if (text.size() < 7 || text.size() > 52 || text.substr(0, 4) != "mod-") return false;
    for (const char c : text.substr(4)) {
        if (!is_lower_alnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

bool is_valid_version(std::string_view text) {
    // "." and ".." need their own test because dots are allowed characters and the loop would
    // accept both.
    if (text.empty() || text.size() > 64 || text == "." || text == "..") return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || is_lower_alnum(c) || c == '.' || c == '_' ||
                        c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        // Upper-case digits are refused, so a digest has one spelling and can be compared as plain
        // text.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool is_valid_channel_name(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text) {
        if (!is_lower_alnum(c) && c != '-') return false;
    }
    return true;
}

bool check_rel_path(std::string_view path, std::string* reason) {
    // Keeps front() and back() below off an empty view.
    if (path.empty()) return fail_with("empty path", reason);
    // The limit counts UTF-8 bytes, not characters.
    if (path.size() > 512) return fail_with("path too long", reason);
    if (path.front() == '/') return fail_with("absolute path", reason);
    if (path.back() == '/') return fail_with("trailing slash", reason);
    for (const char c : path) {
        // All bytes are checked before any segment, so "../a:b" is reported for its ':' and not
        // for the "..".
        if (const char* why = byte_fault(static_cast<unsigned char>(c))) return fail_with(why, reason);
    }
    std::size_t start = 0;
    for (;;) {
        // For "a/b" the first round tests "a" and moves start to 2; the second finds no slash,
        // tests "b" as the last segment and accepts the path.
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                : slash - start);
        if (const char* why = segment_fault(segment)) return fail_with(why, reason);
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

Manifest parse_manifest(std::string_view text) {
    return parse_manifest_value(parse_json_document(text, "manifest is not valid JSON: "));
}

Manifest parse_manifest_value(Json&& root) {
    if (!root.is_object()) throw Error("manifest: not an object");

    constexpr std::string_view kContext = "manifest";
    Manifest manifest;
    manifest.schema = json_required_int(root, "schema", kContext);
    // Tested before the other members are read, so a document of another schema gets this message
    // even if its members differ.
    if (manifest.schema != 1) {
        throw Error("manifest: unsupported schema " + std::to_string(manifest.schema));
    }
    manifest.package = json_required_string(root, "package", kContext);
    manifest.platform = json_required_string(root, "platform", kContext);
    manifest.version = json_required_string(root, "version", kContext);
    manifest.build = json_optional_string(root, "build");
    manifest.root = json_required_string(root, "root", kContext);
    manifest.createdAt = json_optional_string(root, "createdAt");

    // Of the texts read above, platform, build and createdAt get no value check here;
    // bind_manifest compares platform with the expected one.
    if (!is_valid_package_name(manifest.package)) {
        throw Error("manifest: bad package name '" + manifest.package + "'");
    }
    if (!is_valid_version(manifest.version)) {
        throw Error("manifest: bad version '" + manifest.version + "'");
    }
    // "." is exempt because check_rel_path refuses it as a segment. The empty path asks about the
    // root alone.
    if (manifest.root != "." &&
        (!check_rel_path(manifest.root) || lands_in_state_folder(manifest.root, ""))) {
        throw Error("manifest: unsafe root '" + manifest.root + "'");
    }
    // Comes after the root check because the state-folder test of each file relies on root.
    manifest.files = read_files(root, manifest.root);
    return manifest;
}

Json manifest_to_json_value(const Manifest& manifest) {
    // Starts as an array so that a manifest without files is written as [], not null, which the
    // reader would refuse.
    Json files = Json::array();
    for (const FileEntry& file : manifest.files) {
        Json entry = {{"csize", file.csize},
                      {"path", file.path},
                      {"sha256", file.sha256},
                      {"size", file.size}};
        // Left out when false; the reader's default restores it.
        if (file.exec) entry["exec"] = true;
        files.push_back(std::move(entry));
    }
    // Json objects keep their members in ascending name order.
    return Json{{"build", manifest.build},     {"createdAt", manifest.createdAt},
                {"files", std::move(files)},   {"package", manifest.package},
                {"platform", manifest.platform}, {"root", manifest.root},
                {"schema", manifest.schema},   {"version", manifest.version}};
}

std::string manifest_to_json(const Manifest& manifest) {
    return json_dump(manifest_to_json_value(manifest), true,
                     "manifest: text that is not valid UTF-8 cannot be written");
}

Manifest bind_manifest(std::string_view bytes, const IndexEntry& entry, std::string_view package,
                       std::string_view platform) {
    const std::string name(package);
    // The digest is compared before parsing, so bytes other than the ones the index names never
    // reach the JSON reader.
    if (sha256_hex(bytes) != entry.sha256) {
        throw Error("The manifest of " + name + " " + entry.version +
                    " does not match the signed index.");
    }
    // An entry size of 0 skips this check.
    if (entry.size != 0 && entry.size != bytes.size()) {
        throw Error("The manifest of " + name + " has the wrong size.");
    }
    Manifest manifest = parse_manifest(bytes);
    // A matching digest shows only that the index lists these bytes. This catches an entry that
    // points to the manifest of another package, platform or version.
    if (manifest.package != package || manifest.platform != platform ||
        manifest.version != entry.version) {
        throw Error("The manifest of " + name +
                    " describes a different package, platform or version.");
    }
    return manifest;
}

}  // namespace emw
