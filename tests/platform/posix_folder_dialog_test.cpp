// The Linux folder dialog: finding zenity or kdialog, their arguments and answers, and a real
// child process standing in for the dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "platform/folder_dialog.h"
#include "platform/posix/folder_dialog_posix.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void write_program(const fs::path& file, const std::string& script) {
    test::write_text(file, script);
    fs::permissions(file, fs::perms::owner_all);
}

TEST(FindFolderDialogProgram, ZenityFirstThenKdialogOnlyAbsoluteExecutables) {
    TempDir dir;
    write_program(dir / "z" / "zenity", "#!/bin/sh\n");
    write_program(dir / "k" / "kdialog", "#!/bin/sh\n");
    test::write_text(dir / "plain" / "zenity", "not executable");
    // A folder normally has its execute bit set, so an execute test alone would take this one for
    // the program.
    fs::create_directories(dir / "folder" / "zenity");
    const std::string z = (dir / "z").string();
    const std::string k = (dir / "k").string();
    const std::string plain = (dir / "plain").string();
    const std::string folder = (dir / "folder").string();

    struct Case {
        std::string path_variable;
        fs::path found;
    };
    const Case cases[] = {
        {z, dir / "z" / "zenity"},
        {k + ":" + z, dir / "z" / "zenity"},  // zenity wherever it is
        {k, dir / "k" / "kdialog"},
        {plain + ":" + folder + ":" + k, dir / "k" / "kdialog"},
        {plain + ":" + folder, {}},
        {"", {}},
        {"::", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix::find_folder_dialog_program(c.path_variable), c.found) << c.path_variable;
    }
    // A relative entry would search the current folder; it is skipped.
    const fs::path previous = fs::current_path();
    // The current folder now holds an executable zenity, so a search of "." or of an empty entry
    // would find it. The checks are EXPECTs, so a failure still reaches the line that puts the old
    // folder back before dir is destroyed.
    fs::current_path(dir / "z");
    EXPECT_EQ(posix::find_folder_dialog_program("."), fs::path());
    EXPECT_EQ(posix::find_folder_dialog_program(":"), fs::path());
    fs::current_path(previous);
}

TEST(FolderDialogArguments, ZenityAndKdialog) {
    using Args = std::vector<std::string>;
    // zenity gets the start folder with a slash added, so that it opens inside the folder and does
    // not select it in its parent. The space needs no quoting because each argument is a string of
    // its own.
    EXPECT_EQ(posix::folder_dialog_arguments("/usr/bin/zenity", "/home/a b/Games"),
              (Args{"/usr/bin/zenity", "--file-selection", "--directory",
                    "--filename=/home/a b/Games/"}));
    // With no start folder the option is left out; adding the slash to nothing would name the file
    // system root.
    EXPECT_EQ(posix::folder_dialog_arguments("/usr/bin/zenity", ""),
              (Args{"/usr/bin/zenity", "--file-selection", "--directory"}));
    EXPECT_EQ(posix::folder_dialog_arguments("/usr/bin/kdialog", "/home/a b"),
              (Args{"/usr/bin/kdialog", "--getexistingdirectory", "/home/a b"}));
    EXPECT_EQ(posix::folder_dialog_arguments("/usr/bin/kdialog", ""),
              (Args{"/usr/bin/kdialog", "--getexistingdirectory"}));
}

