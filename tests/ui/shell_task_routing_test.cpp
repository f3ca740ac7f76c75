// Starting, closing and finishing tasks: which screen follows, which message is shown and what
// else the window must do.
#include <gtest/gtest.h>

#include <functional>

#include "ui/jobs.h"

namespace emw::app {
namespace {

// The rows trace begin_task for the five kinds it is given here. Check stays on home and raises
// checking, while the four kinds that change the install move to a working screen and leave
// checking false. Repair shares Screen::updating with Update, so the screen alone does not tell
// which of the two is running.
TEST(BeginTask, EachKindOwnsItsScreenExceptTheCheck) {
    struct Case {
        TaskKind kind;
        Screen from;
        Screen screen;
        bool checking;
        // A check is not recorded as the last task: its row expects Update, while the other rows
        // expect their own kind.
        TaskKind last_task;
    };
    const Case cases[] = {
        {TaskKind::Check, Screen::home, Screen::home, true, TaskKind::Update},
        {TaskKind::Install, Screen::shortcuts, Screen::installing, false, TaskKind::Install},
        {TaskKind::Update, Screen::home, Screen::updating, false, TaskKind::Update},
        {TaskKind::Repair, Screen::error, Screen::updating, false, TaskKind::Repair},
        {TaskKind::Uninstall, Screen::uninstall, Screen::uninstalling, false, TaskKind::Uninstall},
    };
    for (const Case& c : cases) {
        ShellState state;
        state.screen = c.from;
        // Leftovers of an earlier task. They are set to values other than zero so that the zero
        // checks below prove a reset by begin_task and not just the defaults of a fresh state.
        state.progress.shown_fraction = 0.8f;
        state.progress.speed = 1e6;
        state.progress.speed_last_done = 99;
        begin_task(state, c.kind, LaunchTarget::Devkit);
        EXPECT_EQ(state.task, c.kind);
        EXPECT_EQ(state.launch_target, LaunchTarget::Devkit);
        // The starting screen is added to the failure text because the loop has no trace of its
        // own to tell the rows apart.
        EXPECT_EQ(state.screen, c.screen) << screen_name(c.from);
        EXPECT_EQ(state.checking, c.checking);
        EXPECT_EQ(state.last_task, c.last_task);
        // The screen the task was started from is kept, for example shortcuts in the install row.
        // route_task_end reads it when a blocked task has to go back to where the user was.
        EXPECT_EQ(state.return_screen, c.kind == TaskKind::Check ? Screen::home : c.from);
        EXPECT_EQ(state.progress.shown_fraction, 0);
        EXPECT_EQ(state.progress.speed, 0);
        EXPECT_EQ(state.progress.speed_last_done, 0u);
    }
}

// The return value says whether the close has to wait. With no task or a check running nothing on
// disk is being changed, so quit is set at once. During the other kinds the wish is stored in
// close_after_task and quit stays false until route_task_end handles the end of the task.
TEST(RequestClose, QuitsAtOnceUnlessATaskChangesTheInstall) {
    for (TaskKind kind : {TaskKind::None, TaskKind::Check}) {
        ShellState state;
        state.task = kind;
        EXPECT_FALSE(request_close(state));
        EXPECT_TRUE(state.quit);
        EXPECT_FALSE(state.close_after_task);
    }
    for (TaskKind kind :
         {TaskKind::Install, TaskKind::Update, TaskKind::Repair, TaskKind::Uninstall}) {
        ShellState state;
        state.task = kind;
        EXPECT_TRUE(request_close(state));
        EXPECT_FALSE(state.quit);
        EXPECT_TRUE(state.close_after_task);
    }
}

// The ApplyResult values stand in the order self_updated, written, removed, verified. In {false,
// 3, 1, 12} the update message uses just the 12 and leaves out the 3 written and 1 removed, while
// the repair messages report those counts.
TEST(CompletionMessage, UpdateAndRepair) {
    EXPECT_EQ(completion_message(TaskKind::Update, {false, 3, 1, 12}),
              "Updated to the latest version (12 files verified).");
    // The "all good" form needs both written and removed to be zero.
    EXPECT_EQ(completion_message(TaskKind::Repair, {false, 0, 0, 4012}),
              "Verified 4012 files: all good.");
    EXPECT_EQ(completion_message(TaskKind::Repair, {false, 2, 1, 40}),
              "Verified 40 files: 2 repaired, 1 removed.");
    // One count above zero is enough for the detailed form, and the other is still printed as 0,
    // so three removals alone read "0 repaired, 3 removed".
    EXPECT_EQ(completion_message(TaskKind::Repair, {false, 0, 3, 40}),
              "Verified 40 files: 0 repaired, 3 removed.");
}

TaskOutcome succeeded() {
    TaskOutcome outcome;
    outcome.success = true;
    return outcome;
}

// success keeps its default, which makes this a failure. blocked marks the special failure of a
// running game, which route_task_end sends to another place than the error screen.
TaskOutcome failed(std::string error, bool blocked = false) {
    TaskOutcome outcome;
    outcome.error = std::move(error);
    outcome.blocked = blocked;
    return outcome;
}

TaskOutcome installed_client(std::string version, ApplyResult result = {}) {
    TaskOutcome outcome = succeeded();
    // operator[] creates the "client" entry in the empty package map. Its version is what the
    // update route is expected to copy into available_version.
    outcome.state.packages["client"].version = std::move(version);
    outcome.result = result;
    return outcome;
}

// One finished task: the state before, the outcome, and what must follow.
struct RouteCase {
    const char* name;
    TaskKind kind;
    // Runs after begin_task, so it can replace what begin_task has set, such as the launch target
    // or the return screen. It may be left empty.
    std::function<void(ShellState&)> before;
    TaskOutcome outcome;
    // Passed beside the outcome because a cancelled task otherwise looks like a plain failure with
    // the text "Cancelled.".
    bool cancelled;
    std::function<void(const ShellState&, const TaskEndEffects&)> check;
};

// Every case gets a fresh state that goes through begin_task on home, the case's own changes,
// route_task_end and then the case's check. The order matters: changes made before begin_task
// would be overwritten, since it sets the screen, the task and the launch target.
void run_cases(const std::vector<RouteCase>& cases) {
    for (const RouteCase& c : cases) {
        // The checks sit in lambdas shared by one loop, so the trace is what names the failing
        // case.
        SCOPED_TRACE(c.name);
        ShellState state;
        // A marker time. A last_check_time of 42 in a check shows that the route stamped it from
        // the state's clock.
        state.time = 42;
        state.screen = Screen::home;
        begin_task(state, c.kind, LaunchTarget::None);
        // Calling an empty std::function throws std::bad_function_call, so cases that pass {} skip
        // this step.
        if (c.before) c.before(state);
        const TaskEndEffects effects = route_task_end(state, c.kind, c.outcome, c.cancelled);
        // Holds for success, failure, block and cancellation alike. A task left set here would
        // make a later request_close wait for an end that has already passed.
        EXPECT_EQ(state.task, TaskKind::None);
        c.check(state, effects);
    }
}

// True when the window has nothing further to do after the route. The restart flag is tested, but
// not the argument that goes with it.
bool no_effects(const TaskEndEffects& e) {
    return !e.adopt_state && !e.copy_notes && !e.open_game_running && !e.restart &&
           e.launch == LaunchTarget::None && !e.start_update;
}

TEST(RouteTaskEnd, Check) {
    TaskOutcome found = succeeded();
    found.update_available = true;
    found.download_bytes = 12900000;
    found.client_version = "0.3.1";
    found.notes_title = "Patch notes";
    found.notes_url = "https://h/notes";
    // Copied after found is filled, so this outcome and the launcher one carry the same size,
    // version and notes and differ from it in a single flag.
    TaskOutcome critical = found;
    critical.critical = true;
    TaskOutcome launcher = found;
    launcher.launcher_first = true;

    run_cases({
        {"up to date", TaskKind::Check, {}, succeeded(), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_TRUE(s.check_done);
             EXPECT_FALSE(s.checking);
             EXPECT_EQ(s.check_error, "");
             EXPECT_FALSE(s.update_available);
             // A successful check is stamped with the 42 that run_cases put in state.time, even
             // when it found nothing new.
             EXPECT_EQ(s.last_check_time, 42);
             EXPECT_EQ(s.screen, Screen::home);
             EXPECT_TRUE(no_effects(e));
         }},
        {"update found with notes", TaskKind::Check, {}, found, false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_TRUE(s.update_available);
             EXPECT_FALSE(s.critical);
             EXPECT_EQ(s.download_bytes, 12900000u);
             EXPECT_EQ(s.available_version, "0.3.1");
             EXPECT_TRUE(e.copy_notes);
             EXPECT_FALSE(e.start_update);
             EXPECT_EQ(s.status_message, "");
         }},
        {"failure keeps the screen and earlier results", TaskKind::Check,
         [](ShellState& s) {
             // Results of an earlier check. The failure must leave them alone: the time stays 7
             // although the clock says 42, and the known update is still offered.
             s.update_available = true;
             s.last_check_time = 7;
         },
         failed("Cannot reach the depot"), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_TRUE(s.check_done);
             EXPECT_FALSE(s.checking);
             EXPECT_EQ(s.check_error, "Cannot reach the depot");
             EXPECT_TRUE(s.update_available);
             EXPECT_EQ(s.last_check_time, 7);
             EXPECT_EQ(s.screen, Screen::home);
             // A failed check is reported through check_error. error_message belongs to the error
             // screen, which a check does not open.
             EXPECT_EQ(s.error_message, "");
             EXPECT_TRUE(no_effects(e));
         }},
        {"critical update on home starts the automatic update", TaskKind::Check, {}, critical,
         false,
         [](const ShellState& s, const TaskEndEffects& e) {
             // This flag is what limits the automatic start to one, as the last case of this test
             // shows.
             EXPECT_TRUE(s.auto_update_started);
             EXPECT_EQ(s.status_message, "A critical update is required before playing.");
             EXPECT_TRUE(e.start_update);
         }},
        {"launcher first on home starts the automatic update", TaskKind::Check, {}, launcher,
         false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_EQ(s.status_message, "Updating the launcher...");
             EXPECT_TRUE(e.start_update);
         }},
        {"critical update on settings waits", TaskKind::Check,
         [](ShellState& s) { s.screen = Screen::settings; }, critical, false,
         [](const ShellState& s, const TaskEndEffects& e) {
             // The flag stays down because nothing was started, so a later check that ends on home
             // can still start the update. critical is kept, so the finding itself is not lost.
             EXPECT_FALSE(s.auto_update_started);
             EXPECT_TRUE(s.critical);
             EXPECT_EQ(s.status_message, "");
             EXPECT_FALSE(e.start_update);
         }},
        {"the automatic update runs only once", TaskKind::Check,
         [](ShellState& s) {
             // An automatic update has already run, yet the check reports a critical update again.
             // Starting another could repeat update and check without end, so the route asks for
             // nothing and the message of the finished update stays visible.
             s.auto_update_started = true;
             s.status_message = "Updated to the latest version (3 files verified).";
         },
         critical, false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_EQ(s.status_message, "Updated to the latest version (3 files verified).");
             EXPECT_FALSE(e.start_update);
         }},
    });
}

