// Reading and writing ".emwupdate/state.json".
#include "depot/install_state.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>

#include "depot/build_info.h"
#include "depot/channel_index.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/json_read.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Converts an install's state between its JSON file and an InstallState, and recovers the channel
// sequences when that file no longer parses. Reading runs from the file's text through
// parse_install_state to state_from_json, which fills a fresh state member by member and throws
// Error at the first one it can't accept. Writing goes the other way: state_to_json builds the
// document, install_state_text turns it into text, and write_install_state checks for links before
// it touches the disk. Salvage first tries the normal parse and falls back to small text scanners
// that share a cursor named at. There is no shared mutable state; everything passes through
// arguments.
constexpr std::string_view kContext = "install state";

// Member accessors of the state file: an absent member gives the default; a present member of
// the wrong type (null included) fails.
const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Builds the same sentence json_required_int throws for this context, so a wrong type reads alike
// whichever accessor finds it.
[[noreturn]] void wrong_type(const char* name) {
    throw Error(std::string(kContext) + ": \"" + name + "\" has the wrong type");
}

std::string string_or(const Json& object, const char* name, std::string_view fallback) {
    const Json* value = member(object, name);
    if (!value) return std::string(fallback);
    if (!value->is_string()) wrong_type(name);
    return value->get<std::string>();
}

bool bool_or(const Json& object, const char* name, bool fallback) {
    const Json* value = member(object, name);
    if (!value) return fallback;
    if (!value->is_boolean()) wrong_type(name);
    return value->get<bool>();
}

// Looser than bool_or and string_or, because json_required_int also takes booleans and fractions:
// true gives 1 and 2.9 gives 2. A value outside 32 bits wraps, so 4294967297 gives 1.
std::int32_t int_or(const Json& object, const char* name, std::int32_t fallback) {
    if (!member(object, name)) return fallback;
    return json_required_int(object, name, kContext);
}

// Only members that are non-negative JSON integers count; anything else is skipped.
std::map<std::string, std::uint64_t> read_sequences(const Json& root) {
    std::map<std::string, std::uint64_t> out;
    const Json* sequences = member(root, "sequences");
    // A "sequences" member that is not an object counts as absent here, unlike the wrong types
    // that string_or and its siblings refuse.
    if (!sequences || !sequences->is_object()) return out;
    for (const auto& [channel, value] : sequences->items()) {
        if (value.is_number_unsigned()) {
            out[channel] = value.get<std::uint64_t>();
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            out[channel] = static_cast<std::uint64_t>(value.get<std::int64_t>());
        }
    }
    return out;
}

// Each package object with a "manifest" member is read with the full manifest rules. The
// manifests' texts are moved out of root.
void read_packages(Json& root, InstallState& state) {
    const auto packages = root.find("packages");
    if (packages == root.end() || !packages->is_object()) return;
    for (auto& [name, value] : packages->items()) {
        if (!value.is_object()) continue;
        const auto manifest = value.find("manifest");
        if (manifest == value.end()) continue;
        // An Error from the manifest rules ends the whole read; a bad manifest is not skipped the
        // way a package without one is.
        state.packages[name] = parse_manifest_value(std::move(*manifest));
        // Without the member the package still gets an entry, holding an empty string. The move
        // above emptied only the "manifest" sibling, so value can still be searched.
        state.manifestSha256[name] = string_or(value, "manifestSha256", "");
    }
}

