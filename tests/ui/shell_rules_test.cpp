// The window's decisions that need no display: opening, back navigation, hand-offs, pacing,
// window size and hit testing.
#include "ui/shell_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace emw::app {
namespace {

// Checks the decisions behind the window by passing plain facts to functions and comparing what
// they return, mostly from tables with one row per situation. The first groups cover which screen
// and task a launch starts with, where Escape leads, and what a running window does with the
// arguments of a second launch. The later ones cover frame rate, video drivers, scaling, window
// size and the zones of the borderless frame. The tests carry no state from row to row, so rows
// can be added or moved freely.
TEST(ScreenName, EveryScreenHasItsNameAndUnknownValuesReadHome) {
    // Must keep the order of the Screen values, because the loop turns the index into a Screen.
    const char* names[] = {"welcome",  "notice",    "location",  "shortcuts", "installing",
                           "finished", "home",      "settings",  "updating",  "uninstall",
                           "uninstalling", "farewell", "error"};
    // The bound is the length of the list above, so a new screen needs a name there and a larger
    // bound here.
    for (int i = 0; i < 13; ++i) EXPECT_STREQ(screen_name(static_cast<Screen>(i)), names[i]);
    EXPECT_STREQ(screen_name(static_cast<Screen>(99)), "home");
}

TEST(PlanStart, FirstScreenAndTaskFromTheLaunch) {
    struct Case {
        const char* name;
        LaunchFacts facts;
        Screen screen;
        TaskKind task;
        LaunchTarget target;
        bool news;
    };
    // Starts from the default facts, so a row states just what differs from a plain launch.
    auto facts = [](bool installed) {
        LaunchFacts f;
        f.installed = installed;
        return f;
    };
    // Works on a copy and returns it, which lets a table row change several fields within one
    // expression.
    auto with = [](LaunchFacts f, auto change) {
        change(f);
        return f;
    };
    // A folder without an install leads to the welcome screen, and --play is dropped there. With
    // an install, --play and --update-now mean Update, which becomes Repair when the stored state
    // has a problem. Without options, such a problem starts no task at all. News is fetched in the
    // rows that open home or the error screen, not for welcome or uninstall.
    const Case cases[] = {
        {"fresh folder", facts(false), Screen::welcome, TaskKind::None, LaunchTarget::None, false},
        {"fresh folder with --play", with(facts(false), [](auto& f) { f.play = true; }),
         Screen::welcome, TaskKind::None, LaunchTarget::None, false},
        {"--uninstall of an install", with(facts(true), [](auto& f) { f.uninstall = true; }),
         Screen::uninstall, TaskKind::None, LaunchTarget::None, false},
        {"installed, no options", facts(true), Screen::home, TaskKind::Check, LaunchTarget::None,
         true},
        {"state problem, no options", with(facts(true), [](auto& f) { f.state_problem = true; }),
         Screen::home, TaskKind::None, LaunchTarget::None, true},
        {"--play", with(facts(true), [](auto& f) { f.play = true; }), Screen::home,
         TaskKind::Update, LaunchTarget::Game, true},
        {"--devkit with a state problem", with(facts(true), [](auto& f) {
             // The repair replaces the update but keeps the target, so the devkit still starts
             // afterwards.
             f.devkit = true;
             f.state_problem = true;
         }),
         Screen::home, TaskKind::Repair, LaunchTarget::Devkit, true},
        {"--repair --play", with(facts(true), [](auto& f) {
             // Repair decides the task and --play the target; neither cancels the other.
             f.repair = true;
             f.play = true;
         }),
         Screen::home, TaskKind::Repair, LaunchTarget::Game, true},
        {"--update-now", with(facts(true), [](auto& f) { f.update_now = true; }), Screen::home,
         TaskKind::Update, LaunchTarget::None, true},
        {"--update-now with a state problem", with(facts(true), [](auto& f) {
             f.update_now = true;
             f.state_problem = true;
         }),
         Screen::home, TaskKind::Repair, LaunchTarget::None, true},
        {"quick-play check failed", with(facts(true), [](auto& f) {
             // The notice outweighs --play: no task and no target, just the error screen with this
             // text.
             f.play = true;
             f.check_notice = "Couldn't check for updates: offline";
         }),
         Screen::error, TaskKind::None, LaunchTarget::None, true},
    };
    for (const Case& c : cases) {
        const StartPlan plan = plan_start(c.facts);
        EXPECT_EQ(plan.screen, c.screen) << c.name;
        EXPECT_EQ(plan.task, c.task) << c.name;
        EXPECT_EQ(plan.target, c.target) << c.name;
        EXPECT_EQ(plan.start_news, c.news) << c.name;
        // Compared in every row, so it also proves that the message stays empty where no check
        // failed.
        EXPECT_EQ(plan.error_message, c.facts.check_notice) << c.name;
    }
}

TEST(BackStep, EscapeRule) {
    struct Case {
        Screen from;
        bool installed;
        bool for_uninstall;
        Screen to;
        bool quit;
    };
    // A row that returns its own screen with quit false means that Escape does nothing, as while
    // installing, updating or uninstalling. The uninstall screen appears twice: reached from
    // settings it goes back there, but in a window opened for uninstalling there is nothing behind
    // it, so it quits. The error screen returns to home with an install and to the shortcuts step
    // without one.
    const Case cases[] = {
        {Screen::welcome, false, false, Screen::welcome, false},
        {Screen::notice, false, false, Screen::welcome, false},
        {Screen::location, false, false, Screen::notice, false},
        {Screen::shortcuts, false, false, Screen::location, false},
        {Screen::installing, false, false, Screen::installing, false},
        {Screen::finished, true, false, Screen::finished, false},
        {Screen::home, true, false, Screen::home, false},
        {Screen::updating, true, false, Screen::updating, false},
        {Screen::settings, true, false, Screen::home, false},
        {Screen::uninstall, true, false, Screen::settings, false},
        {Screen::uninstall, true, true, Screen::uninstall, true},
        {Screen::uninstalling, true, true, Screen::uninstalling, false},
        {Screen::farewell, false, false, Screen::farewell, false},
        {Screen::error, true, false, Screen::home, false},
        {Screen::error, false, false, Screen::shortcuts, false},
    };
    for (const Case& c : cases) {
        const BackStep step = back_step(c.from, c.installed, c.for_uninstall);
        EXPECT_EQ(step.screen, c.to) << screen_name(c.from);
        EXPECT_EQ(step.quit, c.quit) << screen_name(c.from);
    }
}

TEST(HandOffAction, PlayDevkitUninstallAndWhenRequestsAreIgnored) {
    using Kind = HandOffAction::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool installed;
        bool task_running;
        bool state_problem;
        Kind kind;
        TaskKind task;
        LaunchTarget target;
    };
    // A missing install or a running task makes the request ignored whatever it asks. Otherwise
    // the arguments are matched as whole words up to "--", so "--play=1" and a "--play" meant for
    // the game do not count. Play wins over uninstall even when it comes second, and a state
    // problem turns its Update into Repair, as at a first launch.
    const Case cases[] = {
        {"plain launch", {}, true, false, false, Kind::Ignore, TaskKind::None, LaunchTarget::None},
        {"--play", {"--root", "/x", "--play"}, true, false, false, Kind::Play, TaskKind::Update,
         LaunchTarget::Game},
        {"--devkit", {"--devkit"}, true, false, false, Kind::Play, TaskKind::Update,
         LaunchTarget::Devkit},
        {"--play with a state problem", {"--play"}, true, false, true, Kind::Play,
         TaskKind::Repair, LaunchTarget::Game},
        {"--uninstall", {"--uninstall"}, true, false, false, Kind::Uninstall, TaskKind::None,
         LaunchTarget::None},
        {"--play wins over --uninstall", {"--uninstall", "--play"}, true, false, false, Kind::Play,
         TaskKind::Update, LaunchTarget::Game},
        {"task running", {"--play"}, true, true, false, Kind::Ignore, TaskKind::None,
         LaunchTarget::None},
        {"not installed", {"--play"}, false, false, false, Kind::Ignore, TaskKind::None,
         LaunchTarget::None},
        {"option text only as a game argument", {"--", "--play"}, true, false, false, Kind::Ignore,
         TaskKind::None, LaunchTarget::None},
        {"similar but not equal", {"--play=1", "-play"}, true, false, false, Kind::Ignore,
         TaskKind::None, LaunchTarget::None},
    };
    for (const Case& c : cases) {
        const HandOffAction action =
            hand_off_action(c.args, c.installed, c.task_running, c.state_problem);
        EXPECT_EQ(action.kind, c.kind) << c.name;
        EXPECT_EQ(action.task, c.task) << c.name;
        EXPECT_EQ(action.target, c.target) << c.name;
    }
}

