// What an install left on the desktop, read the way the system keeps it: the uninstall entry's
// values (Linux: the entry file; Windows: the registry key) and the file names of shortcuts.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace emw::test {

// The uninstall entry's values by name (texts as UTF-8 strings, numbers as numbers); a
// discarded value when there is no entry.
nlohmann::json uninstall_entry_values();

// The file name of a shortcut called name: "<name>.lnk" on Windows, "<name>.desktop" elsewhere.
std::string shortcut_file_name(const std::string& name);

}  // namespace emw::test
