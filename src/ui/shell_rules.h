// The window's decisions that need no display: the screens and their back navigation, what the
// window does when it opens, what it does with a request handed over by a second launch, how
// often it draws, how large it opens, and which part of it drags or resizes.
//
// Plain functions of plain facts; the window (ui/window.h) gathers the facts and applies the
// answers. Nothing here touches SDL, ImGui, the disk or the clock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emw::app {

// The screens of the window. The lower-case names are also the names screen_name returns.
enum class Screen : int {
    welcome = 0,
    notice = 1,
    location = 2,
    shortcuts = 3,
    installing = 4,
    finished = 5,
    home = 6,
    settings = 7,
    updating = 8,
    uninstall = 9,
    uninstalling = 10,
    farewell = 11,
    error = 12,
};

// "welcome", "notice", ... "error"; "home" for a value outside the list.
const char* screen_name(Screen screen);

// The background jobs of the window (ui/jobs.h runs them).
enum class TaskKind : int { None = 0, Install = 1, Check = 2, Update = 3, Repair = 4, Uninstall = 5 };

// What to start when an update or repair succeeds.
enum class LaunchTarget : int { None = 0, Game = 1, Devkit = 2 };

// --- Opening ------------------------------------------------------------------------------------

// What the run knows when the window opens.
struct LaunchFacts {
    bool installed = false;
    bool uninstall = false;   // --uninstall
    bool play = false;        // --play
    bool devkit = false;      // --devkit
    bool repair = false;      // --repair
    bool update_now = false;  // --update-now
    bool state_problem = false;       // the install state could not be read (or the game is missing)
    std::string check_notice;         // why the quick-play check failed; "" when it did not
};

// The first screen, the task to start at once (None: none) and whether the news thread starts.
struct StartPlan {
    Screen screen = Screen::welcome;
    TaskKind task = TaskKind::None;
    LaunchTarget target = LaunchTarget::None;
    std::string error_message;  // shown by the error screen when screen is error
    bool start_news = false;
};

StartPlan plan_start(const LaunchFacts& facts);

// --- Back navigation (Escape, Back buttons) -----------------------------------------------------

struct BackStep {
    Screen screen = Screen::home;
    bool quit = false;  // the window closes instead
};

// Where Escape leads from a screen. Screens without a way back stay where they are; the uninstall
// dialog of a window opened with --uninstall closes the window.
BackStep back_step(Screen from, bool installed, bool opened_for_uninstall);

// --- Requests handed over by a second launch ----------------------------------------------------

struct HandOffAction {
    enum class Kind { Ignore, Play, Uninstall };
    Kind kind = Kind::Ignore;
    TaskKind task = TaskKind::None;  // for Play: Update, or Repair while the state has a problem
    LaunchTarget target = LaunchTarget::None;
};

// What a request (the second launch's raw arguments) asks of the window. Only the launch's own
// options count, not game arguments after "--". A request is ignored while a task runs or when
// the game is not installed.
HandOffAction hand_off_action(const std::vector<std::string>& args, bool installed,
                              bool task_running, bool state_problem);

// --- Frame pacing -------------------------------------------------------------------------------

struct PacingFacts {
    double idle_seconds = 0;  // since the last input event
    bool task_running = false;
    float transition = 1;     // fade-in of the current screen, 1 when done
    bool item_active = false; // an ImGui item is held (dragging, typing)
    bool focused = true;      // the window has input focus
};

// Frames per second: 60; 30 when idle; 10 without focus while no task runs.
int frame_rate(const PacingFacts& facts);

// Whether the scenery holds still: in the background with no task running. A held scene draws
// the same picture frame after frame, which the window then neither renders nor presents.
bool animations_paused(const PacingFacts& facts);

// Seconds without input after which the window counts as idle.
inline constexpr double kIdleAfterSeconds = 1.5;

// --- Video drivers ------------------------------------------------------------------------------

// The drivers among `available` that show a window on a desktop ("x11", "wayland", "windows",
// "cocoa"), comma-separated in that order. Drivers that draw nowhere ("offscreen", "dummy") or
// take over a text console ("KMSDRM") are left out, so that a launch without a display fails
// instead of running an invisible window. "wayland" counts only in a Wayland session
// (WAYLAND_DISPLAY set), where probing it elsewhere would only print complaints.
std::string desktop_video_drivers(const std::vector<std::string>& available, bool wayland_session);

// Whether a video driver shows windows on a desktop (one of the four above).
bool is_desktop_video_driver(std::string_view driver);

// --- Window size and interface scale ------------------------------------------------------------

// display_scale / pixel_density, where a density of 0 or less counts as 1 and a result of 0 or
// less (or not a number) becomes 1.
float interface_scale(float display_scale, float pixel_density);

// The display's scale from its horizontal DPI (96 DPI is 1); 1 when the DPI is unknown.
float display_scale_from_dpi(float dpi);

// The display's scale as each video driver can tell it. "windows" reports the DPI the user chose
// (96 at 100 %), so the scale follows it. "x11" reports the monitor's physical DPI, which says
// nothing about the scale the user chose, so the desktop's GDK_SCALE (a whole number, as GTK
// reads it) is taken instead, else 1. Drivers that draw in points on dense displays ("wayland",
// "cocoa", ...) show the scale as the pixel density, which makes the interface scale 1.
float display_scale_for(std::string_view video_driver, float dpi, float pixel_density,
                        std::string_view gdk_scale);

// Whether a recomputed scale replaces the current one: positive and more than 0.01 away.
bool scale_changed(float current, float recomputed);

struct WindowSize {
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// The opening size at scale s in a usable display area: 1200 s by 720 s within 92 % of the area,
// never below the minimum of 1100 s by 650 s (itself at most the area).
WindowSize window_size_for(float scale, int usable_width, int usable_height);

// The fixed size of the picture-taking mode: 1100 s by 650 s, not fitted to the display.
WindowSize snapshot_window_size(float scale);

// --- Hit testing of the borderless window -------------------------------------------------------

enum class HitZone {
    Normal,
    Draggable,
    ResizeTopLeft,
    ResizeTop,
    ResizeTopRight,
    ResizeRight,
    ResizeBottomRight,
    ResizeBottom,
    ResizeBottomLeft,
    ResizeLeft,
};

// A rectangle x0 <= x < x1, y0 <= y < y1 in window coordinates.
struct HitRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(float x, float y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
};

// What a point of a window of size (width, height) does: resize at the borders (unless the window
// is maximized), drag in the title bar except over its buttons, normal elsewhere.
HitZone hit_zone(float x, float y, int width, int height, bool maximized, float title_height,
                 float resize_border, const std::vector<HitRect>& no_drag_rects);

}  // namespace emw::app
