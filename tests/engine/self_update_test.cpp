/*
 * Checks the pieces an updater needs to replace itself and start again: building the argument list
 * for the restart, passing requests between runs as files, deleting the retired program and
 * copying the running one into an install. The argument test is pure computation; the others work
 * on real files in a temporary folder. Requests are written one by one into a handoff folder under
 * the state folder, and taking them returns and deletes them. The retired program may be deleted
 * only while no journal exists, because a rollback may still need it.
 */
#include "engine/self_update.h"

#include <gtest/gtest.h>

#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Args = std::vector<std::string>;

// The expected lists start with "--updated", keep the other raw options in order, add "--root"
// when the raw options have none, then those extras not already given, and end with "--" and the
// game's arguments. In the first row "--updated" moves to the front and "--root" lands before
// "--", where the game does not receive it.
TEST(RestartArguments, Table) {
    const fs::path root = "/games/R";
    struct Case {
        Args raw;
        Args extra;
        Args expected;
    };
    const Case cases[] = {
        {{"--headless", "--updated", "--channel", "beta", "--", "-windowed"},
         {},
         {"--updated", "--headless", "--channel", "beta", "--root", "/games/R", "--", "-windowed"}},
        {{"--root", "/elsewhere", "--update-now"},
         {"--update-now"},
         {"--updated", "--root", "/elsewhere", "--update-now"}},
        {{"--play"}, {"--play"}, {"--updated", "--play", "--root", "/games/R"}},
        {{}, {"--devkit"}, {"--updated", "--root", "/games/R", "--devkit"}},
        // A lone "--" with no game arguments is not repeated; "--updated" after "--" is the game's.
        {{"--headless", "--"}, {}, {"--updated", "--headless", "--root", "/games/R"}},
        {{"--", "--updated"}, {}, {"--updated", "--root", "/games/R", "--", "--updated"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(restart_arguments(c.raw, root, c.extra), c.expected)
            << ::testing::PrintToString(c.raw);
    }
}

TEST(HandOff, RequestsComeBackOldestFirstAndTheirFilesGo) {
    TempDir root;
    write_hand_off(root.path(), {"--play", "--", "ünïcode arg"});
    // An empty argument list is a request too and must come back as an empty entry, not disappear.
    write_hand_off(root.path(), {});
    write_hand_off(root.path(), {"--uninstall"});
    const auto requests = take_hand_offs(root.path());
    // ASSERT ends the test here on a wrong count, before the indexing below could run out of
    // range.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (Args{"--play", "--", "ünïcode arg"}));
    EXPECT_EQ(requests[1], Args{});
    EXPECT_EQ(requests[2], (Args{"--uninstall"}));
    // The folder itself stays: is_empty throws for a path that does not exist.
    EXPECT_TRUE(fs::is_empty(state_dir(root.path()) / "handoff"));
    EXPECT_TRUE(take_hand_offs(root.path()).empty());
}

TEST(HandOff, MalformedRequestsAreDroppedAndDeleted) {
    TempDir root;
    const fs::path folder = state_dir(root.path()) / "handoff";
    // One element that is not a string spoils the whole request; "ok" is not delivered on its own.
    test::write_text(folder / "1-1.json", "[\"ok\", 3]");
    test::write_text(folder / "2-1.json", "{not json");
    test::write_text(folder / "3-1.json", "{\"a\":\"b\"}");
    // Comes after three bad files, so one bad request must not stop the reading of later ones.
    test::write_text(folder / "4-1.json", "[\"good\"]");
    test::write_text(folder / "5-1.json.tmp", "[\"half\"]");  // still being written: left alone
    const auto requests = take_hand_offs(root.path());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], Args{"good"});
    EXPECT_FALSE(fs::exists(folder / "1-1.json"));
    EXPECT_FALSE(fs::exists(folder / "2-1.json"));
    EXPECT_TRUE(fs::exists(folder / "5-1.json.tmp"));
}

TEST(HandOff, NoFolderMeansNoRequests) {
    TempDir root;
    // A plain directory iterator would throw on the absent folder.
    EXPECT_TRUE(take_hand_offs(root.path()).empty());
}

TEST(RemoveOldCopy, DeletesTheRetiredProgramAndIgnoresItsAbsence) {
    TempDir root;
    fs::path old = updater_executable(root.path());
    // += appends to the file name without a separator, which names a sibling of the program.
    old += ".old";
    test::write_text(old, "old image");
    remove_old_copy(root.path(), false);
    EXPECT_FALSE(fs::exists(old));
    remove_old_copy(root.path(), true);  // nothing there: returns at once
}

TEST(RemoveOldCopy, KeepsTheRetiredProgramWhileAnInterruptedUpdateMayNeedIt) {
    TempDir root;
    fs::path old = updater_executable(root.path());
    old += ".old";
    test::write_text(old, "old image, the backup of a swap");
    // The journal's presence alone holds the deletion back; its content names no file.
    test::write_text(state_dir(root.path()) / "journal.json", "{}");
    remove_old_copy(root.path(), false);
    EXPECT_TRUE(fs::exists(old));
    fs::remove(state_dir(root.path()) / "journal.json");
    remove_old_copy(root.path(), false);
    EXPECT_FALSE(fs::exists(old));
}

TEST(RemoveOldCopy, GivesUpSilentlyWhenItCannotDelete) {
    TempDir root;
    fs::path old = updater_executable(root.path());
    old += ".old";
    fs::create_directories(old / "child");  // a non-empty folder cannot be removed as a file
    // An exception escaping from this call would fail the test.
    remove_old_copy(root.path(), false);
    EXPECT_TRUE(fs::exists(old));
}

TEST(InstallUpdaterCopy, CopiesTheRunningProgramAndIsIdempotent) {
    TempDir dir;
    // This folder does not exist yet, so the copy has to create it.
    const fs::path root = dir / "new root";
    install_updater_copy(root);
    const fs::path copy = updater_executable(root);
    ASSERT_TRUE(fs::is_regular_file(copy));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(own_executable_path()));
    // No copy under the ".new" name may stay behind. The suffix goes onto a temporary path, so
    // copy keeps its value.
    EXPECT_FALSE(fs::exists(fs::path(copy) += ".new"));
    install_updater_copy(root);  // again, over the existing copy
    EXPECT_EQ(fs::file_size(copy), fs::file_size(own_executable_path()));
}

TEST(InstallUpdaterCopy, FailureNamesTheRoot) {
    TempDir dir;
    test::write_text(dir / "file", "x");
    // A folder cannot be made below a regular file, so the copy must fail.
    const fs::path root = dir / "file" / "root";
    try {
        install_updater_copy(root);
        FAIL() << "no error";
    } catch (const Error& e) {
        // rfind from position 0 tests for a prefix; the reason after the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot copy the updater into " + path_to_utf8(root) + ": ", 0), 0u)
            << e.what();
    }
}

}  // namespace
}  // namespace emw
