/*
 * Converts a swap's record to JSON text and back, with paths joined to root in memory and written
 * relative to it in the text. Writing only translates, while reading tests each path against the
 * rule for its role before joining it to root, so the path rules here and the paths the swap picks
 * have to change together. The list readers append to the journal that parse_journal is building,
 * and a throw from them drops the half-filled result.
 */
#include "engine/swap_journal.h"

#include <string_view>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/json_read.h"
#include "depot/manifest.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Written by journal_to_json and required by parse_journal, which refuses other numbers, older or
// newer.
constexpr int kJournalVersion = 1;
// The closing slash matters: what follows the prefix must be digits only, so
// ".emwupdate/staging/apply/12" is tested as "12" and a deeper path fails.
constexpr std::string_view kApplyPrefix = ".emwupdate/staging/apply/";
constexpr std::string_view kBackupPrefix = ".emwupdate/backup/";
constexpr std::string_view kRetiredProgram = "EMWUpdate.exe.old";

// Works on the text of the paths alone, so the file need not exist. The UTF-8 bytes are copied one
// by one because std::u8string does not convert to std::string.
std::string relative_text(const fs::path& path, const fs::path& root) {
    const std::u8string text = path.lexically_relative(root).generic_u8string();
    return std::string(text.begin(), text.end());
}

bool all_digits(std::string_view text) {
    // The empty case needs its own test: find_first_not_of returns npos for empty text too, and a
    // bare prefix without a number would pass.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A path of the install outside the state folder.
bool is_install_path(std::string_view text) {
    if (!check_rel_path(text)) return false;
    // Without a slash the whole text is the first part, so the state folder itself is refused as
    // well. Lower-casing also refuses ".EMWUpdate/x", which names the same folder where file names
    // ignore case.
    const std::string first = ascii_lower(text.substr(0, text.find('/')));
    return first != ".emwupdate";
}

bool is_prepared_path(std::string_view text) {
    // The prefix must be compared first: the second substr throws when the text is shorter than
    // the prefix, and && keeps it from running then.
    return text.substr(0, kApplyPrefix.size()) == kApplyPrefix &&
           all_digits(text.substr(kApplyPrefix.size()));
}

// Backups of replaced files are plain numbers and those of removed files carry a final "d", so
// ".emwupdate/backup/3" fits only a replacement and ".emwupdate/backup/3d" only a removal. The
// retired program lies directly in root and is accepted for replacements alone.
bool is_backup_path(std::string_view text, bool removal) {
    if (!removal && text == kRetiredProgram) return true;
    if (text.substr(0, kBackupPrefix.size()) != kBackupPrefix) return false;
    std::string_view name = text.substr(kBackupPrefix.size());
    if (removal) {
        if (name.empty() || name.back() != 'd') return false;
        // A name of just "d" becomes empty here and is refused by all_digits.
        name.remove_suffix(1);
    }
    return all_digits(name);
}

// Reads member name of entry as a path relative to root that passes rule.
template <typename Rule>
fs::path read_path(const Json& entry, const char* name, const fs::path& root, Rule rule) {
    const std::string text = json_required_string(entry, name, "journal entry");
    // Tested before the join because operator/ discards root when its right side is an absolute
    // path.
    if (!rule(text)) throw Error("unexpected path '" + text + "'");
    return root / path_from_utf8(text);
}

void read_replaced(const Json& list, const fs::path& root, SwapJournal& journal) {
    if (!list.is_array()) throw Error("\"replaced\" is not a list");
    for (const Json& entry : list) {
        SwapJournal::Replace replace;
        replace.destination = read_path(entry, "destination", root, is_install_path);
        replace.prepared = read_path(entry, "prepared", root, is_prepared_path);
        // Not read through read_path, since empty text is valid here and means there was no
        // previous file. It must leave the path empty; joined to root it would name the root
        // folder.
        const std::string backup = json_required_string(entry, "backup", "journal entry");
        if (!backup.empty()) {
            if (!is_backup_path(backup, false)) throw Error("unexpected path '" + backup + "'");
            replace.backup = root / path_from_utf8(backup);
        }
        replace.object = json_required_string(entry, "object", "journal entry");
        // The member has to be present but may be empty; other text must be a SHA-256 in hex.
        if (!replace.object.empty() && !is_sha256_hex(replace.object)) {
            throw Error("unexpected object '" + replace.object + "'");
        }
        replace.item = json_optional_string(entry, "item");
        journal.replaced.push_back(std::move(replace));
    }
}

void read_removed(const Json& list, const fs::path& root, SwapJournal& journal) {
    if (!list.is_array()) throw Error("\"removed\" is not a list");
    for (const Json& entry : list) {
        SwapJournal::Remove remove;
        remove.original = read_path(entry, "original", root, is_install_path);
        // Empty text marks a file that was already gone, and the backup path then stays empty.
        const std::string backup = json_required_string(entry, "backup", "journal entry");
        if (!backup.empty()) {
            if (!is_backup_path(backup, true)) throw Error("unexpected path '" + backup + "'");
            remove.backup = root / path_from_utf8(backup);
        }
        const std::string base = json_required_string(entry, "base", "journal entry");
        // "." stands for root itself, the form journal_to_json writes for a package installed
        // directly in root, so it is let through before the install path rule.
        if (base != "." && !is_install_path(base)) throw Error("unexpected path '" + base + "'");
        remove.base = base == "." ? root : root / path_from_utf8(base);
        journal.removed.push_back(std::move(remove));
    }
}

}  // namespace

