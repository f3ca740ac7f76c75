// The task thread's body with the real engine, against folder depots published by emw-depot.
#include <gtest/gtest.h>

#include <thread>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "platform/process.h"
#include "support/depot_builder.h"
#include "support/fault_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_game.h"
#include "ui/jobs.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// What a task left in its shared record.
struct Ended {
    TaskOutcome outcome;
    // Kept apart from outcome.success, because a task that fails or is cancelled must still report
    // that it has ended.
    bool finished = false;
    // The last progress the task reported, which lets a test tell from the label which step came
    // last.
    ProgressSnapshot progress;
};

class TaskWorker : public ::testing::Test {
protected:
    // Points the home, data and shortcut folders into a temporary profile, so that a task run here
    // writes nothing into the real user's folders. root_ and depot_ are just paths at this stage.
    TaskWorker()
        : home_("HOME", profile_.path().string()),
          data_("XDG_DATA_HOME", (profile_ / "data").string()),
          shortcuts_("EMWUPDATE_SHORTCUT_DIR", (profile_ / "shortcuts").string()) {
        root_ = dir_ / "Emberwake";
        depot_ = dir_ / "depot";
    }

    // Publishes four files, with the test game standing for both programs. The last character of
    // the version seeds base.pak, so 1.0.0 and 1.0.1 differ in that file, while 1.0.0 and 1.1.0
    // would share it. The version must not be empty, since back() is called on it.
    void publish(const std::string& version, const std::string& readme) {
        const std::string game = test::read_text(test::test_game_program());
        test::publish_files(depot_,
                            {{"EMW.exe", game, true},
                             {"EMWDEVKIT.exe", game, true},
                             {"paks/base.pak", test::pattern_bytes(50000, static_cast<unsigned>(version.back()))},
                             {"readme.txt", readme}},
                            {"client", version});
    }

    // Builds what the window would hand to a task. The install state is read from disk during the
    // call, so an input has to be made after the steps that change the install, not kept from
    // before them.
    TaskInput input(TaskKind kind) const {
        TaskInput in;
        in.kind = kind;
        in.options = default_engine_options();
        in.options.root = root_;
        in.options.depot = depot_.string();
        in.options.key = test::test_public_key();
        in.options.own_exe = own_executable_path();  // outside the install
        in.channel = "stable";
        in.installed = install_state_exists(root_);
        if (in.installed) {
            EXPECT_TRUE(read_install_state(root_, in.state));
        }
        // Off by default. The install test turns it on to cover the shortcut step.
        in.register_shortcuts = false;
        return in;
    }

    // Runs the task on its own thread, as the window does, and returns what it reported.
    static Ended run(const TaskInput& in, bool cancelled = false) {
        Shared shared;
        // Set before the thread starts, so a cancelled run sees the request from its first look
        // and the result does not depend on timing.
        std::atomic<bool> cancel{cancelled};
        std::thread worker([&] { run_task(in, shared, cancel); });
        // The thread works on shared and cancel by reference, so it has to end before they are
        // read for the result and before they go out of scope.
        worker.join();
        std::lock_guard<std::mutex> lock(shared.mutex);
        return Ended{shared.outcome, shared.finished,
                     ProgressSnapshot{shared.phase, shared.done, shared.total, shared.item,
                                      shared.label}};
    }

    // An ASSERT in a helper returns from the helper alone. The calling test goes on, with the
    // failure recorded.
    void install() {
        const Ended ended = run(input(TaskKind::Install));
        ASSERT_TRUE(ended.outcome.success) << ended.outcome.error;
    }

    // Declared before the environment members because members are built in this order and their
    // values are made from this path.
    TempDir profile_;
    TempDir dir_;
    test::ScopedEnv home_, data_, shortcuts_;
    fs::path root_;
    fs::path depot_;
};

