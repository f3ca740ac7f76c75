// Linux uninstall entry: the eleven values as one JSON file in the user's data folder.
#include <string>
#include <system_error>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/integration.h"
#include "platform/posix/posix_support.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

fs::path entry_file() {
    const fs::path data = posix::xdg_data_home();
    return data.empty() ? fs::path() : data / "emberwake" / "uninstall-entry.json";
}

// The file's text when it is a regular file of sensible size; nothing otherwise.
bool read_entry_text(const fs::path& file, std::string& text) {
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(fs::symlink_status(file, ec))) return false;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxEntryBytes) return false;
    try {
        text = read_file_text(file);
    } catch (const Error&) {
        return false;
    }
    return true;
}

}  // namespace

void write_uninstall_entry(const fs::path& root, const std::string& version,
                           std::uint64_t size_bytes) {
    const Error failure("Cannot write the uninstall entry to the registry");
    const fs::path file = entry_file();
    if (file.empty()) throw failure;
    // An entry that cannot be read belongs to nobody we know of; keep its bytes beside the new
    // one rather than losing them without a trace.
    std::string old;
    if (read_entry_text(file, old) && uninstall_location_of_json(old).empty()) {
        fs::path kept = file;
        kept += ".damaged";
        std::error_code ec;
        fs::copy_file(file, kept, fs::copy_options::overwrite_existing, ec);
    }
    try {
        write_file_atomic(file, uninstall_entry_json(root, version, size_bytes));
    } catch (const Error&) {
        throw failure;
    }
}

fs::path read_uninstall_location() {
    std::string text;
    if (!read_entry_text(entry_file(), text)) return {};
    return uninstall_location_of_json(text);
}

void delete_uninstall_entry() {
    const fs::path file = entry_file();
    if (file.empty()) return;
    std::error_code ec;
    fs::remove(file, ec);
    const fs::path folder = file.parent_path();
    if (fs::is_directory(fs::symlink_status(folder, ec))) fs::remove(folder, ec);  // when empty
}

}  // namespace emw