TEST(FrameRate, SixtyThirtyOrTen) {
    struct Case {
        const char* name;
        PacingFacts facts;
        int rate;
    };
    // Fixes the order of the five facts for the rows: idle seconds, running task, transition from
    // 0 to 1 where 1 is finished, held item, focus.
    auto facts = [](double idle, bool task, float transition, bool active, bool focused) {
        return PacingFacts{idle, task, transition, active, focused};
    };
    // A running task gives 60 even without focus. Next, a missing focus gives 10, even with fresh
    // input or a fade in progress. With focus, recent input, an unfinished transition or a held
    // item keeps 60, and 30 remains for the rest. The idle limit belongs to the slow side: 1.49 s
    // is still 60, 1.5 s is 30.
    const Case cases[] = {
        {"fresh input", facts(0.2, false, 1, false, true), 60},
        {"idle just below 1.5 s", facts(1.49, false, 1, false, true), 60},
        {"idle 1.5 s", facts(1.5, false, 1, false, true), 30},
        {"idle but a task runs", facts(9, true, 1, false, true), 60},
        {"idle but fading in", facts(9, false, 0.5f, false, true), 60},
        {"idle but an item is held", facts(9, false, 1, true, true), 60},
        {"unfocused", facts(9, false, 1, false, false), 10},
        {"unfocused with fresh input", facts(0, false, 0.2f, true, false), 10},
        {"unfocused while a task runs", facts(9, true, 1, false, false), 60},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_rate(c.facts), c.rate) << c.name;
}

