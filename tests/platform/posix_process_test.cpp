// Processes on Linux with the real test game: starting, finding, waiting, opening, deleting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "depot/file_util.h"
#include "platform/posix/posix_support.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_game.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Arguments that break naive quoting or splitting.
const std::vector<std::string> kAwkwardArgs = {
    "plain",
    "with space",
    "with \"quotes\"",
    "trailing\\",
    "back\\\\slashes\\\"",
    "",
    "new\nline",
    "tab\there",
    " lead and trail ",
    "\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9",
    "$HOME",
    "`id`",
    "*",
    "'single'",
    "--play",
};

// An install folder whose path has spaces, quotes, shell characters, non-ASCII letters and more
// than 260 characters.
fs::path awkward_root(const test::TempDir& temp) {
    // Each long part stays below the 255 bytes a file name may have on common Linux file systems.
    // From "My" on the path is 28 + 1 + 120 + 1 + 120 + 1 + 9 = 280 bytes, so it passes 260
    // however short the temporary folder's path is.
    return temp / "My \"Games\" $x `y` \xC3\x89mberwake" / std::string(120, 'l') /
           std::string(120, 'm') / "Emberwake";
}

// Runs real programs from a temporary folder. A test registers each executable that may be left
// running, so that an assertion that leaves the test early does not leave a process behind.
class ProcessTest : public ::testing::Test {
protected:
    ~ProcessTest() override {
        // Whatever a failed test left running is told to go.
        for (const fs::path& exe : started_) test::tell_test_game_to_exit(exe);
        // A second loop, so that all programs have been told before the first wait and can end
        // side by side. The destructor body runs before temp_ is removed, so the exit requests
        // still have a place.
        for (const fs::path& exe : started_) test::wait_until_not_running(exe);
    }
    // Call it before starting the program: an assertion that fails right after the start would
    // otherwise skip the cleanup.
    void started(const fs::path& exe) { started_.push_back(exe); }

    test::TempDir temp_;
    std::vector<fs::path> started_;
};

TEST_F(ProcessTest, StartGamePassesArgumentsUnchangedAndIsFoundRunning) {
    const fs::path root = awkward_root(temp_);
    ASSERT_GT(root.string().size(), 260u);
    test::install_test_game(root);
    const fs::path game = game_executable(root);
    started(game);

    std::string error;
    ASSERT_TRUE(start_game(root, kAwkwardArgs, false, &error)) << error;
    // The test game writes a record of its pid, arguments and working folder. Waiting for it shows
    // that the program really runs and not just that the start succeeded.
    const auto record = test::wait_for_test_game(game);
    ASSERT_TRUE(record);
    // Compares the whole list, so an empty argument that was dropped or one that was split at a
    // space is noticed.
    EXPECT_EQ(record->args, kAwkwardArgs);
    // The working folder a process reports has its links resolved, so the expected path must be
    // made canonical too.
    EXPECT_EQ(fs::path(record->cwd), fs::canonical(root / "game"));

    // Both executables are asked for, but just the game runs, so one entry is expected.
    const auto running = find_running({game, devkit_executable(root)});
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, record->pid);
    EXPECT_EQ(running[0].path, game);

    test::tell_test_game_to_exit(game);
    EXPECT_TRUE(test::wait_until_not_running(game));
    EXPECT_TRUE(find_running({game, devkit_executable(root)}).empty());
}

TEST_F(ProcessTest, StartGameOfTheDevkitRunsTheDevkitInTheGameFolder) {
    const fs::path root = temp_ / "Emberwake";
    test::install_test_game(root);
    started(devkit_executable(root));
    ASSERT_TRUE(start_game(root, {"--mod", "x y"}, true));
    const auto record = test::wait_for_test_game(devkit_executable(root));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, (std::vector<std::string>{"--mod", "x y"}));
    // The devkit must also start in the game folder, whatever folder its own file is in.
    EXPECT_EQ(fs::path(record->cwd), fs::canonical(root / "game"));
    const auto running = find_running({game_executable(root), devkit_executable(root)});
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].path, devkit_executable(root));
    // Each executable has its own record, so a missing one shows that this program never ran.
    EXPECT_FALSE(test::read_test_game_record(game_executable(root))) << "the game was not started";
}