TEST(FolderFromAnswer, OneLineAfterSuccessOnly) {
    struct Case {
        int exit_code;
        std::string output;
        std::optional<fs::path> folder;
    };
    // The exit code counts before the text: a path printed with code 1 is dropped. One newline at
    // the end is cut off, and output with a second line is refused.
    const Case cases[] = {
        {0, "/home/a b/Games\n", fs::path("/home/a b/Games")},
        {0, "/x", fs::path("/x")},
        {1, "", std::nullopt},             // cancelled
        {1, "/x\n", std::nullopt},
        {-1, "/x\n", std::nullopt},        // ended by a signal
        {0, "", std::nullopt},
        {0, "\n", std::nullopt},
        {0, "/a\n/b\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix::folder_from_answer(c.exit_code, c.output), c.folder) << c.output;
    }
}

// A stand-in dialog called "zenity" on a PATH of its own: records its arguments, then answers
// as FAKE_DIALOG_MODE says.
class FolderDialogProcess : public ::testing::Test {
protected:
    FolderDialogProcess()
        : path_("PATH", (dir_ / "bin").string()),
          args_("FAKE_DIALOG_ARGS", (dir_ / "args.txt").string()) {
        // The arguments are recorded before the mode is looked at, so args.txt also tells that the
        // script has started. PATH holds just this bin folder, which keeps a real dialog out and
        // is why sleep has its full path. With exec, sleep takes over the shell's process, so
        // ending the child ends it. A mode outside the list exits with 5.
        write_program(dir_ / "bin" / "zenity",
                      "#!/bin/sh\n"
                      "printf '%s\\n' \"$@\" > \"$FAKE_DIALOG_ARGS\"\n"
                      "case \"$FAKE_DIALOG_MODE\" in\n"
                      "  choose) printf '%s\\n' \"$FAKE_DIALOG_ANSWER\"; exit 0;;\n"
                      "  cancel) exit 1;;\n"
                      "  hang) exec /bin/sleep 60;;\n"
                      "esac\n"
                      "exit 5\n");
    }

    // Opens a dialog and waits up to 20 s for its answer.
    std::optional<std::optional<fs::path>> choose(FolderDialog& dialog, const fs::path& start) {
        // The outer optional is empty if the dialog did not open or gave no answer in time; the
        // inner one is empty if no folder was chosen. The callback shares ownership of the
        // promise, because it may still run after this function has given up waiting.
        auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
        std::future<std::optional<fs::path>> future = answer->get_future();
        if (!dialog.open(start, 0, [answer](std::optional<fs::path> folder) {
                answer->set_value(std::move(folder));
            })) {
            return std::nullopt;
        }
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return std::nullopt;
        }
        return future.get();
    }

    TempDir dir_;
    test::ScopedEnv path_, args_;
};

TEST_F(FolderDialogProcess, ChosenFolderIsReportedAndTheStartFolderPassed) {
    test::ScopedEnv mode("FAKE_DIALOG_MODE", "choose");
    test::ScopedEnv answer("FAKE_DIALOG_ANSWER", "/srv/Games Here");
    FolderDialog dialog;
    const auto chosen = choose(dialog, "/home/someone");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, fs::path("/srv/Games Here"));
    EXPECT_EQ(test::read_text(dir_ / "args.txt"),
              "--file-selection\n--directory\n--filename=/home/someone/\n");

    // The same object opens the next dialog once the first has answered.
    test::ScopedEnv cancel("FAKE_DIALOG_MODE", "cancel");
    const auto cancelled = choose(dialog, "");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
    EXPECT_EQ(test::read_text(dir_ / "args.txt"), "--file-selection\n--directory\n");
}

TEST_F(FolderDialogProcess, FailedDialogAndMissingProgramReportNothing) {
    // "fail" matches no branch of the script, which then exits with 5.
    test::ScopedEnv mode("FAKE_DIALOG_MODE", "fail");
    FolderDialog dialog;
    const auto failed = choose(dialog, "/tmp");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, std::nullopt);

    test::ScopedEnv empty_path("PATH", (dir_ / "nothing-here").string());
    // With no program on PATH, open still returns true and the callback gets no folder, so callers
    // see the same as after a cancel.
    const auto missing = choose(dialog, "/tmp");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(FolderDialogProcess, CloseEndsAnOpenDialogAndOnlyOneOpensAtATime) {
    test::ScopedEnv mode("FAKE_DIALOG_MODE", "hang");
    FolderDialog dialog;
    std::promise<std::optional<fs::path>> answer;
    std::future<std::optional<fs::path>> future = answer.get_future();
    ASSERT_TRUE(dialog.open("/tmp", 0, [&](std::optional<fs::path> folder) {
        answer.set_value(std::move(folder));
    }));
    // Refused while the first is open; its callback must not run, or it records a failure.
    EXPECT_FALSE(dialog.open("/tmp", 0, [](std::optional<fs::path>) { ADD_FAILURE(); }));
    // Let the stand-in start before closing it.
    for (int i = 0; i < 200 && !fs::exists(dir_ / "args.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto start = std::chrono::steady_clock::now();
    dialog.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A wait of zero: the callback must have run by the time close returns.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::nullopt);
}

}  // namespace
}  // namespace emw
