#include "support/desktop_probe.h"

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace emw::test {

nlohmann::json uninstall_entry_values() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // An unset or relative folder gives a discarded value, the same result as malformed JSON gives
    // below.
    if (data == nullptr || *data != '/') return nlohmann::json::value_t::discarded;
    const std::filesystem::path file =
        std::filesystem::path(data) / "emberwake" / "uninstall-entry.json";
    return nlohmann::json::parse(read_text(file), nullptr, false);
}

std::string shortcut_file_name(const std::string& name) { return name + ".desktop"; }

// Each test has the entry in a profile of its own (XDG_DATA_HOME).
UninstallEntryTurn::UninstallEntryTurn() = default;
UninstallEntryTurn::~UninstallEntryTurn() = default;

}  // namespace emw::test
