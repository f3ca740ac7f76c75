/*
 * Checks that file_link_count gives the number of hard links to a file whichever of its names is
 * asked, and 0 with an error for a missing name.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <system_error>

#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

TEST(FileLinkCount, CountsEveryNameOfTheFileAndReportsAMissingOne) {
    test::TempDir dir;
    const fs::path file = dir / "object";
    test::write_text(file, "content");
    std::error_code ec;
    EXPECT_EQ(file_link_count(file, ec), 1u);
    EXPECT_FALSE(ec) << ec.message();

    fs::create_hard_link(file, dir / "second");
    for (const fs::path& name : {file, dir / "second"}) {
        EXPECT_EQ(file_link_count(name, ec), 2u) << name;
        EXPECT_FALSE(ec) << ec.message();
    }
    // The content lives on under the second name, and the first becomes the missing one for the
    // last check.
    fs::remove(file);
    EXPECT_EQ(file_link_count(dir / "second", ec), 1u);

    ec = std::make_error_code(std::errc::io_error);  // cleared on success, set on failure
    EXPECT_EQ(file_link_count(file, ec), 0u);
    EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace emw