InstallState state_from_json(Json& root) {
    if (!root.is_object()) throw Error(std::string(kContext) + ": not an object");
    InstallState state;
    state.schema = int_or(root, "schema", 1);
    state.channel = string_or(root, "channel", "stable");
    // A string that is no valid channel name falls back to "stable", while a channel that is not a
    // string has already thrown in string_or.
    if (!is_valid_channel_name(state.channel)) state.channel = "stable";
    state.platform = string_or(root, "platform", platform_id());
    state.sequences = read_sequences(root);
    state.installedAt = string_or(root, "installedAt", "");
    state.updatedAt = string_or(root, "updatedAt", "");
    // If "notes" is missing or not an object, both texts keep their empty defaults; inside an
    // object, a wrongly typed member throws. "shortcuts" follows the same pattern.
    if (const Json* notes = member(root, "notes"); notes && notes->is_object()) {
        state.notesTitle = string_or(*notes, "title", "");
        state.notesUrl = string_or(*notes, "url", "");
    }
    if (const Json* shortcuts = member(root, "shortcuts"); shortcuts && shortcuts->is_object()) {
        state.startMenu = bool_or(*shortcuts, "startMenu", true);
        state.desktop = bool_or(*shortcuts, "desktop", false);
    }
    read_packages(root, state);
    return state;
}

// ---- Salvage of a damaged file ----

void skip_blanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                                text[at] == '\r')) {
        ++at;
    }
}

// Skips blanks before comparing, so at may have moved even when the result is false. It stands
// just past c only on success.
bool take(std::string_view text, std::size_t& at, char c) {
    skip_blanks(text, at);
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// A JSON string without escapes (channel names need none) at text[at].
std::optional<std::string> take_plain_string(std::string_view text, std::size_t& at) {
    if (!take(text, at, '"')) return std::nullopt;
    const std::size_t end = text.find_first_of("\"\\", at);
    // Stopping at a backslash as well as a quote means an escaped name is refused, not cut short.
    // A string with no closing quote is refused too.
    if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
    std::string value(text.substr(at, end - at));
    at = end + 1;
    return value;
}

// A non-negative integer written without fraction or exponent, as the writer writes sequences.
std::optional<std::uint64_t> take_sequence(std::string_view text, std::size_t& at) {
    skip_blanks(text, at);
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, a digit 5 passes
        // and gives UINT64_MAX, while a digit 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++at;
    }
    // No digits at all, as in "-5", is a failure. Without the check on the next character, "1.5"
    // would be taken as 1 and "2e3" as 2.
    if (at == start || (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E'))) {
        return std::nullopt;
    }
    return value;
}

// The members of the object that starts at text[at], up to the first one that is not intact.
void salvage_object(std::string_view text, std::size_t at,
                    std::map<std::string, std::uint64_t>& out) {
    // at is a copy, so the caller's search position does not depend on how far this object could
    // be read.
    if (!take(text, at, '{')) return;
    for (;;) {
        std::optional<std::string> channel = take_plain_string(text, at);
        if (!channel || !take(text, at, ':')) return;
        const std::optional<std::uint64_t> sequence = take_sequence(text, at);
        if (!sequence) return;
        std::uint64_t& kept = out[*channel];
        // out collects across all objects found, and operator[] starts a new channel at 0. If the
        // text shows 5, 9 and 7 for one channel, 9 stays.
        kept = std::max(kept, *sequence);
        // Anything but a comma ends the object, the closing brace included; members stored before
        // that point are kept.
        if (!take(text, at, ',')) return;
    }
}

Json state_to_json(const InstallState& state) {
    // Starting from an explicit object makes an install without packages write {} instead of null.
    Json packages = Json::object();
    for (const auto& [name, manifest] : state.packages) {
        // "build", "root" and "version" repeat values from the manifest. read_packages takes only
        // "manifest" and "manifestSha256" back.
        Json package = {{"build", manifest.build},
                        {"manifest", manifest_to_json_value(manifest)},
                        {"root", manifest.root},
                        {"version", manifest.version}};
        if (const auto hash = state.manifestSha256.find(name); hash != state.manifestSha256.end()) {
            package["manifestSha256"] = hash->second;
        }
        packages[name] = std::move(package);
    }
    Json sequences = Json::object();
    for (const auto& [channel, sequence] : state.sequences) sequences[channel] = sequence;

    return Json{{"channel", state.channel},
                {"installedAt", state.installedAt},
                {"notes", {{"title", state.notesTitle}, {"url", state.notesUrl}}},
                {"packages", std::move(packages)},
                {"platform", state.platform},
                {"schema", state.schema},
                {"sequences", std::move(sequences)},
                {"shortcuts", {{"desktop", state.desktop}, {"startMenu", state.startMenu}}},
                {"updatedAt", state.updatedAt}};
}

}  // namespace

