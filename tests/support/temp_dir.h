// A fresh folder under the system's temporary folder, deleted with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace emw::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to path, creating parent folders; fails the test on error.
void write_text(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Makes link a symbolic link to target (a folder link when directory is set), one that this
// system shows as a link. False when none can be made so (wine makes Windows links in name only
// and hides Linux links that lead nowhere), so that the test can skip; any other failure fails
// the test. Implemented in support/posix and support/win32.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool directory = false);

// True when the folder holding path lists its name: whatever is there, a link included, is not
// followed.
bool is_listed(const std::filesystem::path& path);

// False where a program of this system cannot delete the folder links make_symlink makes (wine
// removes no Linux link to a folder through RemoveDirectoryW).
bool made_links_removable();

// Removes the links that make_symlink made below folder, as links. Where the library removes a
// link as a link (Linux) there is nothing to do; mingw's library takes a folder link for a
// folder and would empty its target. TempDir calls it before deleting its folder.
void remove_links_made_below(const std::filesystem::path& folder);

}  // namespace emw::test
