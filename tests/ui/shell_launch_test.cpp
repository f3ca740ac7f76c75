// Window launches of the real program: without a display, and the error message box.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "engine/engine.h"
#include "depot/keys.h"
#include "platform/process.h"
#include "support/depot_builder.h"
#include "support/fault_server.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/test_game.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/xvfb_server.h"
#include "x11_windows.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Runs the real program as a separate process with a temporary profile, install folder and folder
// depot, and judges it by exit code, output, files on disk and X11 windows. The constructor
// redirects the profile variables before a program starts. A typical test then publishes a
// release, installs it headless, and runs the program again with the options under test. Where a
// window must be closed from outside, the program runs on a second thread while the test thread
// finds the window on a private Xvfb display.
class Launch : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so profile_ already exists when the three
    // variables take their paths from it.
    Launch()
        : home_("HOME", profile_.path().string()),
          data_("XDG_DATA_HOME", (profile_ / "data").string()),
          runtime_("XDG_RUNTIME_DIR", (profile_ / "run").string()) {
        fs::create_directories(profile_ / "run");
        // The XDG rules want a runtime folder that its owner alone can access, so the permissions
        // are replaced and not added to what the umask left.
        fs::permissions(profile_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Publishes a release of the client (the test game and a pak) and installs it headless.
    void install(const std::string& version) {
        publish(version);
        const test::ProgramResult installed = run({"--headless"});
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        test::reset_test_game(game_executable(root_));
    }

    void publish(const std::string& version) {
        const std::string game = test::read_text(test::test_game_program());
        // Both executables are copies of the test game. The pak is made from the last character of
        // the version, '0' for 1.0.0 and '1' for 1.0.1, so version must not be empty, and two
        // releases meant to differ here need different last characters.
        test::publish_files(depot_,
                            {{"EMW.exe", game, true},
                             {"EMWDEVKIT.exe", game, true},
                             {"paks/base.pak", test::pattern_bytes(80000, version.back())},
                             {"readme.txt", "Emberwake " + version + "\n"}},
                            {"client", version});
    }

    test::ProgramResult run(std::vector<std::string> args) const {
        // The common options go in front because a test's own list may contain "--", and what
        // follows that belongs to the game.
        args.insert(args.begin(), {"--root", root_.string(), "--depot", depot_.string(), "--pubkey",
                                   base64_encode(test::test_public_key().data(), 32),
                                   "--no-shortcuts"});
        return test::run_program(test::program_with_test_key_path(), args);
    }

    // Runs the program on its own thread; join() waits for it.
    class Running {
    public:
        // The arguments are copied into the thread, but the fixture is held by reference and must
        // outlive it.
        Running(const Launch& launch, std::vector<std::string> args)
            : thread_([this, &launch, args] { result_ = launch.run(args); }) {}
        test::ProgramResult join() {
            // Joining first makes the read of result_ free of a race. Call it exactly once: a
            // second join throws, and destroying an unjoined thread ends the whole test process.
            thread_.join();
            return result_;
        }

    private:
        // Declared before thread_, so it is constructed before the thread can write to it.
        test::ProgramResult result_;
        std::thread thread_;
    };

    // A private display for the window, drawn with the software renderer.
    bool start_display() {
        std::string why;
        xvfb_ = test::XvfbServer::try_start(why);
        if (!xvfb_) {
            // The reason is stored because GTEST_SKIP returns only from the function it stands in;
            // the test body has to do the skipping.
            skip_reason_ = "Xvfb cannot start: " + why;
            return false;
        }
        display_.emplace("DISPLAY", xvfb_->display());
        return true;
    }

    TempDir profile_;
    TempDir dir_;
    ScopedEnv home_, data_, runtime_;
    ScopedEnv renderer_{"SDL_RENDER_DRIVER", "software"};
    fs::path root_ = dir_ / "Emberwake";
    fs::path depot_ = dir_ / "depot";
    std::unique_ptr<test::XvfbServer> xvfb_;
    std::optional<ScopedEnv> display_;
    std::string skip_reason_;
};

TEST_F(Launch, QuickPlayOfAnUpToDateInstallStartsTheGameWithoutAWindow) {
    // With no X display to open a window on, exit code 0 shows that the up-to-date path went
    // straight to the game.
    ScopedEnv no_x("DISPLAY", "");
    install("1.0.0");
    const test::ProgramResult played = run({"--play", "--", "-windowed", "two words"});
    EXPECT_EQ(played.exit_code, 0) << played.err;
    const auto record = test::wait_for_test_game(game_executable(root_));
    ASSERT_TRUE(record);
    // The argument with a space must arrive as one piece.
    EXPECT_EQ(record->args, (std::vector<std::string>{"-windowed", "two words"}));
    // The game is still running after the program has exited, so the test has to end it and wait
    // for that.
    test::tell_test_game_to_exit(game_executable(root_));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root_)));
}