TEST_F(ProcessTest, StartGameWithoutTheExecutableNamesTheMissingFile) {
    const fs::path root = temp_ / "Emberwake";
    test::install_test_game_as(game_executable(root));  // the game only, no devkit
    std::string error;
    EXPECT_FALSE(start_game(root, {}, true, &error));
    // The message names the exact file that was looked for, here the devkit although the game
    // itself is installed.
    EXPECT_EQ(error, path_to_utf8(devkit_executable(root)) +
                         " is missing. Run Verify / Repair from the launcher.");

    const fs::path empty_root = temp_ / "Empty";
    EXPECT_FALSE(start_game(empty_root, {}, false, &error));
    EXPECT_EQ(error, path_to_utf8(game_executable(empty_root)) +
                         " is missing. Run Verify / Repair from the launcher.");
    EXPECT_FALSE(start_game(empty_root, {}, false));  // no place for the message is fine too

    // A link to nothing is missing as well.
    fs::create_directories(empty_root / "game");
    // The link itself exists but its target does not, so the check has to follow the link.
    fs::create_symlink(temp_ / "nowhere", game_executable(empty_root));
    EXPECT_FALSE(start_game(empty_root, {}, false, &error));
    EXPECT_NE(error.find(" is missing."), std::string::npos);
}

TEST_F(ProcessTest, FindRunningComparesWholePathsNotFileNames) {
    const fs::path root = temp_ / "Emberwake";
    const fs::path elsewhere = temp_ / "Elsewhere";
    test::install_test_game(root);
    test::install_test_game(elsewhere);
    started(game_executable(elsewhere));
    ASSERT_TRUE(start_game(elsewhere, {}, false));
    ASSERT_TRUE(test::wait_for_test_game(game_executable(elsewhere)));
    // The other game has the same file name and is running, so a comparison by name alone would
    // wrongly find it here.
    EXPECT_TRUE(find_running({game_executable(root), devkit_executable(root)}).empty())
        << "a game of the same name in another folder is not this install's";

    started(game_executable(root));
    ASSERT_TRUE(start_game(root, {}, false));
    const auto record = test::wait_for_test_game(game_executable(root));
    ASSERT_TRUE(record);
    // Every asked path that names the running file gets an entry with the path as it was asked.
    const fs::path roundabout = root / "game" / ".." / "game" / "." / "EMW.exe";
    // Three paths are asked and two entries come back in the order asked, both with the same pid.
    // The third path names no running program.
    const auto running = find_running({roundabout, game_executable(root), game_executable(temp_ / "x")});
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].pid, record->pid);
    EXPECT_EQ(running[0].path, roundabout);
    EXPECT_EQ(running[1].pid, record->pid);
    EXPECT_EQ(running[1].path, game_executable(root));
    EXPECT_TRUE(find_running({}).empty());
}

TEST_F(ProcessTest, FindRunningSeesAGameOfAnInstallReachedThroughALink) {
    const fs::path root = temp_ / "Emberwake";
    test::install_test_game(root);
    fs::create_directory_symlink(root, temp_ / "Link");
    started(game_executable(root));
    ASSERT_TRUE(start_game(temp_ / "Link", {}, false));
    // The record is found under the real path, since the link and the root lead to the same
    // folder.
    const auto record = test::wait_for_test_game(game_executable(root));
    ASSERT_TRUE(record);
    // The system knows a running program by its resolved path, so the path asked through the link
    // has to be resolved before the two are compared.
    const auto via_link = find_running({game_executable(temp_ / "Link")});
    ASSERT_EQ(via_link.size(), 1u);
    EXPECT_EQ(via_link[0].pid, record->pid);
    EXPECT_EQ(find_running({game_executable(root)}).size(), 1u);
}