TEST(RouteTaskEnd, Uninstall) {
    run_cases({
        {"removed", TaskKind::Uninstall, {}, succeeded(), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_EQ(s.screen, Screen::farewell);
             EXPECT_TRUE(no_effects(e));
         }},
        {"game running", TaskKind::Uninstall, {},
         failed("Emberwake is running. Close the game and the devkit to continue.", true), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             // A blocked uninstall goes back to its own screen with the reason in the status line.
             // Update and repair differ here: they ask for the popup through open_game_running.
             EXPECT_EQ(s.screen, Screen::uninstall);
             EXPECT_EQ(s.status_message,
                       "Emberwake is running. Close the game and the devkit to continue.");
             EXPECT_FALSE(e.open_game_running);
         }},
        {"failure", TaskKind::Uninstall, {}, failed("Cannot list game"), false,
         [](const ShellState& s, const TaskEndEffects&) {
             EXPECT_EQ(s.screen, Screen::error);
             EXPECT_EQ(s.error_message, "Cannot list game");
         }},
    });
}

TEST(RouteTaskEnd, InstallUpdateAndRepair) {
    // Builds a before step that sets the launch target. The inner lambda copies t, because it is
    // called from run_cases long after this call has returned.
    auto target = [](LaunchTarget t) { return [t](ShellState& s) { s.launch_target = t; }; };
    // The launcher replaced itself: self_updated is true, with one file written, none removed and
    // one verified.
    TaskOutcome self_updated = installed_client("0.3.2", {true, 1, 0, 1});
    run_cases({
        {"update without a target goes home", TaskKind::Update,
         [](ShellState& s) {
             // Stale check results. A successful update has to clear them, or home would go on
             // offering an update that is already installed.
             s.update_available = true;
             s.critical = true;
             s.check_error = "offline";
         },
         installed_client("0.3.2", {false, 3, 1, 12}), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_EQ(s.screen, Screen::home);
             EXPECT_EQ(s.status_message, "Updated to the latest version (12 files verified).");
             // A finished update also counts as a check, so the time is stamped with 42 and
             // check_done is set below.
             EXPECT_EQ(s.last_check_time, 42);
             EXPECT_FALSE(s.update_available);
             EXPECT_FALSE(s.critical);
             EXPECT_TRUE(s.check_done);
             EXPECT_EQ(s.check_error, "");
             EXPECT_EQ(s.available_version, "0.3.2");
             EXPECT_TRUE(e.adopt_state);
             EXPECT_EQ(e.launch, LaunchTarget::None);
         }},
        {"repair without a target", TaskKind::Repair, {},
         installed_client("0.3.2", {false, 2, 1, 40}), false,
         [](const ShellState& s, const TaskEndEffects&) {
             EXPECT_EQ(s.status_message, "Verified 40 files: 2 repaired, 1 removed.");
         }},
        {"install goes to finished", TaskKind::Install, {}, installed_client("0.3.2"), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             // A first install ends on its own screen and leaves the status line empty, so
             // completion_message plays no part in this route.
             EXPECT_EQ(s.screen, Screen::finished);
             EXPECT_EQ(s.status_message, "");
             EXPECT_TRUE(e.adopt_state);
         }},
        {"update with a target launches", TaskKind::Update, target(LaunchTarget::Game),
         installed_client("0.3.2"), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             // The route just names the target and leaves the screen on updating. Starting the
             // game and closing are left to the window, which is why quit is still false.
             EXPECT_EQ(e.launch, LaunchTarget::Game);
             EXPECT_EQ(s.screen, Screen::updating);
             EXPECT_FALSE(s.quit);
         }},
        {"self-updated for the devkit restarts with --devkit", TaskKind::Update,
         target(LaunchTarget::Devkit), self_updated, false,
         [](const ShellState&, const TaskEndEffects& e) {
             // A restart takes the place of the launch. The wish to open the devkit travels in the
             // argument to the new copy, so launch has to be None or the devkit would be started
             // from both.
             EXPECT_TRUE(e.restart);
             EXPECT_EQ(e.restart_argument, "--devkit");
             EXPECT_EQ(e.launch, LaunchTarget::None);
         }},
        {"self-updated for the game restarts with --play", TaskKind::Repair,
         target(LaunchTarget::Game), self_updated, false,
         [](const ShellState&, const TaskEndEffects& e) {
             // The case runs as a repair, which shows that the argument follows the launch target
             // and not the kind of task.
             EXPECT_EQ(e.restart_argument, "--play");
         }},
        {"self-updated without a target restarts with --update-now", TaskKind::Update, {},
         self_updated, false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_TRUE(e.restart);
             EXPECT_EQ(e.restart_argument, "--update-now");
             // No completion message is set, because control passes to the restarted copy.
             EXPECT_EQ(s.status_message, "");
         }},
        {"blocked update returns home with the popup", TaskKind::Update, {},
         failed("Close the game first.", true), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             // begin_task recorded home, where run_cases starts, and the blocked route goes back
             // there with the popup and no error text.
             EXPECT_EQ(s.return_screen, Screen::home);
             EXPECT_EQ(s.screen, Screen::home);
             EXPECT_TRUE(e.open_game_running);
             EXPECT_EQ(s.error_message, "");
         }},
        {"blocked retry started on updating returns home", TaskKind::Repair,
         [](ShellState& s) { s.return_screen = Screen::updating; },
         failed("Close the game first.", true), false,
         [](const ShellState& s, const TaskEndEffects&) { EXPECT_EQ(s.screen, Screen::home); }},
        {"blocked from the error screen returns there", TaskKind::Repair,
         [](ShellState& s) { s.return_screen = Screen::error; },
         failed("Close the game first.", true), false,
         [](const ShellState& s, const TaskEndEffects&) { EXPECT_EQ(s.screen, Screen::error); }},
        {"cancelled install back to shortcuts", TaskKind::Install, {}, failed("Cancelled."), true,
         [](const ShellState& s, const TaskEndEffects& e) {
             // begin_task recorded home as the return screen here, yet the route leads to
             // shortcuts. A cancelled install therefore takes its destination from the kind of
             // task.
             EXPECT_EQ(s.screen, Screen::shortcuts);
             EXPECT_EQ(s.status_message, "Cancelled.");
             EXPECT_EQ(s.error_message, "");
             EXPECT_TRUE(no_effects(e));
         }},
        {"cancelled update back home", TaskKind::Update, {}, failed("Cancelled."), true,
         [](const ShellState& s, const TaskEndEffects&) {
             EXPECT_EQ(s.screen, Screen::home);
             EXPECT_EQ(s.status_message, "Cancelled.");
         }},
        {"failure shows the error screen", TaskKind::Update, {}, failed("HTTP 503"), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_EQ(s.screen, Screen::error);
             EXPECT_EQ(s.error_message, "HTTP 503");
             // The failure is stored twice: error_message feeds the error screen and check_error
             // keeps it for the check result.
             EXPECT_EQ(s.check_error, "HTTP 503");
             EXPECT_TRUE(no_effects(e));
         }},
    });
}