TEST(AnimationsPaused, OnlyInTheBackgroundWithoutATask) {
    // Only focus and the task decide here. The second line has fresh input, an unfinished
    // transition and a held item, and is paused all the same.
    EXPECT_TRUE(animations_paused(PacingFacts{9, false, 1, false, false}));
    EXPECT_TRUE(animations_paused(PacingFacts{0, false, 0.3f, true, false}));
    EXPECT_FALSE(animations_paused(PacingFacts{9, true, 1, false, false}));
    EXPECT_FALSE(animations_paused(PacingFacts{9, false, 1, false, true}));
}

TEST(DesktopVideoDrivers, OnlyDriversThatShowAWindow) {
    using List = std::vector<std::string>;
    // The flag decides whether Wayland may be listed. Names that show no window on a desktop are
    // dropped.
    const List debian{"x11", "wayland", "KMSDRM", "offscreen", "dummy", "evdev"};
    EXPECT_EQ(desktop_video_drivers(debian, true), "x11,wayland");
    EXPECT_EQ(desktop_video_drivers(debian, false), "x11");
    // The order of the result is fixed and does not follow the input: x11 comes first although
    // wayland was listed first.
    EXPECT_EQ(desktop_video_drivers(List{"wayland", "x11"}, true), "x11,wayland");
    // An empty result means that no usable driver is left.
    EXPECT_EQ(desktop_video_drivers(List{"wayland"}, false), "");
    EXPECT_EQ(desktop_video_drivers(List{"windows", "dummy"}, false), "windows");
    EXPECT_EQ(desktop_video_drivers(List{"offscreen", "dummy"}, true), "");
    EXPECT_EQ(desktop_video_drivers(List{}, true), "");
    for (const char* desktop : {"x11", "wayland", "windows", "cocoa"}) {
        EXPECT_TRUE(is_desktop_video_driver(desktop)) << desktop;
    }
    // The comparison is exact, so "X11" in capitals is not accepted.
    for (const char* other : {"offscreen", "dummy", "KMSDRM", "evdev", "", "X11"}) {
        EXPECT_FALSE(is_desktop_video_driver(other)) << other;
    }
}

