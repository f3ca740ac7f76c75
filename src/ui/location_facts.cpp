/*
 * Judges whether a folder can take the install and gathers what is shown about it.
 * read_location_facts turns the typed text into a path and asks install_folder_message first; a
 * message ends the reading, so the other facts keep their defaults. chosen_folder_kind stands
 * apart and sorts a picked folder. Status, space and listing calls use error codes, so a failed
 * read becomes an answer and not an exception.
 */
#include "ui/location_facts.h"

#include <system_error>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/apply.h"
#include "engine/engine.h"
#include "platform/folder_access.h"

namespace emw::app {

namespace fs = std::filesystem;

namespace {

bool exists_on_disk(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

}  // namespace

fs::path nearest_existing_on_disk(const fs::path& path) {
    return nearest_existing(path, exists_on_disk);
}

std::string install_folder_message(const fs::path& folder, const fs::path& program_folder) {
    if (folder.empty() || !folder.is_absolute()) return validate_install_folder(folder);
    const fs::path normal = folder.lexically_normal();
    std::error_code ec;
    if (fs::exists(fs::status(normal, ec)) && !fs::is_directory(fs::status(normal, ec))) {
        return validate_install_folder(folder);  // a file
    }
    // Tested before the general rules, so a system folder gets this message and not, say, one
    // about its contents.
    if (is_system_folder(normal)) return kSystemFolderMessage;
    std::string message = validate_install_folder(folder);
    if (!message.empty()) return message;

    const bool install_there = install_state_exists(normal);
    // An install already in place lifts this rule, so it can be chosen again even when the running
    // program lies in it.
    if (!install_there && !program_folder.empty() &&
        (same_file(normal, program_folder) || path_is_inside(normal, program_folder))) {
        return kProgramFolderMessage;
    }
    const fs::path existing = nearest_existing_on_disk(normal);
    if (!fs::is_directory(fs::status(existing, ec))) return kPartIsFileMessage;
    if (!folder_writable(existing)) return kNotWritableMessage;
    return "";
}

LocationFacts read_location_facts(std::string_view typed, const fs::path& program_folder) {
    LocationFacts facts;
    const fs::path folder = path_from_utf8(typed);
    facts.message = install_folder_message(folder, program_folder);
    if (!facts.message.empty()) return facts;
    facts.installed_here = install_state_exists(folder.lexically_normal());
    std::error_code ec;
    const fs::space_info space = fs::space(nearest_existing_on_disk(folder), ec);
    // The standard library reports an unknown size as -1 in the unsigned type; taken as a number
    // it would look like enormous free space.
    if (!ec && space.available != static_cast<std::uintmax_t>(-1))
        facts.free_bytes = space.available;
    return facts;
}

ChosenFolderKind chosen_folder_kind(const fs::path& chosen) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(chosen, ec))) return ChosenFolderKind::Other;
    fs::directory_iterator first(chosen, ec);
    if (ec) return ChosenFolderKind::Other;  // cannot be listed
    // An iterator equal to the end right after opening means there are no entries.
    if (first == fs::directory_iterator()) return ChosenFolderKind::EmptyFolder;
    if (install_state_exists(chosen)) return ChosenFolderKind::Other;
    return ChosenFolderKind::FolderWithoutInstall;
}

}  // namespace emw::app