TEST_F(ProcessTest, GameWhoseFileWasReplacedStillCountsAsRunning) {
    const fs::path root = temp_ / "Emberwake";
    test::install_test_game(root);
    started(game_executable(root));
    ASSERT_TRUE(start_game(root, {}, false));
    const auto record = test::wait_for_test_game(game_executable(root));
    ASSERT_TRUE(record);
    // An update put a new file in place while the old program still runs from the deleted one.
    fs::remove(game_executable(root));
    // The old file was removed first, so this makes a new one. Linux refuses to write into a
    // program file that is being run.
    test::install_test_game_as(game_executable(root));
    // For a program whose file was deleted, the /proc link carries the old path with " (deleted)"
    // after it, so a plain comparison of paths would miss it.
    const auto running = find_running({game_executable(root)});
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, record->pid);
    // The old program looks for its exit request beside its own path, which is the same.
    test::tell_test_game_to_exit(game_executable(root));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root)));
}

TEST(ProgramFromCmdline, UsesArgv0WhenItNamesAPath) {
    using posix::program_from_cmdline;
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes inside the string; a plain literal would be cut at the
    // first one. Only the text before that NUL is the program.
    EXPECT_EQ(program_from_cmdline("/opt/g/EMW.exe\0--x\0"s, "/w"), fs::path("/opt/g/EMW.exe"));
    // A relative name with a slash is joined to the working folder: "/w" and "game/EMW.exe" give
    // "/w/game/EMW.exe".
    EXPECT_EQ(program_from_cmdline("game/EMW.exe\0"s, "/w"), fs::path("/w/game/EMW.exe"));
    // The closing NUL may be absent, and the dot part stays in the result as it is.
    EXPECT_EQ(program_from_cmdline("./EMW.exe"s, "/w/game"), fs::path("/w/game/./EMW.exe"));
    // Without a slash the name does not tell which folder the program came from, so the answer is
    // an empty path and not a guess.
    EXPECT_TRUE(program_from_cmdline("EMW.exe\0"s, "/w").empty()) << "found through PATH";
    // A relative name is of no use when the working folder is not known.
    EXPECT_TRUE(program_from_cmdline("game/EMW.exe\0"s, "").empty());
    // The text starts with a NUL, so the program name is empty even though an argument follows.
    EXPECT_TRUE(program_from_cmdline("\0x\0"s, "/w").empty());
    EXPECT_TRUE(program_from_cmdline("", "/w").empty());
}

TEST_F(ProcessTest, StartProcessUsesTheWorkingFolderOrTheCurrentOne) {
    const fs::path exe = temp_ / "bin" / "tool";
    test::install_test_game_as(exe);
    started(exe);
    fs::create_directories(temp_ / "work here");
    ASSERT_TRUE(start_process(exe, {"a"}, temp_ / "work here"));
    auto record = test::wait_for_test_game(exe);
    ASSERT_TRUE(record);
    EXPECT_EQ(fs::path(record->cwd), fs::canonical(temp_ / "work here"));
    test::tell_test_game_to_exit(exe);
    // The same executable is started again below, so the first run must be over before its record
    // is cleared.
    ASSERT_TRUE(test::wait_until_not_running(exe));

    // Without this the next wait could return the record of the first run at once.
    test::reset_test_game(exe);
    // An empty folder stands for the current one of this process.
    ASSERT_TRUE(start_process(exe, {}, {}));
    record = test::wait_for_test_game(exe);
    ASSERT_TRUE(record);
    EXPECT_EQ(fs::path(record->cwd), fs::current_path());
    EXPECT_TRUE(record->args.empty());
}