TEST(InterfaceScale, DensityAndDpi) {
    EXPECT_FLOAT_EQ(interface_scale(1.5f, 1), 1.5f);
    // The display scale is divided by the pixel density: 2 / 2 = 1, because the coordinates
    // already count points and scaling again would double the size.
    EXPECT_FLOAT_EQ(interface_scale(2, 2), 1);      // a high-density display in points
    EXPECT_FLOAT_EQ(interface_scale(1.5f, 0), 1.5f);  // density unknown counts as 1
    EXPECT_FLOAT_EQ(interface_scale(1.5f, -2), 1.5f);
    EXPECT_FLOAT_EQ(interface_scale(0, 1), 1);
    EXPECT_FLOAT_EQ(interface_scale(-1, 1), 1);
    // NaN is not below or equal to 0, so a check for that alone would miss it.
    EXPECT_FLOAT_EQ(interface_scale(std::nanf(""), 1), 1);

    // 96 DPI is the base: 144 / 96 = 1.5.
    EXPECT_FLOAT_EQ(display_scale_from_dpi(96), 1);
    EXPECT_FLOAT_EQ(display_scale_from_dpi(144), 1.5f);
    EXPECT_FLOAT_EQ(display_scale_from_dpi(0), 1);  // unknown DPI
    EXPECT_FLOAT_EQ(display_scale_from_dpi(-5), 1);

    struct Case {
        const char* driver;
        float dpi;
        float density;
        const char* gdk_scale;
        float scale;
    };
    // The driver decides which input counts. Windows uses the DPI and ignores gdk_scale, x11 uses
    // gdk_scale and ignores the DPI, and Wayland uses the density. A gdk_scale that is zero,
    // negative, fractional or too large for an int falls back to 1, and so does a density of 0.
    const Case cases[] = {
        {"windows", 144, 1, "", 1.5f},
        {"windows", 0, 1, "2", 1},        // DPI unknown
        {"x11", 157, 1, "", 1},           // a laptop's physical DPI is not the chosen scale
        {"x11", 96, 1, "2", 2},
        {"x11", 96, 1, "0", 1},
        {"x11", 96, 1, "1.5", 1},        // GTK reads whole numbers only
        {"x11", 96, 1, "-2", 1},
        {"x11", 96, 1, "99999999999", 1},
        {"wayland", 0, 2, "", 2},         // drawn in points: interface scale 1
        {"cocoa", 0, 0, "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(display_scale_for(c.driver, c.dpi, c.density, c.gdk_scale), c.scale)
            << c.driver << " " << c.dpi << " " << c.gdk_scale;
    }

    // A difference of 0.25 counts and one of 0.005 does not, which keeps rounding noise from
    // triggering a rebuild. A new scale of 0 or less is never a change.
    EXPECT_TRUE(scale_changed(1, 1.25f));
    EXPECT_FALSE(scale_changed(1, 1.005f));
    EXPECT_FALSE(scale_changed(1, 0));
    EXPECT_FALSE(scale_changed(1, -2));
}

TEST(WindowSize, FitsTheUsableArea) {
    struct Case {
        float scale;
        int usable_w, usable_h;
        WindowSize expected;
    };
    // At scale 1 the window wants 1200 x 720 with a minimum of 1100 x 650, both multiplied by the
    // scale. The size is cut to 0.92 of the usable area, the minimum to the whole area, and the
    // size is then raised to the minimum. For 1.5 on 1366 x 728, the minimum of 1650 x 975 shrinks
    // to 1366 x 728 and lifts the size from 1256 x 669 to the same. Fractions are cut off: 669.76
    // gives 669 and 812.5 gives 812.
    const Case cases[] = {
        {1, 1920, 1040, {1200, 720, 1100, 650}},
        {1, 1366, 728, {1200, 669, 1100, 650}},    // 720 clamped to 0.92 x 728
        {1.5f, 1366, 728, {1366, 728, 1366, 728}}, // the minimum is the whole area
        {2, 3840, 2100, {2400, 1440, 2200, 1300}},
        {1, 1024, 600, {1024, 600, 1024, 600}},     // smaller than the minimum
        {1.25f, 1920, 1040, {1500, 900, 1375, 812}},
    };
    for (const Case& c : cases) {
        const WindowSize size = window_size_for(c.scale, c.usable_w, c.usable_h);
        const std::string where = std::to_string(c.scale) + " " + std::to_string(c.usable_w) +
                                  "x" + std::to_string(c.usable_h);
        EXPECT_EQ(size.width, c.expected.width) << where;
        EXPECT_EQ(size.height, c.expected.height) << where;
        EXPECT_EQ(size.min_width, c.expected.min_width) << where;
        EXPECT_EQ(size.min_height, c.expected.min_height) << where;
    }
    // Takes no usable area and so is not clamped: 1100 x 650 times 1.5.
    const WindowSize snapshot = snapshot_window_size(1.5f);
    EXPECT_EQ(snapshot.width, 1650);
    EXPECT_EQ(snapshot.height, 975);
}

TEST(HitZone, BordersTitleBarAndButtons) {
    // Left, top, right, bottom: the close button ends at the window's right edge and the minimize
    // button touches it on the left.
    const std::vector<HitRect> buttons{{1154, 0, 1200, 38}, {1108, 0, 1154, 38}};
    struct Case {
        const char* name;
        float x, y;
        bool maximized;
        HitZone zone;
    };
    // Borders are tested first, so x = 1196 resizes although it lies on the close button;
    // maximized windows have no borders and the button gets the point. Buttons come before the
    // title bar, which would otherwise drag the window. The far edge of a zone is outside it: with
    // a border of 6, y = 5.9 resizes and 6 does not, and y = 38 is already below the title bar. At
    // the bottom the border begins at 720 - 6 = 714.
    const Case cases[] = {
        {"top-left corner", 2, 2, false, HitZone::ResizeTopLeft},
        {"top-left corner, maximized", 2, 2, true, HitZone::Draggable},
        {"top-right corner", 1197, 1, false, HitZone::ResizeTopRight},
        {"top edge", 600, 5.9f, false, HitZone::ResizeTop},
        {"just below the top edge", 600, 6, false, HitZone::Draggable},
        {"left edge in the title bar", 3, 20, false, HitZone::ResizeLeft},
        {"right edge over the close button", 1196, 20, false, HitZone::ResizeRight},
        {"right edge, maximized", 1196, 20, true, HitZone::Normal},
        {"bottom-left", 0, 719, false, HitZone::ResizeBottomLeft},
        {"bottom-right", 1199, 715, false, HitZone::ResizeBottomRight},
        {"bottom edge", 600, 714, false, HitZone::ResizeBottom},
        {"above the bottom edge", 600, 713.9f, false, HitZone::Normal},
        {"close button", 1170, 20, false, HitZone::Normal},
        {"minimize button", 1108, 37.9f, false, HitZone::Normal},
        {"left of the buttons", 1107.9f, 20, false, HitZone::Draggable},
        {"bottom line of the title bar", 600, 38, false, HitZone::Normal},
        {"content", 600, 300, false, HitZone::Normal},
    };
    for (const Case& c : cases) {
        // A 1200 x 720 window with a title bar of 38 and a border of 6, the numbers the rows are
        // built around.
        EXPECT_EQ(hit_zone(c.x, c.y, 1200, 720, c.maximized, 38, 6, buttons), c.zone) << c.name;
    }
    // Before the first frame (no border, no title bar) everything is normal.
    EXPECT_EQ(hit_zone(2, 2, 1200, 720, false, 0, 0, {}), HitZone::Normal);
}

}  // namespace
}  // namespace emw::app
