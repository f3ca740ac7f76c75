/*
 * Turns facts gathered by the caller into answers for the window, keeping no state between calls,
 * so the functions may run in any order. Where several facts compete, the branches are ranked and
 * the first match wins, so moving a branch changes behaviour. The scale functions form a chain:
 * display_scale_for gives a display scale, interface_scale divides such a scale by the pixel
 * density, and the sizing functions multiply their base sizes by the scale they are given.
 */
#include "ui/shell_rules.h"

#include <algorithm>
#include <cmath>

namespace emw::app {

const char* screen_name(Screen screen) {
    // There is no default label, so a compiler with switch warnings can point out a screen added
    // to the enum but not here; a value outside the enum falls through to the return below.
    switch (screen) {
        case Screen::welcome: return "welcome";
        case Screen::notice: return "notice";
        case Screen::location: return "location";
        case Screen::shortcuts: return "shortcuts";
        case Screen::installing: return "installing";
        case Screen::finished: return "finished";
        case Screen::home: return "home";
        case Screen::settings: return "settings";
        case Screen::updating: return "updating";
        case Screen::uninstall: return "uninstall";
        case Screen::uninstalling: return "uninstalling";
        case Screen::farewell: return "farewell";
        case Screen::error: return "error";
    }
    return "home";
}

StartPlan plan_start(const LaunchFacts& facts) {
    StartPlan plan;
    // Uninstalling outranks the other options, but needs an installed game: without one the
    // request falls to the next test and opens the welcome screen. Both early returns leave the
    // task at None and the news off.
    if (facts.uninstall && facts.installed) {
        plan.screen = Screen::uninstall;
        return plan;
    }
    if (!facts.installed) {
        plan.screen = Screen::welcome;
        return plan;
    }

    plan.screen = Screen::home;
    plan.start_news = true;
    // With both options given, devkit wins over play. The target is worked out here but stored in
    // the plan just by the repair and play branches, so --update-now alone launches nothing
    // afterwards.
    const LaunchTarget target = facts.devkit ? LaunchTarget::Devkit
                                : facts.play ? LaunchTarget::Game
                                             : LaunchTarget::None;
    const TaskKind update_kind = facts.state_problem ? TaskKind::Repair : TaskKind::Update;
    // A failed check outranks the tasks below: the error screen opens with no task and no target,
    // even if --play or --repair was given. The news still starts, as it was switched on above.
    if (!facts.check_notice.empty()) {
        plan.screen = Screen::error;
        plan.error_message = facts.check_notice;
    } else if (facts.repair) {
        plan.task = TaskKind::Repair;
        plan.target = target;
    } else if (facts.play || facts.devkit) {
        plan.task = update_kind;
        plan.target = target;
    } else if (facts.update_now) {
        // An unreadable state turns the requested update into a repair. Without any option, such a
        // state starts no task at all, since the last branch runs its check when the state is
        // sound.
        plan.task = update_kind;
    } else if (!facts.state_problem) {
        plan.task = TaskKind::Check;
    }
    return plan;
}

BackStep back_step(Screen from, bool installed, bool opened_for_uninstall) {
    switch (from) {
        case Screen::notice: return {Screen::welcome};
        case Screen::location: return {Screen::notice};
        case Screen::shortcuts: return {Screen::location};
        case Screen::settings: return {Screen::home};
        case Screen::uninstall:
            // The screen stays at uninstall while quit is set, so the caller has to look at quit
            // and not just at the screen.
            if (opened_for_uninstall) return {Screen::uninstall, true};
            return {Screen::settings};
        // The error screen does not record where it came from; the install state decides. Before
        // installation it leads to shortcuts, the last setup step with a way back.
        case Screen::error: return {installed ? Screen::home : Screen::shortcuts};
        default: return {from};
    }
}

HandOffAction hand_off_action(const std::vector<std::string>& args, bool installed,
                              bool task_running, bool state_problem) {
    HandOffAction action;
    if (!installed || task_running) return action;

    bool play = false;
    bool devkit = false;
    bool uninstall = false;
    for (const std::string& arg : args) {
        if (arg == "--") break;  // the rest are the game's arguments
        // The flags accumulate over the whole list, so the order of the options does not matter.
        // For "--play -- --uninstall" the loop stops at "--" and just play is set.
        play = play || arg == "--play";
        devkit = devkit || arg == "--devkit";
        uninstall = uninstall || arg == "--uninstall";
    }
    // Here play and devkit outrank uninstall, the reverse of plan_start. Arguments without any of
    // the three options leave the kind at Ignore.
    if (play || devkit) {
        action.kind = HandOffAction::Kind::Play;
        action.task = state_problem ? TaskKind::Repair : TaskKind::Update;
        action.target = devkit ? LaunchTarget::Devkit : LaunchTarget::Game;
    } else if (uninstall) {
        action.kind = HandOffAction::Kind::Uninstall;
    }
    return action;
}

int frame_rate(const PacingFacts& facts) {
    // Losing focus is tested before idleness, so a background window drops to 10 at once. A
    // running task skips both slow rates, which keeps its progress at 60 even in the background.
    if (!facts.focused && !facts.task_running) return 10;
    // All four conditions must hold: a fade still in progress or a held item keeps 60 even after
    // 1.5 seconds without input.
    if (facts.idle_seconds >= kIdleAfterSeconds && !facts.task_running &&
        facts.transition >= 1.0f && !facts.item_active) {
        return 30;
    }
    return 60;
}

std::string desktop_video_drivers(const std::vector<std::string>& available, bool wayland_session) {
    std::string list;
    // Walking this fixed list rather than the available drivers sets the order of the result. With
    // "wayland", "offscreen" and "x11" available in a Wayland session, the result is
    // "x11,wayland"; with no match it is empty.
    for (const std::string_view desktop : {"x11", "wayland", "windows", "cocoa"}) {
        if (desktop == "wayland" && !wayland_session) continue;
        if (std::find(available.begin(), available.end(), desktop) == available.end()) continue;
        if (!list.empty()) list += ',';
        list += desktop;
    }
    return list;
}

// The condition equals the one that gives 10 in frame_rate, so the scene holds still exactly at
// that rate; change the two together.
bool animations_paused(const PacingFacts& facts) { return !facts.focused && !facts.task_running; }

bool is_desktop_video_driver(std::string_view driver) {
    return driver == "x11" || driver == "wayland" || driver == "windows" || driver == "cocoa";
}

float interface_scale(float display_scale, float pixel_density) {
    // Written as a negated comparison so that NaN, which fails every ordering test, is also
    // replaced by 1.
    if (!(pixel_density > 0)) pixel_density = 1;
    const float scale = display_scale / pixel_density;
    // The finite test catches an infinite display scale, which would pass the test for being
    // positive. A scale of 1.5 at density 1 stays 1.5; 2 at density 2 gives 1.
    return scale > 0 && std::isfinite(scale) ? scale : 1.0f;
}

float display_scale_from_dpi(float dpi) {
    return dpi > 0 && std::isfinite(dpi) ? dpi / 96.0f : 1.0f;
}

float display_scale_for(std::string_view video_driver, float dpi, float pixel_density,
                        std::string_view gdk_scale) {
    if (video_driver == "windows") return display_scale_from_dpi(dpi);
    if (video_driver == "x11") {
        int whole = 0;
        for (char c : gdk_scale) {
            // The size test runs before the multiplication, so whole never exceeds 169 and a long
            // digit string cannot overflow. "2" gives 2, while "1.5" stops at the point and "17"
            // fails the range test below; both give 1.
            if (c < '0' || c > '9' || whole > 16) return 1.0f;
            whole = whole * 10 + (c - '0');
        }
        return whole >= 1 && whole <= 16 ? static_cast<float>(whole) : 1.0f;
    }
    return pixel_density > 0 && std::isfinite(pixel_density) ? pixel_density : 1.0f;
}

bool scale_changed(float current, float recomputed) {
    // The margin keeps rounding noise from counting as a change: 1.0 to 1.005 is ignored, 1.0 to
    // 1.25 is taken. A NaN fails the first test and keeps the current scale.
    return recomputed > 0 && std::fabs(recomputed - current) > 0.01f;
}

WindowSize window_size_for(float scale, int usable_width, int usable_height) {
    WindowSize size;
    size.min_width = std::min(usable_width, static_cast<int>(1100 * scale));
    size.min_height = std::min(usable_height, static_cast<int>(650 * scale));
    // The upper bound is raised to the minimum because std::clamp requires low <= high. At scale 2
    // on 1920 by 1080, the minimum is the full area while 92 % is 1766 by 993; without the max the
    // bounds would cross.
    const int max_width = std::max(size.min_width, static_cast<int>(0.92 * usable_width));
    const int max_height = std::max(size.min_height, static_cast<int>(0.92 * usable_height));
    // At scale 1 on 1280 by 720, the bounds are 1100 to 1177 and 650 to 662, so the window opens
    // at 1177 by 662.
    size.width = std::clamp(static_cast<int>(1200 * scale), size.min_width, max_width);
    size.height = std::clamp(static_cast<int>(720 * scale), size.min_height, max_height);
    return size;
}

WindowSize snapshot_window_size(float scale) {
    WindowSize size;
    // The minimum equals the size, and no display limit enters, so a given scale yields the same
    // picture size on any display.
    size.width = size.min_width = static_cast<int>(1100 * scale);
    size.height = size.min_height = static_cast<int>(650 * scale);
    return size;
}

HitZone hit_zone(float x, float y, int width, int height, bool maximized, float title_height,
                 float resize_border, const std::vector<HitRect>& no_drag_rects) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float b = resize_border;
    if (!maximized && b > 0) {
        // Corners are tested before edges, as a corner point also lies in two edge strips. With a
        // border of 6 in an 800 by 600 window, (3, 3) is the top left corner, while (400, 3)
        // passes this block and reaches ResizeTop below.
        if (y < b) {
            if (x < b) return HitZone::ResizeTopLeft;
            if (x >= w - b) return HitZone::ResizeTopRight;
        }
        if (y >= h - b) {
            if (x < b) return HitZone::ResizeBottomLeft;
            if (x >= w - b) return HitZone::ResizeBottomRight;
            return HitZone::ResizeBottom;
        }
        if (x < b) return HitZone::ResizeLeft;
        if (x >= w - b) return HitZone::ResizeRight;
        if (y < b) return HitZone::ResizeTop;
    }
    // The border tests come first, so the top strip resizes even where a no-drag rectangle reaches
    // into it. A maximized window skips them, and its topmost row drags.
    if (y >= title_height) return HitZone::Normal;
    for (const HitRect& rect : no_drag_rects) {
        if (rect.contains(x, y)) return HitZone::Normal;
    }
    return HitZone::Draggable;
}

}  // namespace emw::app