fs::path journal_file(const fs::path& root) { return state_dir(root) / "journal.json"; }

std::string journal_to_json(const SwapJournal& journal, const fs::path& root) {
    Json replaced = Json::array();
    for (const SwapJournal::Replace& entry : journal.replaced) {
        // move_aside is not written, so entries read back have it false. An empty backup is
        // written as empty text, which read_replaced takes as no previous file.
        replaced.push_back(
            {{"backup", entry.backup.empty() ? "" : relative_text(entry.backup, root)},
             {"destination", relative_text(entry.destination, root)},
             {"item", entry.item},
             {"object", entry.object},
             {"prepared", relative_text(entry.prepared, root)}});
    }
    Json removed = Json::array();
    for (const SwapJournal::Remove& entry : journal.removed) {
        const std::string base = entry.base == root ? "." : relative_text(entry.base, root);
        removed.push_back(
            {{"backup", entry.backup.empty() ? "" : relative_text(entry.backup, root)},
             {"base", base},
             {"original", relative_text(entry.original, root)}});
    }
    Json created = Json::array();
    for (const fs::path& folder : journal.created_folders) {
        created.push_back(relative_text(folder, root));
    }
    const Json document = {{"createdFolders", std::move(created)},
                           {"newState", journal.new_state},
                           {"oldState", journal.old_state},
                           {"removed", std::move(removed)},
                           {"replaced", std::move(replaced)},
                           {"version", kJournalVersion}};
    return json_dump(document, true, "The update journal cannot be written: a path is not UTF-8.");
}

SwapJournal parse_journal(std::string_view text, const fs::path& root) {
    try {
        const Json document = parse_json_document(text, "not valid JSON: ");
        if (!document.is_object()) throw Error("not an object");
        // Checked before the other members, so a journal in another format is reported as such and
        // not as one with missing fields.
        if (json_required_int(document, "version", "journal") != kJournalVersion) {
            throw Error("unknown version");
        }
        SwapJournal journal;
        journal.new_state = json_required_string(document, "newState", "journal");
        journal.old_state = json_required_string(document, "oldState", "journal");
        // The new digest is required, while an empty old one means there was no state file before
        // the swap.
        if (!is_sha256_hex(journal.new_state) ||
            (!journal.old_state.empty() && !is_sha256_hex(journal.old_state))) {
            throw Error("bad state digest");
        }
        // A missing list counts as empty, but a member of another type, null included, is refused
        // by the reader.
        read_replaced(document.value("replaced", Json::array()), root, journal);
        read_removed(document.value("removed", Json::array()), root, journal);
        const Json created = document.value("createdFolders", Json::array());
        if (!created.is_array()) throw Error("\"createdFolders\" is not a list");
        for (const Json& folder : created) {
            if (!folder.is_string() || !is_install_path(folder.get<std::string>())) {
                throw Error("unexpected folder in \"createdFolders\"");
            }
            // The order of the list is kept, because parents must stay before their children.
            journal.created_folders.push_back(root / path_from_utf8(folder.get<std::string>()));
        }
        return journal;
    } catch (const Error& e) {
        throw Error(std::string("The update journal is damaged (") + e.what() + ")");
    } catch (const Json::exception& e) {
        // The JSON library throws its own exception type, for instance from value(). Wrapping it
        // here lets callers handle a damaged journal by catching Error alone.
        throw Error(std::string("The update journal is damaged (") + e.what() + ")");
    }
}

}  // namespace emw
