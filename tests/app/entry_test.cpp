// The entry, run as the real program.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/self_update.h"
#include "platform/instance_lock.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace emw::app {
namespace {

using test::run_program;
using test::TempDir;

TEST(Entry, HelpAndVersionWinOverArgumentErrors) {
    const auto help = run_program(test::program_path(), {"--help", "bogus"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, usage_text());
    EXPECT_EQ(help.err, "");

    const auto plain = run_program(test::program_path(), {"-v"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.out, version_line());
}

TEST(Entry, ParseErrorsGoToStandardErrorWithUsageAndExit2) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--root"}, "--root needs a value"},
        {{"bogus", "--help"}, "Unknown option bogus"},
        {{"--play", "--devkit"}, "Use either --play or --devkit"},
        {{"--check", "--channel", "Beta"}, "Invalid channel name 'Beta'"},
    };
    for (const Case& c : cases) {
        const auto result = run_program(test::program_path(), c.args);
        EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(result.err, "error: " + c.error + "\n\n" + usage_text() + "\n");
        EXPECT_EQ(result.out, "");
    }
}

// A window launch shows its errors in a message box. Without a display none can be shown, and
// the message alone (no usage text) goes to standard error instead.
class WindowLaunchWithoutDisplay : public ::testing::Test {
protected:
    test::ScopedEnv x11_{"DISPLAY", std::nullopt};
    test::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(WindowLaunchWithoutDisplay, ValidationErrorShowsOnlyTheMessage) {
    TempDir root;
    const auto result =
        run_program(test::program_path(), {"--root", root.path().string(), "--channel", "Beta"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "error: Invalid channel name 'Beta'\n");
}

TEST_F(WindowLaunchWithoutDisplay, UninstallOfAFolderWithoutInstallExits1) {
    TempDir root;
    const auto result =
        run_program(test::program_path(), {"--uninstall", "--root", root.path().string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "error: Emberwake is not installed in " + path_to_utf8(root.path()) + ".\n");
}

// A build without the window (the Windows build, for now) answers a launch that would open it
// with a plain refusal, never with a silent success.
TEST_F(WindowLaunchWithoutDisplay, BuildWithoutTheWindowRefusesAWindowLaunch) {
    if (EMW_HAS_WINDOW) GTEST_SKIP() << "this build has the window (tested with the window)";
    TempDir root;
    // The test-key program: a build without a release key stops before any window launch.
    const auto result =
        run_program(test::program_with_test_key_path(), {"--root", path_to_utf8(root.path())});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "error: this build of EMWUpdate has no window; use --headless\n");
    EXPECT_EQ(result.out, "");
}

// The lock tests run with the default (web) depot, which needs a built-in key: the test-only
// program has the test key.
TEST(Entry, SecondHeadlessRunOfAHeldInstallExits4) {
    TempDir root;
    InstanceLock held = acquire_instance_lock(root.path(), 0);
    ASSERT_TRUE(held.held());
    const auto result = run_program(test::program_with_test_key_path(),
                                    {"--headless", "--root", root.path().string()});
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.err,
              "error: EMWUpdate is already running for " + path_to_utf8(root.path()) + "\n");
}

TEST(Entry, WindowLaunchOfAHeldInstallHandsItsArgumentsOver) {
    TempDir root;
    write_install_state(root.path(), InstallState{});
    InstanceLock held = acquire_instance_lock(root.path(), 0);
    ASSERT_TRUE(held.held());
    const std::vector<std::string> args{"--root", root.path().string(), "--play", "--",
                                        "-windowed", "two words"};
    const auto result = run_program(test::program_with_test_key_path(), args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const auto requests = take_hand_offs(root.path());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], args);
}

}  // namespace
}  // namespace emw::app