TEST_F(ProcessTest, StartedProgramRunsInItsOwnSessionAndLeavesNoZombie) {
    const fs::path exe = temp_ / "tool";
    test::install_test_game_as(exe);
    started(exe);
    ASSERT_TRUE(start_process(exe, {}, {}));
    const auto record = test::wait_for_test_game(exe);
    ASSERT_TRUE(record);
    const pid_t pid = static_cast<pid_t>(record->pid);
    // A process whose session id equals its own pid leads that session.
    EXPECT_EQ(getsid(pid), pid) << "a terminal's Ctrl+C or hang-up here does not end it";

    test::tell_test_game_to_exit(exe);
    // Reaped in the background: its /proc entry goes away instead of staying as a zombie.
    const fs::path entry = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // An ended child keeps its /proc entry until its parent has waited for it, so the entry
    // disappears only after the reaping.
    while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(entry)) << test::read_text(entry / "stat");
}

TEST_F(ProcessTest, StartProcessReportsWhyItCouldNotStart) {
    std::string error;
    const fs::path missing = temp_ / "no such program";
    EXPECT_FALSE(start_process(missing, {}, {}, &error));
    // The number is the errno of the failed start; on Linux 2 means that no such file or folder
    // exists.
    EXPECT_EQ(error, "Cannot start " + path_to_utf8(missing) + " (error 2)");

    const fs::path not_executable = temp_ / "data.txt";
    test::write_text(not_executable, "just text");
    EXPECT_FALSE(start_process(not_executable, {}, {}, &error));
    // The file exists but has no execute permission, which Linux reports as 13, permission denied.
    EXPECT_EQ(error, "Cannot start " + path_to_utf8(not_executable) + " (error 13)");

    const fs::path exe = temp_ / "tool";
    test::install_test_game_as(exe);
    // The program itself is there, so the 2 expected here comes from the missing working folder,
    // although the message names the program.
    EXPECT_FALSE(start_process(exe, {}, temp_ / "no such folder", &error));
    EXPECT_EQ(error, "Cannot start " + path_to_utf8(exe) + " (error 2)");
    // Shows that a wrong working folder stops the start, instead of the program running somewhere
    // else.
    EXPECT_FALSE(test::read_test_game_record(exe));
    EXPECT_FALSE(start_process(missing, {}, {}));
}

TEST_F(ProcessTest, RunProcessAndWaitReturnsTheExitCode) {
    const fs::path exe = temp_ / "tool";
    test::install_test_game_as(exe);
    {
        // Lives for this block only; if it were still set, the second run would end at once
        // instead of waiting for its exit request.
        ScopedEnv exit_now("EMW_TEST_GAME_EXIT_NOW", std::string("7"));
        EXPECT_EQ(run_process_and_wait(exe, {"x y", ""}, temp_.path()), 7);
    }
    const auto record = test::read_test_game_record(exe);
    ASSERT_TRUE(record) << "the record is there as soon as the wait ends";
    EXPECT_EQ(record->args, (std::vector<std::string>{"x y", ""}));
    EXPECT_EQ(fs::path(record->cwd), fs::canonical(temp_.path()));

    // Without the shortcut it waits until told to exit.
    test::reset_test_game(exe);
    // run_process_and_wait blocks this thread, so the exit request must come from another one. It
    // is sent only after the program has reported, and it carries the exit code 42.
    std::thread stopper([&] {
        if (test::wait_for_test_game(exe)) test::tell_test_game_to_exit(exe, 42);
    });
    EXPECT_EQ(run_process_and_wait(exe, {}, {}), 42);
    stopper.join();
    // A program that could not be started gives -1, a value no exit code on Linux can have, since
    // those run from 0 to 255.
    EXPECT_EQ(run_process_and_wait(temp_ / "missing", {}, {}), -1);
}

TEST_F(ProcessTest, RunProcessAndWaitGivesOneWhenTheChildIsKilled) {
    const fs::path exe = temp_ / "tool";
    test::install_test_game_as(exe);
    std::thread killer([&] {
        if (const auto record = test::wait_for_test_game(exe)) kill(static_cast<pid_t>(record->pid), SIGKILL);
    });
    // A child ended by a signal has no exit code of its own. A caller sees 1 and cannot tell this
    // from a program that returned 1.
    EXPECT_EQ(run_process_and_wait(exe, {}, {}), 1);
    killer.join();
}

