// The window: one borderless, resizable SDL window drawn with Dear ImGui, which is the installer
// wizard on a fresh folder and the launcher on an install.
//
// run_window builds a Ui on its stack, opens the window, runs the main loop until the user closes
// it and tears everything down again. Everything here runs on the interface thread; the task and
// news threads (ui/jobs.h) only exchange data through their shared records.
//
// Index of the sources:
//   window.cpp         start-up, geometry and scale, main loop and events, shut-down
//   window_frame.cpp   per-frame layout, title bar, Escape, hand-off polling
//   window_tasks.cpp   starting and finishing tasks, progress view, launching, news
//   window_modes.cpp   the snapshot and UI test modes
//   wizard_screens.cpp    the installer wizard's screens
//   launcher_screens.cpp  the launcher's screens, the news panel and the "Game running" popup
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "platform/folder_dialog.h"
#include "ui/assets.h"
#include "ui/fonts.h"
#include "ui/jobs.h"
#include "ui/location_facts.h"
#include "ui/scenery.h"
#include "ui/shell_state.h"
#include "ui/test_modes.h"
#include "ui/widgets.h"

namespace emw::app {

// One news post as the launcher shows it; the texture belongs to the Ui.
struct NewsItem {
    std::string title;
    std::string date;  // "Oct 20, 2026"
    std::string summary;
    std::string link;
    TextureInfo picture;  // the cover picture; null texture when there is none
};

// The result of the folder dialog, written by the dialog's thread.
struct FolderDialogState {
    std::mutex mutex;
    bool done = false;
    bool browsing = false;
    std::string chosen;  // UTF-8; empty when nothing was chosen
};

// How long the last frame took to build (ImGui frame, layout, screens) and to render (clear,
// draw data, present; 0 when the frame showed nothing new and was not rendered), how many
// vertices it had, and how many frames were built and how many presented.
struct FrameTimes {
    std::int64_t build_ns = 0;
    std::int64_t render_ns = 0;
    int vertices = 0;
    std::uint64_t frames = 0;
    std::uint64_t presented = 0;
};

struct Ui;

// Calls into a running window for tests and benchmarks, made on the interface thread.
struct WindowHooks {
    std::function<void(Ui&)> after_frame;  // after each frame is presented
    // Each control of a screen as it is drawn: its id ("next", "play", "news1", ...), its ImGui
    // id and its rectangle in window coordinates, so that a test can point at it or move the
    // keyboard focus to it.
    std::function<void(const char* id, ImGuiID item, ImVec2 min, ImVec2 max)> item_drawn = {};
};

struct Ui : ShellState {
    explicit Ui(Context& run_context);
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // --- Platform and assets ---
    float title_height = 0;   // height of the drag area; rewritten every frame
    float resize_border = 0;  // width of the resize border; rewritten every frame
    std::vector<HitRect> no_drag_rects;  // the title bar's buttons
    Context& context;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    float scale = 1;
    Fonts fonts;
    SceneState scenes[4];  // 0: hero; 1 to 3: news card placeholders
    Brand brand;           // emblem and wordmarks
    SDL_Texture* stone = nullptr;

    // --- Layout ---
    // Seconds of animation for the scenery and other purely visual motion. Unlike time (the
    // window's clock, which also ages the last update check), it stands still while the
    // animations are paused (in the background with no task running), so that an idle window in
    // the background draws the same picture and need not render it.
    float anim_time = 0;
    bool animations_held = false;
    ImVec2 parallax{0, 0};
    float hero_fraction = 0.5f;
    Layout layout;  // scale, fonts, content_rect, footer_cursor for the screen widgets
    std::string caption;

    // --- Wizard inputs ---
    bool acknowledged = false;
    char install_path[1024] = {};
    std::string folder_message;
    FolderDialogState folder;
    FolderDialog folder_dialog;
    LocationProbe location_probe;  // what the disk says about install_path, re-read now and then
    bool start_menu = true;
    bool desktop = false;
    bool remove_choices[3] = {false, false, false};

    // --- Tasks and news ---
    std::thread task_thread;
    std::shared_ptr<Shared> shared;
    std::atomic<bool> cancel{false};
    std::shared_ptr<NewsShared> news_shared;
    std::thread news_thread;
    std::atomic<bool> news_stop{false};
    int news_generation = -1;
    std::vector<NewsItem> news_items;
    bool news_done = false;

