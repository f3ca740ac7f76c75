// Apply against a running game: the real test game program runs as game/EMW.exe (or the devkit)
// of a temporary install.
#include <gtest/gtest.h>

#include <atomic>

#include "depot/error.h"
#include "depot/install_state.h"
#include "engine/apply_fixture.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_game.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using test::Release;
using test::TempDir;

// Compared word for word with what() of the BlockedError, so a change of the engine's wording
// makes that test fail.
constexpr const char* kRunning = "Emberwake is running. Close the game and the devkit to continue.";

// The installed starting point. Both files differ in content from kTwo, so a full update to kTwo
// writes 2 files. The order matters too: a later test picks the updater by index 0 and the client
// by index 1.
const Release kOne = {
    {"updater", ".", "1", {{"EMWUpdate.exe", "updater one"}}},
    {"client", "game", "1", {{"data/world.pak", "world one"}}},
};
const Release kTwo = {
    {"updater", ".", "2", {{"EMWUpdate.exe", "updater two"}}},
    {"client", "game", "2", {{"data/world.pak", "world two"}}},
};

// A copy of the test game started from the install; asked to exit and waited for at the end.
class RunningGame {
public:
    // Puts the program in place before starting it. Failures are reported with EXPECT because
    // gtest's ASSERT macros can't be used in a constructor; pid_ then stays 0 and a later pid
    // comparison fails as well.
    RunningGame(const fs::path& exe) : exe_(exe) {
        test::install_test_game_as(exe);
        std::string error;
        EXPECT_TRUE(start_process(exe, {}, exe.parent_path(), &error)) << error;
        // A successful start doesn't yet mean the program is up. Waiting for its record keeps a
        // test from calling the engine before there is a running game to find, and supplies the
        // pid.
        const auto record = test::wait_for_test_game(exe);
        EXPECT_TRUE(record.has_value()) << "the test game did not start";
        if (record) pid_ = record->pid;
    }
    ~RunningGame() { stop(); }
    // May be called twice, from a progress callback and again from the destructor. The flag is set
    // before the waiting, so the second call does nothing even when the first one reported a
    // failure.
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        test::tell_test_game_to_exit(exe_);
        EXPECT_TRUE(test::wait_until_not_running(exe_));
    }
    std::uint32_t pid() const { return pid_; }

private:
    fs::path exe_;
    std::uint32_t pid_ = 0;
    bool stopped_ = false;
};

// Declare it before RunningGame in a test: locals are destroyed in reverse order, so the game has
// been told to exit before the temporary folder goes away. Windows refuses to delete the file of a
// running program.
struct WaitFixture {
    WaitFixture() {
        installed = test::install_release(root.path(), kOne, 1);
        // The raw bytes are kept rather than the parsed state, so a rewrite that changes just the
        // formatting also shows up.
        state_bytes = test::read_text(state_file(root.path()));
    }
    Plan plan(const Release& next) { return test::plan_update(root.path(), &installed, next, 2); }
    // What a refused or cancelled apply must leave behind: both old files, the same state bytes
    // and no backup folder, which would show that the installation had begun.
    void expect_untouched() const {
        EXPECT_EQ(test::read_text(root / "game/data/world.pak"), "world one");
        EXPECT_EQ(test::read_text(root / "EMWUpdate.exe"), "updater one");
        EXPECT_EQ(test::read_text(state_file(root.path())), state_bytes);
        EXPECT_FALSE(fs::exists(state_dir(root.path()) / "backup"));
    }

    TempDir root;
    InstallState installed;
    std::string state_bytes;
};

// The callbacks hold this object's address, so it must stay in place while the engine runs and
// must not be copied to another spot.
struct Recorder {
    explicit Recorder(Engine& engine) {
        engine.log = [this](const std::string& line) { log.push_back(line); };
        engine.progress = [this](const Progress& p) {
            if (p.phase == static_cast<std::int32_t>(ProgressPhase::Wait)) {
                waits.push_back(p);
                // The report is stored before the hook runs, so a hook that reads waits.size()
                // counts the current report: it sees 1 on the first call. The hook is looked up at
                // call time and can be set after construction.
                if (on_wait) on_wait();
            }
            if (p.phase == static_cast<std::int32_t>(ProgressPhase::Install)) ++installs;
        };
    }
    std::vector<std::string> log;
    std::vector<Progress> waits;
    int installs = 0;
    std::function<void()> on_wait;
};

TEST(ApplyWhileGameRuns, NoWaitThrowsBlockedAtOnceWithTheProcessAndChangesNothing) {
    WaitFixture f;
    RunningGame game(game_executable(f.root.path()));
    const Plan plan = f.plan(kTwo);
    Engine engine(test::options_for(f.root.path()));  // wait_ms 0
    Recorder events(engine);

    // Asked directly, the engine returns the processes still running instead of throwing; apply
    // reports the same situation as a BlockedError.
    const auto running = engine.wait_for_game_exit(0);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, game.pid());

    // Apply gets a copy, leaving f.installed as the reference for the comparison at the end.
    InstallState state = f.installed;
    try {
        engine.apply(plan, state);
        FAIL() << "apply did not refuse";
    } catch (const BlockedError& e) {
        EXPECT_STREQ(e.what(), kRunning);
        ASSERT_EQ(e.processes().size(), 1u);
        EXPECT_EQ(e.processes()[0].pid, game.pid());
        EXPECT_EQ(e.processes()[0].path, game_executable(f.root.path()));
    }
    // With no time to wait, the refusal comes without announcing a wait, neither as a log line nor
    // as progress.
    EXPECT_TRUE(events.log.empty());
    EXPECT_TRUE(events.waits.empty());
    EXPECT_EQ(events.installs, 0);
    EXPECT_EQ(state, f.installed);
    f.expect_untouched();
}