// Points standard output and error at one file for a scope.
class CapturedOutput {
public:
    explicit CapturedOutput(const fs::path& file) {
        // Text that is already buffered belongs to the old target, so it must go out before
        // descriptors 1 and 2 are changed.
        std::fflush(stdout);
        std::fflush(stderr);
        // The copies keep the original targets open, because dup2 below closes what 1 and 2 point
        // at.
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        // Append mode puts each write at the current end of the file, so output from this process
        // and from a child does not overwrite each other.
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        // Descriptors 1 and 2 keep the file open, so the first one is no longer needed.
        close(fd);
    }
    ~CapturedOutput() {
        // Flushed before the old targets return, or text printed inside the scope would come out
        // on the real output and be missing from the file.
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
    }

private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

TEST_F(ProcessTest, RunProcessAndWaitSharesTheStandardStreamsAfterFlushingThem) {
    const fs::path exe = temp_ / "tool";
    test::install_test_game_as(exe);
    const fs::path output = temp_ / "output.txt";
    // Differs from -1, which means that the program could not be started, so a value left over
    // from here can be told apart.
    int code = -2;
    {
        // Declared first and so destroyed last: the capture covers the whole block.
        CapturedOutput capture(output);
        ScopedEnv say("EMW_TEST_GAME_SAY", std::string("hello from the child"));
        ScopedEnv exit_now("EMW_TEST_GAME_EXIT_NOW", std::string("0"));
        std::printf("before the child, ");  // no line end: still buffered when the child starts
        // Must flush the buffered text before the child writes. Otherwise "before the child, "
        // would reach the file after the child's lines.
        code = run_process_and_wait(exe, {}, {});
        std::printf("after the child\n");
    }
    EXPECT_EQ(code, 0);
    // Read after the block has closed, because the last printed line may reach the file only when
    // the capture flushes it.
    EXPECT_EQ(test::read_text(output),
              "before the child, hello from the child\nhello from the child (stderr)\nafter the child\n");
}

TEST(OwnExecutablePath, IsThisTestProgram) {
    const fs::path own = own_executable_path();
    EXPECT_TRUE(own.is_absolute());
    // Tied to the name of the test binary; renaming that program means changing this line.
    EXPECT_EQ(own.filename(), "platform_tests");
    EXPECT_TRUE(fs::is_regular_file(own));
}

// A stand-in "xdg-open" on PATH that appends each argument it gets, one per line, to a log.
class OpenTest : public ::testing::Test {
protected:
    // PATH holds only the temporary bin folder, so the real opener of the machine cannot be found
    // and no browser or file manager starts during the tests.
    OpenTest()
        : path_env_("PATH", (temp_ / "bin").string()),
          log_env_("EMW_FAKE_OPEN_LOG", (temp_ / "opened.log").string()) {
        test::write_text(temp_ / "bin" / "xdg-open",
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$EMW_FAKE_OPEN_LOG\"; done\n");
        // Without the execute permission the script could not be started as a program.
        fs::permissions(temp_ / "bin" / "xdg-open", fs::perms::owner_all);
    }

