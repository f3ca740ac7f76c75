// The install seen from the desktop: shortcuts, the per-user uninstall entry and the default
// install folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "depot/install_state.h"

namespace emw {

enum class ShortcutFolder { Programs, Desktop };

struct ShortcutChoices {
    bool start_menu_shortcuts = true;
    bool desktop_shortcuts = false;
};

// Games/Emberwake on the system drive (Windows), $HOME/Games/Emberwake elsewhere.
std::filesystem::path default_install_root();

// EMWUPDATE_SHORTCUT_DIR/<Programs|Desktop> when that variable is set; else the desktop's own
// folder; empty when none can be had.
std::filesystem::path shortcut_folder(ShortcutFolder which);

// Writes one shortcut. Throws Error "Cannot save shortcut <path>" (or the COM text on Windows).
void create_shortcut(const std::filesystem::path& file, const std::filesystem::path& target,
                     const std::string& arguments, const std::filesystem::path& working_folder,
                     const std::filesystem::path& icon_file, int icon_index,
                     const std::string& description);

// Removes the old shortcuts, then creates those the choices ask for. Throws Error.
void create_shortcuts(const std::filesystem::path& root, const ShortcutChoices& choices);

// Deletes both shortcuts from both folders; never throws.
void remove_shortcuts();

// Rewrites a main shortcut of this install whose arguments hold "--play"; returns how many.
int fix_legacy_shortcuts(const std::filesystem::path& root);

// Shortcuts, then the uninstall entry with the "client" version and the installed size.
void register_install(const std::filesystem::path& root, const InstallState& state,
                      const ShortcutChoices& choices);

// The eleven values of the uninstall entry. Throws Error when any could not be written.
void write_uninstall_entry(const std::filesystem::path& root, const std::string& version,
                           std::uint64_t size_bytes);

// InstallLocation of the entry; empty when there is none or it cannot be read.
std::filesystem::path read_uninstall_location();

// Never throws.
void delete_uninstall_entry();

// The entry names this root: equal after lexical normalisation, or the same folder on disk.
bool uninstall_entry_owned_by(const std::filesystem::path& root);

// --- Pure rules behind the functions above (every system; no disk, no environment) ---------

// The Windows default root for a "SystemDrive" value: the value + "\\" when it has 1 to 259
// characters, else "C:\\", followed by "Games\\Emberwake".
std::string default_install_root_on_drive(std::string_view system_drive);

// EstimatedSize: size_bytes / 1024, or 0xFFFFFFFF when that does not fit 32 bits.
std::uint32_t estimated_size_kib(std::uint64_t size_bytes);

// The "client" version recorded in state ("0.0.0" when none), and the sum of the file sizes of
// every installed package's manifest (saturating instead of wrapping).
std::string installed_client_version(const InstallState& state);
std::uint64_t installed_size_bytes(const InstallState& state);

// The uninstall entry's eleven values as a JSON document (members in ascending name order).
std::string uninstall_entry_json(const std::filesystem::path& root, const std::string& version,
                                 std::uint64_t size_bytes);

// InstallLocation of an uninstall entry document; empty when the document is damaged (not JSON,
// not an object, no string InstallLocation) or the location is not an absolute path.
std::filesystem::path uninstall_location_of_json(std::string_view text);

// The owner rule for a known location: equal after making both absolute, normalising and
// dropping trailing separators, or both naming the same existing folder. False when either is
// empty.
bool names_same_install(const std::filesystem::path& location, const std::filesystem::path& root);

}  // namespace emw
