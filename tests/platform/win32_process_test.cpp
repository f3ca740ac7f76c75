// Processes on Windows with the real test game: command lines, finding a game by its image path,
// the exclusive-open fallback, waiting, and the delayed self-delete through cmd.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "depot/file_util.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_game.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Arguments that break naive quoting or splitting by the rules programs use on Windows.
const std::vector<std::string> kAwkwardArgs = {
    "plain",
    "with space",
    "with \"quotes\"",
    "trailing\\",
    "trailing space\\",
    "back\\\\slashes\\\"",
    "",
    "tab\there",
    " lead and trail ",
    "\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9 \xE2\x82\xAC",
    "%PATH%",
    "a&b|c^d",
    "--play",
};

// An install folder whose path has spaces, characters cmd.exe treats specially and non-ASCII
// letters. (CreateProcessW takes no program path longer than 260 characters, long-path aware
// or not; installs deeper than that are tested end to end without starting the game.)
fs::path awkward_root(const test::TempDir& temp) {
    return temp.path() / path_from_utf8("My Games (x86) & 100% \xC3\x89mberwake") / "Emberwake";
}

class Win32Process : public ::testing::Test {
protected:
    ~Win32Process() override {
        // Whatever a failed test left running is told to go.
        for (const fs::path& exe : started_) test::tell_test_game_to_exit(exe);
        for (const fs::path& exe : started_) test::wait_until_not_running(exe);
    }
    void started(const fs::path& exe) { started_.push_back(exe); }

    test::TempDir temp_;
    std::vector<fs::path> started_;
};

TEST_F(Win32Process, StartGamePassesArgumentsUnchangedAndIsFoundRunning) {
    const fs::path root = awkward_root(temp_);
    test::install_test_game(root);
    const fs::path game = game_executable(root);
    started(game);

    std::string error;
    ASSERT_TRUE(start_game(root, kAwkwardArgs, false, &error)) << error;
    const auto record = test::wait_for_test_game(game);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, kAwkwardArgs);
    EXPECT_TRUE(same_file(path_from_utf8(record->cwd), root / "game")) << record->cwd;

    const auto running = find_running({game, devkit_executable(root)});
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, record->pid);
    EXPECT_EQ(running[0].path, game);

    test::tell_test_game_to_exit(game);
    EXPECT_TRUE(test::wait_until_not_running(game));
    EXPECT_TRUE(find_running({game, devkit_executable(root)}).empty());
}

TEST_F(Win32Process, FindRunningComparesWholePathsIgnoringCaseAndSeparators) {
    const fs::path root = temp_ / "Emberwake";
    const fs::path other = temp_ / "Elsewhere";
    test::install_test_game(root);
    test::install_test_game(other);
    started(game_executable(other));
    ASSERT_TRUE(start_game(other, {}, false));
    const auto record = test::wait_for_test_game(game_executable(other));
    ASSERT_TRUE(record);

    // The same file name from another folder is not this install's game.
    EXPECT_TRUE(find_running({game_executable(root), devkit_executable(root)}).empty());

    // The running one is found however its path is written, and reported as asked.
    std::wstring upper = game_executable(other).wstring();
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    std::wstring forward = game_executable(other).wstring();
    for (wchar_t& c : forward) {
        if (c == L'\\') c = L'/';
    }
    const fs::path dotted = other / "game" / ".." / "game" / "EMW.exe";
    for (const fs::path& asked : {fs::path(upper), fs::path(forward), dotted}) {
        const auto running = find_running({asked});
        ASSERT_EQ(running.size(), 1u) << asked;
        EXPECT_EQ(running[0].pid, record->pid);
        EXPECT_EQ(running[0].path, asked);
    }
}

TEST_F(Win32Process, ExclusivelyOpenedGameWithoutAProcessIsReportedWithPidZero) {
    const fs::path root = temp_ / "Emberwake";
    test::install_test_game(root);
    const fs::path game = game_executable(root);
    // Another tool holds the file without sharing; no process of that name runs.
    const HANDLE held = CreateFileW(game.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto start = std::chrono::steady_clock::now();
    const auto running = find_running({game, devkit_executable(root)});
    const auto took = std::chrono::steady_clock::now() - start;
    CloseHandle(held);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, 0u);
    EXPECT_EQ(running[0].path, game);
    EXPECT_GE(took, 250ms) << "three attempts with 100 ms waits";

    EXPECT_TRUE(find_running({game, devkit_executable(root)}).empty()) << "released again";
}

TEST_F(Win32Process, StartProcessReportsTheSystemErrorAndRunAndWaitTheExitCode) {
    std::string error;
    const fs::path missing = temp_ / "no such program.exe";
    EXPECT_FALSE(start_process(missing, {}, {}, &error));
    EXPECT_EQ(error, "Cannot start " + path_to_utf8(missing) + " (error 2)");
    EXPECT_EQ(run_process_and_wait(missing, {}, {}), -1);

    const fs::path exe = temp_ / "tool" / "EMW.exe";
    test::install_test_game_as(exe);
    test::ScopedEnv exit_now("EMW_TEST_GAME_EXIT_NOW", "42");
    EXPECT_EQ(run_process_and_wait(exe, {"a b"}, temp_.path()), 42);
    const auto record = test::read_test_game_record(exe);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, std::vector<std::string>{"a b"});
    EXPECT_TRUE(same_file(path_from_utf8(record->cwd), temp_.path()));
}

TEST(Win32ProcessFacts, OwnPathAndShellAddresses) {
    const fs::path own = own_executable_path();
    EXPECT_TRUE(own.is_absolute()) << own;
    EXPECT_EQ(own.filename(), fs::path("platform_tests.exe"));
    EXPECT_TRUE(fs::exists(own));

    // Only web addresses reach the shell.
    for (const char* refused : {"file:///C:/Windows/notepad.exe", "C:\\Windows", "HTTPS://x.example",
                                "javascript:alert(1)", ""}) {
        EXPECT_FALSE(open_url(refused)) << refused;
    }
}

TEST_F(Win32Process, SelfDeleteRemovesARunningProgramAfterItEndsAndOnlyEmptyFolders) {
    // The uninstalled program itself, still running when the deletion is scheduled. Its record
    // and exit request live outside the install, which must end up empty.
    const fs::path root = temp_ / "Old & odd (install) 100%";
    const fs::path program = root / "EMWUpdate.exe";
    test::install_test_game_as(program);
    const fs::path record = temp_ / "program.record";
    {
        test::ScopedEnv record_elsewhere("EMW_TEST_GAME_RECORD", path_to_utf8(record));
        ASSERT_TRUE(start_process(program, {}, root));
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(record));
    const fs::path kept = temp_ / "Kept";
    test::write_text(kept / "user.txt", "mine");

    schedule_self_delete({program}, {root, kept});
    // The deletion waits about two seconds; the program ends within the first pass.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fs::exists(program)) << "nothing is deleted before the wait";
    fs::path exit_request = record;
    exit_request += ".exit";
    test::write_text(exit_request, "0\n");
    ASSERT_TRUE(test::wait_until_not_running(program));
    while (fs::exists(root) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(test::read_text(kept / "user.txt"), "mine") << "a folder with files stays";
}

}  // namespace
}  // namespace emw
