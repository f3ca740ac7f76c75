// Reading and writing ".emwupdate/state.json".
#include "depot/install_state.h"

#include <system_error>

#include "depot/build_info.h"
#include "depot/channel_index.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/json_read.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kContext = "install state";

// Member accessors of the state file: an absent member gives the default; a present member of
// the wrong type (null included) fails.
const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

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

std::int32_t int_or(const Json& object, const char* name, std::int32_t fallback) {
    if (!member(object, name)) return fallback;
    return json_required_int(object, name, kContext);
}

// Only members that are non-negative JSON integers count; anything else is skipped.
std::map<std::string, std::uint64_t> read_sequences(const Json& root) {
    std::map<std::string, std::uint64_t> out;
    const Json* sequences = member(root, "sequences");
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

// Each package object with a "manifest" member is read with the full manifest rules.
void read_packages(const Json& root, InstallState& state) {
    const Json* packages = member(root, "packages");
    if (!packages || !packages->is_object()) return;
    for (const auto& [name, value] : packages->items()) {
        if (!value.is_object()) continue;
        const Json* manifest = member(value, "manifest");
        if (!manifest) continue;
        state.packages[name] = parse_manifest_value(*manifest);
        state.manifestSha256[name] = string_or(value, "manifestSha256", "");
    }
}

InstallState state_from_json(const Json& root) {
    if (!root.is_object()) throw Error(std::string(kContext) + ": not an object");
    InstallState state;
    state.schema = int_or(root, "schema", 1);
    state.channel = string_or(root, "channel", "stable");
    if (!is_valid_channel_name(state.channel)) state.channel = "stable";
    state.platform = string_or(root, "platform", platform_id());
    state.sequences = read_sequences(root);
    state.installedAt = string_or(root, "installedAt", "");
    state.updatedAt = string_or(root, "updatedAt", "");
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

Json state_to_json(const InstallState& state) {
    Json packages = Json::object();
    for (const auto& [name, manifest] : state.packages) {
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

fs::path state_dir(const fs::path& root) { return root / ".emwupdate"; }

fs::path state_file(const fs::path& root) { return state_dir(root) / "state.json"; }

bool install_state_exists(const fs::path& root) {
    std::error_code ec;
    return fs::is_regular_file(state_file(root), ec);
}

bool read_install_state(const fs::path& root, InstallState& out) {
    if (!install_state_exists(root)) return false;
    const std::string text = read_file_text(state_file(root));
    InstallState state;
    try {
        state = state_from_json(parse_json_document(text, "install state is not valid JSON: "));
    } catch (const Error& e) {
        throw Error(std::string("The install state file is damaged (") + e.what() +
                    "). Use Verify / Repair.");
    }
    out = std::move(state);
    return true;
}

std::string install_state_text(const InstallState& state) {
    constexpr std::string_view kNotUtf8 =
        "The install state cannot be written: it holds text that is not valid UTF-8.";
    return json_dump(state_to_json(state), false, kNotUtf8) + "\n";
}

void write_install_state(const fs::path& root, const InstallState& state) {
    const std::string text = install_state_text(state);
    std::error_code ec;
    fs::create_directories(state_dir(root), ec);  // the write below reports any failure
    write_file_atomic(state_file(root), text);
}

}  // namespace emw