    // --- Modes and measurements ---
    bool snapshot = false;  // the picture-taking mode: frames back to back, no hand-offs
    TestModeSettings modes;  // the snapshot and UI test modes asked for (test_modes.h)
    SnapshotClock snapshot_clock;
    int snapshot_index = 0;  // the picture being taken
    UiTestPhase uitest_phase = UiTestPhase::Check;
    UiTestResult uitest_result = UiTestResult::Undecided;
    int uitest_frames = 0;  // frames since the UI test's result was decided
    FrameTimes frame_times;
    WindowHooks hooks;

    // Opens the window (every start-up step); false after printing why it cannot.
    bool open();
    // The main loop; returns when quit is set.
    void run();
    // Hides the window, stops and joins the threads, releases everything. Safe to call twice.
    void close();

    // One frame of dt seconds (per-frame layout).
    void frame(float frame_dt);
    // The Escape rule.
    void go_back();
    // Takes and acts on launch requests handed over by later starts of the program.
    void poll_hand_offs();
    // Stores the interface scale and rebuilds the style and fonts for it.
    void set_scale(float new_scale);
    // The window's close button or the system asked to close.
    void close_request();
    void title_bar();

    // The snapshot and UI test modes (window_modes.cpp): which one the environment asks for,
    // their start after the first screen is chosen, their steps around each frame, and
    // the run's exit code (1 for a UI test that did not pass).
    void read_tool_modes();
    void start_tool_modes();
    void start_snapshot();
    void start_ui_test();
    bool snapshot_due();         // counts a built frame; true when it is to be saved
    void take_snapshot();        // saves the rendered frame and moves to the next screen
    void ui_test_after_render();  // decides, and after the end frames saves and closes
    void save_frame(const std::string& path);
    int exit_code() const;

    // Tasks (window_tasks.cpp)
    void start_task(TaskKind kind, LaunchTarget target);
    void finish_task();
    void progress_view(ImVec2 pos, float width, bool compact);
    void launch(LaunchTarget target);
    void start_news();
    void sync_news();
    bool installed() const { return context.installed; }

    // Browse on the location screen: whether the system has a folder dialog (otherwise the
    // button is hidden and the folder is typed), and opening it at the typed folder, or its
    // nearest existing parent. Returns at once; the answer arrives in `folder` (done, chosen)
    // from the dialog's own thread.
    bool can_browse() const;
    void browse_for_folder();

    // Screens (wizard_screens.cpp, launcher_screens.cpp)
    void welcome();
    void notice();
    void location();
    void shortcuts();
    void installing();
    void finished();
    void home();
    void settings();
    void uninstall();
    void uninstalling();
    void farewell();
    void error();
    void game_running_modal();
    void draw_screen();
    // PLAY, UPDATE and Devkit: update first when needed, else start the game or devkit.
    void play_or_update(LaunchTarget target);
    // The news heading, its link and up to three cards over the rectangle.
    void news_panel(const Rect& area);
    // Settings row k (1, 2): its label and separator; puts the cursor in its value column.
    void row(int k, const char* label, const SettingsGrid& grid);

private:
    bool compute_scale(float& result) const;
    void apply_start_plan();
    void handle_event(const SDL_Event& event);
    void drain_events();
    void draw_frame(float frame_dt);
    void restart_updated_copy(const std::string& argument);
    TaskInput task_input(TaskKind kind, LaunchTarget target) const;
    void destroy_news_textures();
    bool local_depot_ = false;  // the depot is a folder (shown in the footer)
    bool force_render_ = true;  // the shown picture may be gone (exposed, resized, rescaled)
    std::uint64_t last_signature_ = 0;
    bool closed_ = false;
    bool imgui_platform_ = false;
    bool imgui_renderer_ = false;
    ImGuiContext* imgui_ = nullptr;
    std::int64_t last_input_ns_ = 0;
};

// The window of a run, with calls for tests and benchmarks; returns the exit code (0, or 1 when
// the window could not be opened or a UI test did not pass).
int run_window(Context& context, const WindowHooks& hooks);

}  // namespace emw::app