TEST_F(TaskWorker, InstallPlacesTheFilesTheProgramAndTheShortcuts) {
    publish("1.0.0", "one\n");
    TaskInput in = input(TaskKind::Install);
    in.register_shortcuts = true;
    in.shortcuts = {true, true};
    const Ended ended = run(in);
    ASSERT_TRUE(ended.finished);
    ASSERT_TRUE(ended.outcome.success) << ended.outcome.error;
    EXPECT_EQ(ended.outcome.state.packages.at("client").version, "1.0.0");
    EXPECT_TRUE(ended.outcome.state.startMenu);
    EXPECT_TRUE(ended.outcome.state.desktop);
    // The four files of publish. The launcher's own program and the shortcuts are not part of this
    // count.
    EXPECT_EQ(ended.outcome.result.written, 4u);
    // Shortcuts are the last step to report progress in an install that registers them.
    EXPECT_EQ(ended.progress.label, "Creating shortcuts");
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "one\n");
    EXPECT_TRUE(fs::is_regular_file(updater_executable(root_)));
    EXPECT_TRUE(install_state_exists(root_));
    EXPECT_TRUE(fs::exists(profile_ / "shortcuts" / "Programs" / "Emberwake" / "Emberwake.desktop"));
}

// The check and the update see the same new release. The check must report it without writing, the
// update must apply it, and a second check must then find nothing.
TEST_F(TaskWorker, CheckFindsAReleaseThatUpdateThenApplies) {
    publish("1.0.0", "one\n");
    install();
    publish("1.0.1", "two\n");

    const Ended checked = run(input(TaskKind::Check));
    ASSERT_TRUE(checked.outcome.success) << checked.outcome.error;
    EXPECT_TRUE(checked.outcome.update_available);
    EXPECT_FALSE(checked.outcome.critical);
    EXPECT_FALSE(checked.outcome.launcher_first);
    EXPECT_EQ(checked.outcome.client_version, "1.0.1");
    EXPECT_GT(checked.outcome.download_bytes, 0u);
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "one\n");  // a check changes nothing

    const Ended updated = run(input(TaskKind::Update));
    ASSERT_TRUE(updated.outcome.success) << updated.outcome.error;
    // Both programs have the same bytes in the two releases, so two of the four files need no
    // writing.
    EXPECT_EQ(updated.outcome.result.written, 2u);  // base.pak and readme.txt
    EXPECT_FALSE(updated.outcome.result.self_updated);
    EXPECT_EQ(updated.outcome.state.packages.at("client").version, "1.0.1");
    EXPECT_EQ(updated.progress.label, "Installing files");
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "two\n");

    const Ended again = run(input(TaskKind::Check));
    EXPECT_FALSE(again.outcome.update_available);
}

TEST_F(TaskWorker, RepairRewritesADamagedFileAndCountsIt) {
    publish("1.0.0", "one\n");
    install();
    // No new release is published, so the one file counted as written below can only be this
    // damaged one.
    test::write_text(root_ / "game" / "readme.txt", "tampered\n");
    const Ended repaired = run(input(TaskKind::Repair));
    ASSERT_TRUE(repaired.outcome.success) << repaired.outcome.error;
    EXPECT_EQ(repaired.outcome.result.written, 1u);
    EXPECT_EQ(repaired.outcome.result.removed, 0u);
    // A lower bound: the four published files have to be verified, and a higher count is accepted.
    EXPECT_GE(repaired.outcome.result.verified, 4u);
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "one\n");
}

TEST_F(TaskWorker, CancelledUpdateLeavesTheInstallAsItWas) {
    publish("1.0.0", "one\n");
    install();
    publish("1.0.1", "two\n");
    InstallState before;
    ASSERT_TRUE(read_install_state(root_, before));

    const Ended cancelled = run(input(TaskKind::Update), true);
    EXPECT_TRUE(cancelled.finished);
    EXPECT_FALSE(cancelled.outcome.success);
    // A cancellation is not a block, so the window does not take it for a running game.
    EXPECT_FALSE(cancelled.outcome.blocked);
    EXPECT_EQ(cancelled.outcome.error, "Cancelled.");
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "one\n");
    InstallState after;
    ASSERT_TRUE(read_install_state(root_, after));
    // Comparing the whole state record catches a version that was noted although its files were
    // not installed.
    EXPECT_EQ(after, before);
}