TEST_F(Launch, QuickPlayWithAnUpdateUpdatesInTheWindowThenStartsTheGame) {
    if (!start_display()) GTEST_SKIP() << skip_reason_;
    install("1.0.0");
    // Published after the install, so the depot is one release ahead when --play checks it.
    publish("1.0.1");
    // Nothing here closes the window, so this call returns only if the program ends by itself
    // after the update.
    const test::ProgramResult played = run({"--play", "--", "-windowed"});
    EXPECT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.1\n");
    const auto record = test::wait_for_test_game(game_executable(root_));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{"-windowed"}));
    test::tell_test_game_to_exit(game_executable(root_));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root_)));
}

TEST_F(Launch, RepairAndUninstallOpenTheWindowAndCloseWithExitZero) {
    if (!start_display()) GTEST_SKIP() << skip_reason_;
    install("1.0.0");
    test::write_text(root_ / "game" / "readme.txt", "damaged\n");

    Running repair(*this, {"--repair"});
    const unsigned long window =
        test::wait_for_x11_window(xvfb_->display(), "Emberwake", std::chrono::seconds(30));
    // The repair runs at once; the window stays open until it is closed.
    for (int i = 0; i < 600 && test::read_text(root_ / "game" / "readme.txt") != "Emberwake 1.0.0\n";
         ++i) {
        // 600 waits of 50 ms limit the loop to about 30 seconds; the expectation below then
        // reports a repair that never finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.0\n");
    // Not an assertion: a fatal failure would leave the test before join(), with the thread still
    // running.
    EXPECT_NE(window, 0u);
    // Closing during the repair would cancel it first; wait until its lock is free.
    for (int i = 0; i < 600; ++i) {
        InstallLock probe = acquire_install_lock(root_);
        if (probe.held()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (window) test::close_x11_window(xvfb_->display(), window);
    const test::ProgramResult repaired = repair.join();
    EXPECT_EQ(repaired.exit_code, 0) << repaired.err;

    Running uninstall(*this, {"--uninstall"});
    const unsigned long dialog =
        test::wait_for_x11_window(xvfb_->display(), "Emberwake", std::chrono::seconds(30));
    EXPECT_NE(dialog, 0u);
    if (dialog) test::close_x11_window(xvfb_->display(), dialog);
    const test::ProgramResult closed = uninstall.join();
    EXPECT_EQ(closed.exit_code, 0) << closed.err;
    EXPECT_TRUE(install_state_exists(root_));  // closing the dialog removes nothing
}

TEST_F(Launch, WithoutADisplayTheWindowFailsWithExitOneAndWritesNothing) {
    ScopedEnv no_x("DISPLAY", "");
    ScopedEnv no_wayland("WAYLAND_DISPLAY", "");
    const fs::path root = dir_ / "Emberwake";
    const test::ProgramResult result =
        test::run_program(test::program_with_test_key_path(), {"--root", root.string()});
    EXPECT_EQ(result.exit_code, 1);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(result.err.rfind("Cannot open a window: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(root));

    // Errors meant for a message box fall back to standard error.
    const test::ProgramResult uninstall =
        test::run_program(test::program_with_test_key_path(),
                          {"--uninstall", "--root", root.string()});
    EXPECT_EQ(uninstall.exit_code, 1);
    EXPECT_EQ(uninstall.err, "error: Emberwake is not installed in " + path_to_utf8(root) + ".\n");
}

TEST_F(Launch, ErrorsOfAWindowLaunchAreShownInAMessageBox) {
    std::string why;
    const auto xvfb = test::XvfbServer::try_start(why);
    if (!xvfb) GTEST_SKIP() << "Xvfb cannot start: " << why;
    ScopedEnv display("DISPLAY", xvfb->display());

    struct Case {
        // Uninstalling where nothing is installed ends with 1, the refused channel name with 2.
        std::vector<std::string> args;
        int exit_code;
    };
    const fs::path root = dir_ / "Emberwake";
    const Case cases[] = {
        {{"--uninstall", "--root", root.string()}, 1},
        {{"--root", root.string(), "--channel", "Beta"}, 2},
    };
    for (const Case& c : cases) {
        test::ProgramResult result;
        // timeout ends the program should its box never appear, instead of hanging the test;
        // SDL turns the polite signal into a quit event that a message box never reads, so the
        // kill follows it.
        std::vector<std::string> args{"--kill-after=5", "120",
                                      test::program_with_test_key_path().string()};
        // The child becomes "timeout --kill-after=5 120 program options". Its 120 seconds outlast
        // the 90 second wait for the box, so a missing box is reported first.
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::thread program([&] { result = test::run_program("/usr/bin/timeout", args); });
        const unsigned long box =
            test::wait_for_x11_window(xvfb->display(), "Emberwake", std::chrono::seconds(90));
        EXPECT_NE(box, 0u) << "no message box for " << c.args[1];
        if (box) test::close_x11_window(xvfb->display(), box);
        program.join();
        // Also tells a normal end from a forced one, since timeout itself would return 124 or 137.
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, "");  // shown in the box, not on the console
    }
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace emw::app
