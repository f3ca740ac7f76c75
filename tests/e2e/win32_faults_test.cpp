// End-to-end on Windows: what the user's surroundings do to an install there. Folders whose
// names Windows refuses, paths beyond the old 260-character limit, and a game file held open by
// another program while an update swaps it.
#include <windows.h>

#include "headless_fixture.h"

namespace emw::e2e {
namespace {

using namespace std::chrono_literals;

// Nothing at all below folder.
bool empty_folder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

TEST_F(Headless, RootsThatWindowsRefusesFailWithTheirReasonAndCreateNothing) {
    publish_release("1.0.0", "a");
    const fs::path parent = dir_ / "choices";
    fs::create_directories(parent);
    struct Case {
        const char* what;
        fs::path root;
    };
    const Case cases[] = {
        {"forbidden character", parent / "Games<1>"},
        {"forbidden character in a parent", parent / "What?" / "Emberwake"},
        {"reserved device name", parent / "NUL" / "Emberwake"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = test::run_program(
            test::program_path(), {"--headless", "--no-shortcuts", "--root", path_to_utf8(c.root),
                                   "--depot", path_to_utf8(depot_), "--pubkey", pubkey_});
        EXPECT_EQ(result.exit_code, 1) << c.what << ": " << result.out << result.err;
        const std::string expected = "error: Cannot create " + display_path(c.root) + ": ";
        EXPECT_EQ(result.err.rfind(expected, 0), 0u) << c.what << ": " << result.err;
        EXPECT_GT(result.err.size(), expected.size() + 1) << c.what << ": the system's reason follows";
        EXPECT_TRUE(empty_folder(parent)) << c.what << ": nothing may be created";
    }
}

TEST_F(Headless, InstallDeeperThanTheOldPathLimitWorksAndUpdates) {
    root_ = dir_ / std::string(100, 'd') / std::string(100, 'e') / "Emberwake Games";
    publish_release("1.0.0", "a");
    const ProgramResult install = run({"--headless", "--no-shortcuts"});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    ASSERT_GT((root_ / "game" / "paks" / "extra.pak").wstring().size(), 260u);
    EXPECT_EQ(test::read_text(root_ / "game" / "paks" / "extra.pak"), pak('x', 70000));

    publish_release("1.0.1", "b");
    const ProgramResult update = run({"--headless"});
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
    EXPECT_TRUE(contains(update.out, "Done: 2 files written, 0 removed, 6 verified.")) << update.out;
    EXPECT_EQ(test::read_text(root_ / "game" / "paks" / "base.pak"), pak('b', 200000));
}

TEST_F(Headless, GameFileHeldOpenDuringAnUpdateRestoresTheInstall) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    publish_release("1.0.1", "b");

    // Another program (an anti-virus scanner, a file viewer) holds the pak without any sharing
    // for longer than the move's retries last.
    const fs::path pak_file = root_ / "game" / "paks" / "base.pak";
    const HANDLE held = CreateFileW(pak_file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ProgramResult blocked = run({"--headless"});
    CloseHandle(held);
    EXPECT_EQ(blocked.exit_code, 1) << blocked.out << blocked.err;
    // Whichever step meets the held file first (reading it to check it, or moving it) names it.
    EXPECT_EQ(blocked.err.rfind("error: Cannot ", 0), 0u) << blocked.err;
    EXPECT_TRUE(contains(blocked.err, display_path(pak_file))) << blocked.err;
    // Everything is as the old release left it.
    EXPECT_EQ(test::read_text(pak_file), pak('a', 200000));
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.0\n");
    EXPECT_EQ(state().packages.at("client").version, "1.0.0");
    const nlohmann::json report = check(10);
    EXPECT_EQ(report["packages"]["client"]["installed"], "1.0.0");

    // Once the other program let go, the same update goes through.
    const ProgramResult update = run({"--headless"});
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
    EXPECT_EQ(test::read_text(pak_file), pak('b', 200000));
    EXPECT_EQ(state().packages.at("client").version, "1.0.1");
}

TEST_F(Headless, GameFileReadWithDeleteSharingDoesNotBlockAnUpdate) {
    publish_release("1.0.0", "a");
    ASSERT_EQ(run({"--headless", "--no-shortcuts"}).exit_code, 0);
    publish_release("1.0.1", "b");
    // A reader that shares delete access (as the program's own readers do) lets the update move
    // the old file aside and put the new one in its place, and keeps reading the old bytes.
    const fs::path pak_file = root_ / "game" / "paks" / "base.pak";
    const HANDLE reader = CreateFileW(pak_file.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const ProgramResult update = run({"--headless"});
    char head[16] = {};
    DWORD got = 0;
    ReadFile(reader, head, sizeof head, &got, nullptr);
    CloseHandle(reader);
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
    EXPECT_EQ(std::string(head, got), pak('a', 200000).substr(0, sizeof head));
    EXPECT_EQ(test::read_text(pak_file), pak('b', 200000));
    EXPECT_EQ(state().packages.at("client").version, "1.0.1");
}

}  // namespace
}  // namespace emw::e2e
