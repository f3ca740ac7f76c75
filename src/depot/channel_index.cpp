// The channel index reader and the checks that make fetched index bytes trusted.
#include "depot/channel_index.h"

#include "depot/error.h"
#include "depot/json_read.h"
#include "depot/manifest.h"

namespace emw {

namespace {

constexpr std::string_view kEntryContext = "channel index entry";

// Every check must pass before an entry is returned, so callers never receive a half-read one.
// Build, size and critical may be absent and then take their defaults.
IndexEntry read_entry(const Json& value) {
    IndexEntry entry;
    entry.version = json_required_string(value, "version", kEntryContext);
    entry.build = json_optional_string(value, "build");
    entry.manifest = json_required_string(value, "manifest", kEntryContext);
    entry.sha256 = json_required_string(value, "sha256", kEntryContext);
    entry.size = json_optional_uint(value, "size", 0);
    entry.critical = json_optional_bool(value, "critical", false);

    // The prefix is ten characters long, which is where both tens come from. "manifests/a.json"
    // has it; "objects/ab" is long enough but fails the comparison.
    if (!check_rel_path(entry.manifest) || entry.manifest.size() < 10 ||
        entry.manifest.compare(0, 10, "manifests/") != 0) {
        throw Error("channel index: bad manifest path '" + entry.manifest + "'");
    }
    if (!is_sha256_hex(entry.sha256)) throw Error("channel index: bad manifest sha256");
    if (!is_valid_version(entry.version)) {
        throw Error("channel index: bad version '" + entry.version + "'");
    }
    return entry;
}

// Packages in ascending name order (the order of Json objects); names this program does not
// handle are skipped.
void read_packages(const Json& root, ChannelIndex& index) {
    const auto packages = root.find("packages");
    if (packages == root.end() || !packages->is_object()) {
        throw Error("channel index: missing \"packages\"");
    }
    for (const auto& [name, platforms] : packages->items()) {
        // This comes before the type check, so an unhandled name may hold a value of any shape
        // without the index being refused.
        if (!is_valid_package_name(name)) continue;
        if (!platforms.is_object()) {
            throw Error("channel index: package '" + name + "' is not an object");
        }
        // Creates the package even when it lists no platforms; find then returns null at the
        // platform step.
        auto& entries = index.packages[name];
        for (const auto& [platform, value] : platforms.items()) {
            // One bad entry throws and so rejects the whole index, even when it is for a platform
            // other than the running one.
            entries.emplace(platform, read_entry(value));
        }
    }
}

}  // namespace

// The result points into this index's own map, so it must not be used after the index is destroyed
// or the entry removed. The maps compare std::string keys, hence the temporary strings.
const IndexEntry* ChannelIndex::find(std::string_view package, std::string_view platform) const {
    const auto by_package = packages.find(std::string(package));
    if (by_package == packages.end()) return nullptr;
    const auto by_platform = by_package->second.find(std::string(platform));
    if (by_platform == by_package->second.end()) return nullptr;
    return &by_platform->second;
}

std::string index_path(std::string_view channel) {
    return "channels/" + std::string(channel) + ".json";
}

std::string signature_path(std::string_view channel) { return index_path(channel) + ".sig"; }

ChannelIndex parse_channel_index(std::string_view text) {
    const Json root = parse_json_document(text, "channel index is not valid JSON: ");
    if (!root.is_object()) throw Error("channel index: not an object");

    constexpr std::string_view kContext = "channel index";
    ChannelIndex index;
    index.schema = json_required_int(root, "schema", kContext);
    // Checked before the other fields are read, so that a document of another schema is reported
    // as unsupported and not as one with missing fields.
    if (index.schema != 1) {
        throw Error("channel index: unsupported schema " + std::to_string(index.schema));
    }
    index.channel = json_required_string(root, "channel", kContext);
    index.sequence = json_required_uint(root, "sequence", kContext);
    index.createdAt = json_optional_string(root, "createdAt");
    if (!is_valid_channel_name(index.channel)) throw Error("channel index: bad channel name");

    read_packages(root, index);

    // Notes are optional: when they are absent or not an object, both note fields stay empty and
    // the index is still accepted.
    const auto notes = root.find("notes");
    if (notes != root.end() && notes->is_object()) {
        index.notesTitle = json_optional_string(*notes, "title");
        index.notesUrl = json_optional_string(*notes, "url");
        if (index.notesUrl.compare(0, 8, "https://") != 0) index.notesUrl.clear();
    }
    return index;
}

// Looks at one byte and parses nothing: "<html>" and a blank body fail, while a JSON object cut
// off halfway still passes.
bool looks_like_index(std::string_view body) {
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && body[first] == '{';
}

ChannelIndex verify_channel_index(std::string_view body, std::string_view signature_text,
                                  const PublicKey& key, std::string_view channel,
                                  std::optional<std::uint64_t> accepted_sequence) {
    // The signature covers the raw bytes, so body must be exactly what was fetched. Checking it
    // first means that nothing in the document is parsed or acted on until the key has vouched for
    // it.
    if (!verify_signature(body, signature_text, key)) {
        throw Error(
            "The release index signature is invalid. The download may have been tampered with; "
            "nothing was changed.");
    }
    ChannelIndex index = parse_channel_index(body);
    // A valid signature does not say which channel was asked for. Without this test a correctly
    // signed index of another channel would be accepted here.
    if (index.channel != channel) {
        throw Error("The release index is for channel '" + index.channel + "', expected '" +
                    std::string(channel) + "'.");
    }
    // An equal sequence passes, so the same index can be fetched again: with 7 accepted, 6 is
    // refused while 7 and 8 go through. Nothing is recorded here; remembering the new sequence is
    // up to the caller.
    if (accepted_sequence && index.sequence < *accepted_sequence) {
        throw Error("The release index is older than one already accepted (sequence " +
                    std::to_string(index.sequence) + " < " + std::to_string(*accepted_sequence) +
                    "). Refusing a possible rollback attack.");
    }
    return index;
}

}  // namespace emw
