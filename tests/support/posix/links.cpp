/*
 * Makes symbolic links and looks at paths without following them; the cleanup helpers have nothing
 * to do here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

namespace emw::test {

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool directory) {
    std::error_code ec;
    if (directory) {
        std::filesystem::create_directory_symlink(target, link, ec);
    } else {
        std::filesystem::create_symlink(target, link, ec);
    }
    // Failure is recorded without ending the test.
    EXPECT_FALSE(ec) << "cannot link " << link << " to " << target << ": " << ec.message();
    return true;
}

bool made_links_removable() { return true; }

bool is_listed(const std::filesystem::path& path) {
    std::error_code ec;
    // A dangling link still counts as listed; a missing path or failed lookup does not.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void remove_links_made_below(const std::filesystem::path&) {}

}  // namespace emw::test
