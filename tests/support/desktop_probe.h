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

// A turn at the uninstall entry, held for one test: the test (and the programs it starts) may
// write, read and delete the entry while the object lives. On Windows the entry is one registry
// key per user, which every test program running in the same wine prefix at the same time would
// otherwise change under another's feet; the turn is a named mutex, so those tests take turns
// across processes. Elsewhere each test points the entry at a profile of its own and the turn
// costs nothing. Taken and given back on the same thread (the test's main thread).
class UninstallEntryTurn {
public:
    UninstallEntryTurn();
    ~UninstallEntryTurn();
    UninstallEntryTurn(const UninstallEntryTurn&) = delete;
    UninstallEntryTurn& operator=(const UninstallEntryTurn&) = delete;

private:
    void* handle_ = nullptr;
};

}  // namespace emw::test
