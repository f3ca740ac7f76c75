// The plain rules of the snapshot and UI test modes: which mode the environment asks for, the
// pictures' names and captions, the frame clock that waits for the news, and the UI test's
// decisions.
#include <gtest/gtest.h>

#include <set>

#include "ui/test_modes.h"

namespace emw::app {
namespace {

// Checks the rules of the two test modes with plain values: strings stand in for the environment
// variables, so no test here sets one or opens a window. Settings are read first, and a scale that
// parsed badly is only turned away later, when snapshot_scale_or weighs it against the display's.
// Two functions carry state between calls through a reference: snapshot_tick advances a
// SnapshotClock by one frame, and ui_test_step may move the phase on. The tests therefore look at
// the clock and the phase after a call as well as at what it returned.
TEST(ToolModes, TheEnvironmentChoosesOneMode) {
    struct Case {
        const char* snapshot;
        const char* scale;
        const char* uitest;
        std::string want_snapshot;
        std::optional<float> want_scale;
        std::string want_uitest;
    };
    // An empty scale counts as unset and gives nullopt, while "big" gives 0.0, which
    // snapshot_scale_or later rejects. Without a snapshot folder the scale is dropped, even when
    // it is a good number.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "", std::nullopt, ""},
        {"/tmp/pics", nullptr, nullptr, "/tmp/pics", std::nullopt, ""},
        {"/tmp/pics", "1.5", nullptr, "/tmp/pics", 1.5f, ""},
        {"/tmp/pics", "", nullptr, "/tmp/pics", std::nullopt, ""},
        {"/tmp/pics", "big", nullptr, "/tmp/pics", 0.0f, ""},  // read like atof
        {nullptr, "1.5", nullptr, "", std::nullopt, ""},        // a scale alone does nothing
        {nullptr, nullptr, "/tmp/run", "", std::nullopt, "/tmp/run"},
        {"", "2", "/tmp/run", "", std::nullopt, "/tmp/run"},   // empty means unset
        {"/tmp/pics", "2", "/tmp/run", "/tmp/pics", 2.0f, ""},  // the pictures win
    };
    for (const Case& c : cases) {
        const TestModeSettings got = read_test_mode_settings(c.snapshot, c.scale, c.uitest);
        // A null char pointer must not reach std::string, so each one is replaced by a word, which
        // also tells null from empty in a failure message.
        SCOPED_TRACE(std::string(c.snapshot ? c.snapshot : "(null)") + " " +
                     (c.scale ? c.scale : "(null)") + " " + (c.uitest ? c.uitest : "(null)"));
        EXPECT_EQ(got.snapshot_folder, c.want_snapshot);
        EXPECT_EQ(got.snapshot_scale, c.want_scale);
        EXPECT_EQ(got.uitest_folder, c.want_uitest);
    }
}

TEST(ToolModes, OnlyAUsableSnapshotScaleReplacesTheDisplays) {
    EXPECT_FLOAT_EQ(snapshot_scale_or(1.5f, 1.0f), 1.5f);
    EXPECT_FLOAT_EQ(snapshot_scale_or(1.0f, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(snapshot_scale_or(std::nullopt, 2.0f), 2.0f);
    // 0.0 is what read_test_mode_settings gives for a scale such as "big". The two arguments
    // differ in each line, so the result shows which one was taken.
    EXPECT_FLOAT_EQ(snapshot_scale_or(0.0f, 1.25f), 1.25f);   // not a number
    EXPECT_FLOAT_EQ(snapshot_scale_or(-2.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(snapshot_scale_or(100.0f, 1.0f), 1.0f);  // a window no display can hold
}

TEST(ToolModes, ElevenPicturesInOrderWithTheirFilesAndCaptions) {
    const std::vector<SnapshotEntry>& entries = snapshot_entries();
    // The loop below indexes names by the entry's position, so a longer list would read past the
    // array; ASSERT stops the test first.
    ASSERT_EQ(entries.size(), 11u);
    const char* names[] = {"welcome",  "notice",  "location", "shortcuts",
                           "installing", "finished", "home",  "updating",
                           "settings", "uninstall", "error"};
    std::set<Screen> screens;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_STREQ(entries[i].name, names[i]);
        // A screen's own name must match its entry's name, so a picture's file name also says
        // which screen it shows.
        EXPECT_STREQ(screen_name(entries[i].screen), names[i]);
        screens.insert(entries[i].screen);
    }
    // A set drops duplicates, so equal sizes mean that no screen is pictured twice.
    EXPECT_EQ(screens.size(), entries.size());

    // The number is the entry's index, counted from 0 and padded to two digits so that the files
    // sort in picture order.
    EXPECT_EQ(snapshot_file("/tmp/pics", 3, "shortcuts"), "/tmp/pics/03-shortcuts.bmp");
    EXPECT_EQ(snapshot_file("out", 10, "error"), "out/10-error.bmp");
    EXPECT_EQ(snapshot_caption("welcome", 1.5f), "welcome  -  150%");
    EXPECT_EQ(snapshot_caption("home", 1.0f), "home  -  100%");
    EXPECT_EQ(snapshot_caption("home", 1.256f), "home  -  126%");  // rounded to whole percent
    EXPECT_EQ(snapshot_caption("home", 1.254f), "home  -  125%");
    // The full caption would have 109 characters, 100 from the name and 9 from "  -  200%"; it is
    // cut to 63.
    EXPECT_EQ(snapshot_caption(std::string(100, 'x').c_str(), 2.0f).size(), 63u);
}

TEST(ToolModes, EachPictureIsTakenOnItsNinetiethFrameUnlessTheNewsIsAwaited) {
    SnapshotClock clock;
    int taken_at = 0;
    // The limit of 200 ends the loop if no tick ever returns true; taken_at then stays 0 and the
    // check below fails.
    for (int frame = 1; frame <= 200 && taken_at == 0; ++frame) {
        if (snapshot_tick(clock, false)) taken_at = frame;
    }
    EXPECT_EQ(taken_at, kSnapshotFrames);
    EXPECT_EQ(clock.frame, 0);  // the next picture counts from the start again

    // While the news is awaited the clock holds at 80; it moves on once the news is there.
    clock = SnapshotClock{};
    // 300 ticks stay well within the news budget of 600, so the hold cannot run out here.
    for (int frame = 0; frame < 300; ++frame) EXPECT_FALSE(snapshot_tick(clock, true));
    EXPECT_EQ(clock.frame, kSnapshotHoldAt + 1);
    int more = 0;
    while (!snapshot_tick(clock, false)) ++more;
    // From frame 81, eight ticks return false and the ninth reaches 90 and takes the picture: 90 -
    // 80 - 2 = 8.
    EXPECT_EQ(more, kSnapshotFrames - kSnapshotHoldAt - 2);

    // News that never comes holds the picture back by 600 frames at most, over the whole run.
    clock = SnapshotClock{};
    int frames = 0;
    while (!snapshot_tick(clock, true)) ++frames;
    // The picture comes on tick 600 + 90 - 80 - 1 = 609. Awaited ticks use up the budget from the
    // first one on, so after 600 of them the frame still stands at 81, and nine more bring it to
    // 90.
    EXPECT_EQ(frames + 1, kSnapshotNewsBudget + kSnapshotFrames - kSnapshotHoldAt - 1);
    EXPECT_EQ(clock.news_budget, 0);
    frames = 0;
    while (!snapshot_tick(clock, true)) ++frames;
    // The clock is not replaced before this second picture, and its budget is still 0. It
    // therefore takes the plain 90 frames although the news is still awaited.
    EXPECT_EQ(frames + 1, kSnapshotFrames);
}

TEST(ToolModes, TheUiTestDecidesOnceItsTasksHaveEnded) {
    struct Case {
        const char* what;
        UiTestPhase phase;
        UiTestFacts facts;
        UiTestResult result;
        bool start_update;
        // The phase expected after the call; it differs from the one before only in the "update
        // found" row.
        UiTestPhase phase_after;
    };
    auto facts = [](bool task, bool check_done, bool update, std::string error, Screen screen,
                    bool quit = false) {
        UiTestFacts f;
        f.task_running = task;
        f.check_done = check_done;
        f.update_available = update;
        f.check_error = std::move(error);
        f.screen = screen;
        f.quit = quit;
        return f;
    };
    using R = UiTestResult;
    using P = UiTestPhase;
    // A running task leaves the result open in every phase, even when the check has its answer.
    // Afterwards an install is judged by its screen: finished passes, error or a return to
    // shortcuts fails. After an update the home screen alone proves nothing: "updated" and "update
    // cancelled" both end there, and only update_available tells them apart. A quit during the
    // update passes although the updating screen is still up.
    const Case cases[] = {
        {"installing", P::Install, facts(true, false, false, "", Screen::installing),
         R::Undecided, false, P::Install},
        {"installed", P::Install, facts(false, false, false, "", Screen::finished), R::Pass, false,
         P::Install},
        {"install failed", P::Install, facts(false, false, false, "", Screen::error), R::Fail,
         false, P::Install},
        {"install cancelled", P::Install, facts(false, false, false, "", Screen::shortcuts),
         R::Fail, false, P::Install},
        {"checking", P::Check, facts(true, false, false, "", Screen::home), R::Undecided, false,
         P::Check},
        {"checked while another task runs", P::Check, facts(true, true, true, "", Screen::home),
         R::Undecided, false, P::Check},
        {"up to date", P::Check, facts(false, true, false, "", Screen::home), R::Pass, false,
         P::Check},
        {"offline", P::Check, facts(false, true, false, "Cannot reach", Screen::home), R::Fail,
         false, P::Check},
        {"update found", P::Check, facts(false, true, true, "", Screen::home), R::Undecided, true,
         P::Update},
        {"updating", P::Update, facts(true, true, true, "", Screen::updating), R::Undecided, false,
         P::Update},
        {"updated", P::Update, facts(false, true, false, "", Screen::home), R::Pass, false,
         P::Update},
        {"update failed", P::Update, facts(false, true, true, "", Screen::error), R::Fail, false,
         P::Update},
        {"update cancelled", P::Update, facts(false, true, true, "", Screen::home), R::Fail, false,
         P::Update},
        {"restarting as the new launcher", P::Update,
         facts(false, true, false, "", Screen::updating, true), R::Pass, false, P::Update},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ui_test_step changes the phase in place, so it gets a copy and the table row stays as
        // written.
        UiTestPhase phase = c.phase;
        const UiTestStep step = ui_test_step(phase, c.facts);
        EXPECT_EQ(step.result, c.result);
        EXPECT_EQ(step.start_update, c.start_update);
        EXPECT_EQ(phase, c.phase_after);
    }
}

}  // namespace
}  // namespace emw::app