// The cases share one fixture and build on each other in this order: the first leaves a file in
// the root, the second removes it and moves the depot away, and the third needs neither.
TEST_F(TaskWorker, FailuresBecomeTheOutcomesError) {
    publish("1.0.0", "one\n");
    struct Case {
        const char* name;
        TaskKind kind;
        std::function<void()> arrange;
        // Empty means that the exact text is not fixed and that some message is enough.
        std::string error;
    };
    const Case cases[] = {
        {"install into a folder that is not empty", TaskKind::Install,
         [&] { test::write_text(root_ / "notes.txt", "mine"); },
         "That folder is not empty. Pick an empty folder or a new one."},
        {"install from a depot that is not there", TaskKind::Install,
         [&] {
             // Clears the file left by the first case. Otherwise the folder that is not empty
             // could be the cause of the failure and not the absent depot.
             fs::remove_all(root_);
             fs::rename(depot_, dir_ / "moved");
         },
         ""},
        {"an engine that cannot even start", TaskKind::Check, [] {},
         "Invalid channel name 'Not A Channel'"},
    };
    for (const Case& c : cases) {
        c.arrange();
        TaskInput in = input(c.kind);
        // The engine options carry this name, and the error quotes it. in.channel keeps the valid
        // "stable".
        if (c.kind == TaskKind::Check) in.options.channel = "Not A Channel";
        const Ended ended = run(in);
        EXPECT_TRUE(ended.finished) << c.name;
        EXPECT_FALSE(ended.outcome.success) << c.name;
        if (c.error.empty()) {
            EXPECT_NE(ended.outcome.error, "") << c.name;
        } else {
            EXPECT_EQ(ended.outcome.error, c.error) << c.name;
        }
    }
    EXPECT_FALSE(install_state_exists(root_));
}

TEST_F(TaskWorker, AnotherCopyWorkingOnTheInstallStopsUpdateAndUninstall) {
    publish("1.0.0", "one\n");
    install();
    // Stays in scope to the end of the test, so the three tasks below run while the lock is taken.
    InstallLock held = acquire_install_lock(root_);
    ASSERT_TRUE(held.held());
    for (TaskKind kind : {TaskKind::Update, TaskKind::Repair, TaskKind::Uninstall}) {
        const Ended ended = run(input(kind));
        EXPECT_FALSE(ended.outcome.success);
        // blocked is kept for a running game. A busy install is a plain failure with its own
        // message.
        EXPECT_FALSE(ended.outcome.blocked);
        EXPECT_EQ(ended.outcome.error, kInstallBusyMessage);
    }
    EXPECT_TRUE(install_state_exists(root_));
}

TEST_F(TaskWorker, UninstallShowsEachRemovedFileAndKeepsWhatWasNotChosen) {
    publish("1.0.0", "one\n");
    install();
    // This file is not in the published package, so it stands for something the user added.
    test::write_text(root_ / "game" / "mods" / "my.mod", "mine");
    TaskInput in = input(TaskKind::Uninstall);
    // The first choice is off, and the mods folder is what must survive and be listed in kept.
    in.removal = {false, true, true};
    const Ended ended = run(in);
    ASSERT_TRUE(ended.outcome.success) << ended.outcome.error;
    // rfind with position 0 can match at the start alone, so this asks whether the label begins
    // with "Removed ".
    EXPECT_EQ(ended.progress.label.rfind("Removed ", 0), 0u) << ended.progress.label;
    ASSERT_EQ(ended.outcome.kept.size(), 1u);
    EXPECT_EQ(ended.outcome.kept[0], path_to_utf8(root_ / "game" / "mods"));
    EXPECT_FALSE(fs::exists(root_ / "game" / "readme.txt"));
    EXPECT_FALSE(install_state_exists(root_));
}

TEST_F(TaskWorker, RunningGameBlocksUninstallAndUpdate) {
    publish("1.0.0", "one\n");
    install();
    publish("1.0.1", "two\n");
    std::string error;
    ASSERT_TRUE(start_game(root_, {}, false, &error)) << error;
    // The process needs a moment to come up. Without this wait the uninstall could look for the
    // game too early and go ahead.
    ASSERT_TRUE(test::wait_for_test_game(game_executable(root_)));

    const Ended uninstall = run(input(TaskKind::Uninstall));
    EXPECT_TRUE(uninstall.outcome.blocked);
    EXPECT_EQ(uninstall.outcome.error, kGameRunningMessage);
    const Ended update = run(input(TaskKind::Update));  // waits 3 s for the game first
    EXPECT_TRUE(update.outcome.blocked);
    EXPECT_FALSE(update.outcome.success);

    // The game runs from inside the temporary folder, so it is ended before the fixture removes
    // that folder.
    test::tell_test_game_to_exit(game_executable(root_));
    EXPECT_TRUE(test::wait_until_not_running(game_executable(root_)));
    // Release 1.0.1 was on offer, so the old text shows that the blocked update wrote nothing
    // here.
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "one\n");
    EXPECT_TRUE(install_state_exists(root_));
}

}  // namespace
}  // namespace emw::app