fs::path state_dir(const fs::path& root) { return root / path_from_utf8(kStateFolderName); }

fs::path state_file(const fs::path& root) { return state_dir(root) / "state.json"; }

bool install_state_exists(const fs::path& root) {
    // The error_code overload makes a failed query return false instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(state_file(root), ec);
}

bool read_install_state(const fs::path& root, InstallState& out) {
    if (!install_state_exists(root)) return false;
    // Stays outside the try block so that file reading errors keep their own text and are not
    // reported as damage.
    const std::string text = read_file_text(state_file(root));
    InstallState state;
    try {
        state = parse_install_state(text);
    } catch (const Error& e) {
        throw Error(std::string("The install state file is damaged (") + e.what() +
                    "). Use Verify / Repair.");
    }
    // out is assigned only after the whole text has parsed, which is what leaves it untouched on
    // failure.
    out = std::move(state);
    return true;
}

std::map<std::string, std::uint64_t> salvage_sequences(const fs::path& root) {
    std::map<std::string, std::uint64_t> found;
    // Declared outside the try block because the search below needs it after a failed parse. If
    // reading the file failed, it is empty and the search finds nothing.
    std::string text;
    try {
        if (!install_state_exists(root)) return found;
        text = read_file_text(state_file(root));
        const Json parsed = parse_json_document(text, "");
        // Valid JSON ends here even when it yields no sequences; the text search is only for
        // documents that parse_json_document refuses, including those nested too deep or holding a
        // NUL byte.
        return parsed.is_object() ? read_sequences(parsed) : found;
    } catch (const Error&) {
        // Unreadable as a whole: look for the member in the text below.
    } catch (const std::bad_alloc&) {
        return found;
    }
    constexpr std::string_view kName = "\"sequences\"";
    for (std::size_t name = text.find(kName); name != std::string::npos;
         name = text.find(kName, name + 1)) {
        std::size_t at = name + kName.size();
        // The colon tells a member name from a string value with the same text. The search resumes
        // right after the start of this match, so one broken object does not hide a later one.
        if (take(text, at, ':')) salvage_object(text, at, found);
    }
    return found;
}

std::string install_state_text(const InstallState& state) {
    constexpr std::string_view kNotUtf8 =
        "The install state cannot be written: it holds text that is not valid UTF-8.";
    return json_dump(state_to_json(state), false, kNotUtf8) + "\n";
}

void refuse_links_in_state_folder(const fs::path& root) {
    static const char* const kEntries[] = {"state.json",   "state.json.tmp",   "journal.json",
                                           "journal.json.tmp", "lock",       "staging/objects",
                                           "staging/apply", "backup"};
    const fs::path folder = state_dir(root);
    refuse_links_below(root, folder, true);
    // The list has to cover whatever the program writes in the folder; an entry missing from it
    // would not be checked for links.
    for (const char* entry : kEntries) refuse_links_below(root, folder / entry, true);
}

void write_install_state(const fs::path& root, const InstallState& state) {
    // Built first, so text that is not UTF-8 throws before the disk is touched. The link check
    // then has to precede create_directories, which could otherwise create folders through a link.
    const std::string text = install_state_text(state);
    refuse_links_in_state_folder(root);
    std::error_code ec;
    fs::create_directories(state_dir(root), ec);  // the write below reports any failure
    write_file_atomic(state_file(root), text);
}

InstallState parse_install_state(std::string_view text) {
    // Not const, because read_packages moves the manifests out of it.
    Json root = parse_json_document(text, "install state is not valid JSON: ");
    return state_from_json(root);
}

}  // namespace emw