// request_close is called in the before step, when begin_task has already set the task, so the
// close is deferred. Called with no task it would set quit at once and route_task_end would have
// nothing to complete.
TEST(RouteTaskEnd, ClosingTheWindowDuringATaskStartsNothingMoreAndQuits) {
    run_cases({
        {"update that would launch", TaskKind::Update,
         [](ShellState& s) {
             s.launch_target = LaunchTarget::Game;
             request_close(s);
         },
         installed_client("0.3.2"), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_TRUE(s.quit);
             // The deferred wish is used up once it has become quit.
             EXPECT_FALSE(s.close_after_task);
             // The launch target was Game, but a user who closed the window does not get the game
             // opened afterwards.
             EXPECT_EQ(e.launch, LaunchTarget::None);
             EXPECT_TRUE(e.adopt_state);  // the install did change
         }},
        {"self-updated copy is not restarted", TaskKind::Update, [](ShellState& s) {
             request_close(s);
         },
         installed_client("0.3.2", {true, 1, 0, 1}), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_TRUE(s.quit);
             EXPECT_FALSE(e.restart);
         }},
        {"cancelled install", TaskKind::Install, [](ShellState& s) { request_close(s); },
         failed("Cancelled."), true,
         [](const ShellState& s, const TaskEndEffects&) {
             EXPECT_TRUE(s.quit);
             // The usual routing still takes place under a pending close, and quit comes on top of
             // it.
             EXPECT_EQ(s.screen, Screen::shortcuts);
         }},
        {"blocked uninstall", TaskKind::Uninstall, [](ShellState& s) { request_close(s); },
         failed("running", true), false,
         [](const ShellState& s, const TaskEndEffects& e) {
             EXPECT_TRUE(s.quit);
             EXPECT_FALSE(e.open_game_running);
         }},
    });
}

}  // namespace
}  // namespace emw::app