    // Waits until the log has `lines` lines and returns it.
    std::string wait_for_log(std::size_t lines) {
        // At the deadline the log is returned as it is, so the check in the test fails and shows
        // what did arrive. Counting line ends means that a half-written line does not count yet.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const std::string log = test::read_text(temp_ / "opened.log");
            if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= lines ||
                std::chrono::steady_clock::now() > deadline) {
                return log;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Declared before the two variables because their values are built from its path.
    test::TempDir temp_;
    ScopedEnv path_env_;
    ScopedEnv log_env_;
};

TEST_F(OpenTest, OpenUrlAcceptsOnlyWebAddresses) {
    for (const char* refused : {"file:///etc/passwd", "ftp://example.invalid/", "HTTPS://example.invalid/",
                                "Http://example.invalid/", "javascript:alert(1)", "", " https://example.invalid/",
                                "https:/example.invalid", "--help", "https://example.invalid/\n--new-window"}) {
        EXPECT_FALSE(open_url(refused)) << refused;
    }
    // The spaces, dollar sign and backquotes must reach the opener as one unchanged argument, with
    // no shell reading them in between.
    EXPECT_TRUE(open_url("https://example.invalid/news?a=1&b=$x `y`"));
    EXPECT_TRUE(open_url("http://127.0.0.1:8080/"));
    // Both openers run on their own after open_url has returned, so the log has to be waited for.
    const std::string log = wait_for_log(2);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "nothing else was started: " << log;
    // Each address is searched for separately, since the two openers may write in either order.
    EXPECT_NE(log.find("https://example.invalid/news?a=1&b=$x `y`\n"), std::string::npos) << log;
    EXPECT_NE(log.find("http://127.0.0.1:8080/\n"), std::string::npos) << log;
}

TEST_F(OpenTest, OpenFolderOpensExistingFoldersByAbsolutePath) {
    // The leading dash could be taken for an option if only the name were passed. The absolute
    // path starts with a slash, so it cannot be.
    const fs::path folder = temp_ / "-folder with space";
    fs::create_directories(folder);
    EXPECT_FALSE(open_folder(temp_ / "missing"));
    EXPECT_TRUE(open_folder(folder));
    // Full equality shows that the folder came through as one argument and that the missing folder
    // was never opened.
    EXPECT_EQ(wait_for_log(1), folder.string() + "\n");
}

TEST_F(OpenTest, NoOpenerMeansFailure) {
    const ScopedEnv no_opener("PATH", (temp_ / "empty").string());
    EXPECT_FALSE(open_url("https://example.invalid/"));
    EXPECT_FALSE(open_folder(temp_.path()));
}

TEST_F(ProcessTest, SelfDeleteRemovesARunningProgramAndThenItsEmptyFolder) {
    const fs::path root = temp_ / "Emberwake";
    const fs::path program = updater_executable(root);
    test::install_test_game_as(program);
    // Puts the record outside root. Beside the program it would keep the folder from being empty,
    // and the folder could not be removed.
    const ScopedEnv record("EMW_TEST_GAME_RECORD", (temp_ / "program.record").string());
    // The program works in temp_ and not in root, the folder that is to be deleted.
    ASSERT_TRUE(start_process(program, {}, temp_.path()));
    const auto seen = test::wait_for_test_game(temp_ / "program");  // record named by the variable
    ASSERT_TRUE(seen);

    // The files have to go before the folders, since a folder is removed only when nothing is left
    // in it.
    schedule_self_delete({program}, {root});
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(root));
    // Linux lets the file of a running program be deleted, and the process goes on. Signal 0 only
    // asks whether it exists.
    EXPECT_EQ(kill(static_cast<pid_t>(seen->pid), 0), 0) << "the program is still running";
    test::tell_test_game_to_exit(temp_ / "program");
    EXPECT_TRUE(test::wait_until_not_running(program)) << "its deleted file still names it";
}

TEST_F(ProcessTest, SelfDeleteKeepsFoldersThatAreNotEmpty) {
    const fs::path root = temp_ / "Emberwake";
    // Plain text is enough here because the file is deleted and never run.
    test::write_text(updater_executable(root), "program");
    test::write_text(root / "game" / "mods" / "kept.txt", "user data");
    // The game folder is put among the files on purpose, and both listed folders still have
    // content when their turn comes: mods holds kept.txt and root holds game.
    schedule_self_delete({updater_executable(root), root / "game"}, {root / "game" / "mods", root});
    EXPECT_FALSE(fs::exists(updater_executable(root)));
    EXPECT_TRUE(fs::exists(root / "game" / "mods" / "kept.txt")) << "a folder among the files is not removed";
    EXPECT_TRUE(fs::exists(root));

    // Empty lists must be harmless and must leave the kept file alone.
    schedule_self_delete({}, {});
    schedule_self_delete({temp_ / "missing"}, {temp_ / "missing folder"});  // ignored
    EXPECT_TRUE(fs::exists(root / "game" / "mods" / "kept.txt"));
}

}  // namespace
}  // namespace emw
