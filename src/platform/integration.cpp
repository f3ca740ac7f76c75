/*
 * Turns the recorded state of an install into the values of its uninstall entry, and decides
 * whether an entry belongs to a given root. register_install makes the shortcuts first, then hands
 * the client version and the summed file sizes to write_uninstall_entry. The JSON functions are
 * two directions of one document: the InstallLocation that uninstall_entry_json writes is what
 * uninstall_location_of_json reads back, after checking it. names_same_install holds the ownership
 * rule, which uninstall_entry_owned_by applies to the location currently recorded.
 */
#include "platform/integration.h"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "platform/process.h"

namespace emw {

namespace fs = std::filesystem;

std::string default_install_root_on_drive(std::string_view system_drive) {
    const std::string drive = !system_drive.empty() && system_drive.size() <= 259
                                  ? std::string(system_drive) + "\\"
                                  : std::string("C:\\");
    return drive + "Games\\Emberwake";
}

std::uint32_t estimated_size_kib(std::uint64_t size_bytes) {
    const std::uint64_t kib = size_bytes / 1024;
    // The comparison is made in 64 bits, before the cast could wrap: 4 TiB is 4294967296 KiB, one
    // more than fits, and would be cast to 0. A partial KiB is dropped, so 1023 bytes give 0.
    if (kib > std::numeric_limits<std::uint32_t>::max()) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(kib);
}

std::string installed_client_version(const InstallState& state) {
    const auto client = state.packages.find("client");
    return client == state.packages.end() ? std::string("0.0.0") : client->second.version;
}

std::uint64_t installed_size_bytes(const InstallState& state) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const auto& [name, manifest] : state.packages) {
        for (const FileEntry& file : manifest.files) {
            // Comparing with the room left avoids computing a sum that has already wrapped; total
            // never exceeds kMax, so the subtraction cannot wrap either.
            total = file.size > kMax - total ? kMax : total + file.size;
        }
    }
    return total;
}

std::string uninstall_entry_json(const fs::path& root, const std::string& version,
                                 std::uint64_t size_bytes) {
    const std::string program = path_to_utf8(updater_executable(root));
    const std::string quoted = quote_argument(std::string_view(program));
    // nlohmann's object keeps its members sorted by name.
    nlohmann::json entry = nlohmann::json::object();
    entry["DisplayName"] = "Emberwake";
    entry["DisplayVersion"] = version;
    entry["Publisher"] = "Emberwake project";
    entry["DisplayIcon"] = program + ",0";
    entry["InstallLocation"] = path_to_utf8(root);
    entry["UninstallString"] = quoted + " --uninstall";
    entry["QuietUninstallString"] = quoted + " --uninstall --yes";
    entry["URLInfoAbout"] = website_url();
    entry["EstimatedSize"] = estimated_size_kib(size_bytes);
    entry["NoModify"] = 1;
    entry["NoRepair"] = 1;
    // Paths are bytes on Linux; a name that is not UTF-8 is written with replacement characters
    // rather than failing the whole entry.
    return entry.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

fs::path uninstall_location_of_json(std::string_view text) {
    const nlohmann::json entry = nlohmann::json::parse(text, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) return {};
    const auto location = entry.find("InstallLocation");
    if (location == entry.end() || !location->is_string()) return {};
    const std::string& value = location->get_ref<const std::string&>();
    // JSON can carry a zero character inside a string, and a system call taking the path as a C
    // string would stop there and see a different folder.
    if (value.empty() || value.find('\0') != std::string::npos) return {};
    fs::path path = path_from_utf8(value);
    if (!path.is_absolute()) return {};
    return path;
}

bool names_same_install(const fs::path& location, const fs::path& root) {
    if (location.empty() || root.empty()) return false;
    // The lexical test comes first so that an entry still matches when its folder is gone; the
    // disk test below catches one folder reached by two names, such as through a link.
    if (normalise_root(location) == normalise_root(root)) return true;
    std::error_code ec;
    if (!fs::is_directory(location, ec) || !fs::is_directory(root, ec)) return false;
    const bool same = fs::equivalent(location, root, ec);
    return !ec && same;
}

bool uninstall_entry_owned_by(const fs::path& root) {
    return names_same_install(read_uninstall_location(), root);
}

void register_install(const fs::path& root, const InstallState& state,
                      const ShortcutChoices& choices) {
    // An Error thrown here leaves the uninstall entry unwritten.
    create_shortcuts(root, choices);
    write_uninstall_entry(root, installed_client_version(state), installed_size_bytes(state));
}

}  // namespace emw
