/*
 * Pins down how an install root turns into its key. instance_key_of_text works on Windows-style
 * text, where ASCII case, the kind of separator and separators at the end make no difference.
 * instance_key takes a path, which may be relative or hold dot steps, and must give one key for
 * one folder. The fixed hashes keep the normalisation from changing unnoticed, since a changed key
 * would no longer match one made before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/instance_lock.h"

namespace emw {
namespace {

namespace fs = std::filesystem;

// Expected keys are the first 16 hex digits of sha256sum over the normalised text.
TEST(InstanceKey, WindowsRootsDifferingInCaseSeparatorsAndTrailingSeparatorsShareOneKey) {
    const std::string expected = "2b9a28c8d39a47c5";  // sha256("c:\\games\\emberwake")
    // The last spelling ends in two backslashes and a slash: the whole run is dropped, not just
    // one separator.
    for (const char* root : {"C:\\Games\\Emberwake", "c:/games/emberwake/", "C:\\Games\\Emberwake\\",
                             "C:/GAMES/EMBERWAKE", "c:\\games\\emberwake\\\\/"}) {
        EXPECT_EQ(instance_key_of_text(root), expected) << root;
    }
}

// The separator goes even where it is all that follows the drive, so the three spellings hash the
// same two characters.
TEST(InstanceKey, DriveRootHashesTheDriveLetterAndColon) {
    EXPECT_EQ(instance_key_of_text("C:\\"), "826c0d7d3c42f5c5");  // sha256("c:")
    EXPECT_EQ(instance_key_of_text("c:/"), "826c0d7d3c42f5c5");
    EXPECT_EQ(instance_key_of_text("C:"), "826c0d7d3c42f5c5");
}

TEST(InstanceKey, OtherDifferencesGiveOtherKeys) {
    const std::string base = instance_key_of_text("C:\\Games\\Emberwake");
    EXPECT_NE(instance_key_of_text("C:\\Games\\Emberwake2"), base);
    EXPECT_NE(instance_key_of_text("D:\\Games\\Emberwake"), base);
    EXPECT_NE(instance_key_of_text("C:\\GAMES~1\\Emberwake"), base);  // short names are not resolved
    // Only ASCII letters are folded: "É" and "é" stay different.
    EXPECT_NE(instance_key_of_text("C:\\Spiele\\\xC3\x89mber"),
              instance_key_of_text("C:\\Spiele\\\xC3\xA9mber"));
    // Here the accented letter is the same on both sides and only the ASCII letters around it
    // differ in case, so the keys agree.
    EXPECT_EQ(instance_key_of_text("C:\\Spiele\\\xC3\xA9MBER"),
              instance_key_of_text("c:\\spiele\\\xC3\xA9mber"));
}

TEST(InstanceKey, IsSixteenLowerCaseHexDigits) {
    for (const char* root : {"C:\\", "/", "/home/player/Games/Emberwake", ""}) {
        const std::string key = instance_key_of_text(root);
        ASSERT_EQ(key.size(), 16u) << root;
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    }
}

// The test creates none of these folders, so equal keys must not depend on the folders existing.
TEST(InstanceKey, PathsOfOneFolderWrittenDifferentlyShareOneKey) {
    const fs::path base = fs::temp_directory_path() / "Games" / "Emberwake";
    const std::string key = instance_key(base);
    EXPECT_EQ(instance_key(base / ""), key);
    EXPECT_EQ(instance_key(base / "." / ""), key);
    EXPECT_EQ(instance_key(base.parent_path() / "x" / ".." / "Emberwake"), key);
    EXPECT_NE(instance_key(base / "Other"), key);
}

TEST(InstanceKey, RelativeRootIsTakenFromTheCurrentFolder) {
    EXPECT_EQ(instance_key("Games/Emberwake"), instance_key(fs::current_path() / "Games" / "Emberwake"));
}

}  // namespace
}  // namespace emw