TEST(ApplyWhileGameRuns, RunningDevkitBlocksToo) {
    WaitFixture f;
    // The game itself isn't running here, and kTwo has no devkit package: a running devkit is
    // enough to block an update of the client.
    RunningGame devkit(devkit_executable(f.root.path()));
    Engine engine(test::options_for(f.root.path()));
    InstallState state = f.installed;
    try {
        engine.apply(f.plan(kTwo), state);
        FAIL() << "apply did not refuse";
    } catch (const BlockedError& e) {
        ASSERT_EQ(e.processes().size(), 1u);
        EXPECT_EQ(e.processes()[0].path, devkit_executable(f.root.path()));
    }
    f.expect_untouched();
}

TEST(ApplyWhileGameRuns, PlanOutsideTheGameFolderDoesNotLookForTheGame) {
    WaitFixture f;
    RunningGame game(game_executable(f.root.path()));
    // The new updater with the client as installed: one file differs, so written is 1. The game is
    // running and no wait is allowed, so looking for it would end in a BlockedError.
    const Release updater_only = {kTwo[0], kOne[1]};
    Engine engine(test::options_for(f.root.path()));
    InstallState state = f.installed;
    const ApplyResult result = engine.apply(f.plan(updater_only), state);
    EXPECT_EQ(result.written, 1u);
    EXPECT_EQ(test::read_text(f.root / "EMWUpdate.exe"), "updater two");
}

TEST(ApplyWhileGameRuns, GameClosingDuringTheWaitLetsTheUpdateProceed) {
    WaitFixture f;
    RunningGame game(game_executable(f.root.path()));
    EngineOptions options = test::options_for(f.root.path());
    // An upper limit, not the expected duration: the hook closes the game at the second report.
    options.wait_ms = 20000;
    Engine engine(options);
    Recorder events(engine);
    events.on_wait = [&] {
        // The first report leaves the game running, which proves that the engine looks again.
        // stop() waits for the process to end before the hook returns.
        if (events.waits.size() == 2) game.stop();  // closes after the second look
    };
    InstallState state = f.installed;
    const ApplyResult result = engine.apply(f.plan(kTwo), state);

    EXPECT_EQ(result.written, 2u);
    EXPECT_EQ(test::read_text(f.root / "game/data/world.pak"), "world two");
    ASSERT_FALSE(events.log.empty());
    EXPECT_EQ(events.log[0], "Waiting for the game / devkit to close");
    // At least 2, not exactly 2, since one more report after the game closes would be harmless.
    ASSERT_GE(events.waits.size(), 2u);
    for (const Progress& p : events.waits) {
        EXPECT_EQ(p.done, 0u);
        EXPECT_EQ(p.total, 0u);
        EXPECT_EQ(p.item, "Waiting for Emberwake to close");
    }
}

TEST(ApplyWhileGameRuns, GameStillRunningWhenTheWaitEndsBlocks) {
    WaitFixture f;
    RunningGame game(game_executable(f.root.path()));
    EngineOptions options = test::options_for(f.root.path());
    // The game exits when told to, which happens in its destructor after apply has returned, so
    // these 300 ms must run out.
    options.wait_ms = 300;
    Engine engine(options);
    Recorder events(engine);
    InstallState state = f.installed;
    EXPECT_THROW(engine.apply(f.plan(kTwo), state), BlockedError);
    // The whole log is compared: the line appears once, however many looks the wait takes.
    EXPECT_EQ(events.log, std::vector<std::string>{"Waiting for the game / devkit to close"});
    EXPECT_FALSE(events.waits.empty());
    f.expect_untouched();
}

TEST(ApplyWhileGameRuns, CancelDuringTheWaitThrowsCancelledAndChangesNothing) {
    WaitFixture f;
    RunningGame game(game_executable(f.root.path()));
    EngineOptions options = test::options_for(f.root.path());
    options.wait_ms = 60000;
    Engine engine(options);
    // The engine keeps a pointer to this flag, so the flag has to outlive the call of apply.
    std::atomic<bool> cancel{false};
    engine.cancel = &cancel;
    Recorder events(engine);
    events.on_wait = [&] { cancel = true; };
    InstallState state = f.installed;
    try {
        engine.apply(f.plan(kTwo), state);
        FAIL() << "apply did not stop";
    } catch (const BlockedError&) {
        FAIL() << "cancel surfaced as blocked";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cancelled.");
    }
    // The flag is set during the first report, so a second one would mean that the engine went on
    // waiting after the cancel.
    EXPECT_EQ(events.waits.size(), 1u);
    EXPECT_EQ(events.installs, 0);
    f.expect_untouched();
}

TEST(WaitForGameExit, NothingRunningReturnsEmptyWithoutALogLine) {
    WaitFixture f;
    // With the file on disk, an empty result shows that the engine looks for a running process and
    // not for the program file.
    test::install_test_game(f.root.path());  // present but not started
    Engine engine(test::options_for(f.root.path()));
    Recorder events(engine);
    EXPECT_TRUE(engine.wait_for_game_exit(5000).empty());
    EXPECT_TRUE(events.log.empty());
    EXPECT_TRUE(events.waits.empty());
}

}  // namespace
}  // namespace emw
