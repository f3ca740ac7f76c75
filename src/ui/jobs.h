// The window's background jobs: one task thread at a time (install, check, update, repair or
// uninstall through the update engine) and one news thread, each handing its results to the
// interface thread through a record guarded by its own mutex.
//
// The bodies of both threads and the routing of a finished task are plain functions here, so that
// they run without a display; the Ui (ui/window.h) owns the threads, starts them and copies the
// records once per frame. Nothing here touches SDL or ImGui.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "depot/install_state.h"
#include "engine/engine.h"
#include "engine/uninstall.h"
#include "news/news_parse.h"
#include "platform/integration.h"
#include "ui/progress_model.h"
#include "ui/shell_state.h"

namespace emw::app {

// --- Tasks --------------------------------------------------------------------------------------

// What a task reports when it has ended.
struct TaskOutcome {
    bool success = false;
    bool blocked = false;  // ended with BlockedError: the game or devkit of the install runs
    std::string error;     // the failure's message
    ApplyResult result;    // of the last apply
    // Check only
    bool update_available = false;
    bool critical = false;
    bool launcher_first = false;
    std::uint64_t download_bytes = 0;
    std::string client_version;  // the version the plan offers for "client"
    std::string notes_title;
    std::string notes_url;
    // Install, update and repair: the install state after success
    InstallState state;
    // Uninstall: paths left in place
    std::vector<std::string> kept;
};

// The record one task shares with the interface thread. Owned jointly (std::shared_ptr) by the
// Ui and the task thread; every field is read and written with the mutex held. The worker sets
// finished last, after every other field.
struct Shared {
    std::mutex mutex;
    std::int32_t phase = 0;  // ProgressPhase
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string item;
    std::string label;
    bool finished = false;
    TaskOutcome outcome;
};

// Copies the progress fields under the lock.
ProgressSnapshot copy_progress(Shared& shared);

// Everything a task needs, copied from the run's Context on the interface thread when it starts.
struct TaskInput {
    TaskKind kind = TaskKind::None;
    LaunchTarget target = LaunchTarget::None;
    EngineOptions options;  // engine_options_for the Context; the worker adapts it to the kind
    bool installed = false;
    InstallState state;     // the installed state (not used by Install, which starts afresh)
    std::string channel;
    ShortcutChoices shortcuts;
    bool register_shortcuts = true;  // false with --no-shortcuts
    RemovalChoices removal;
};

// The messages a task can end with that are the window's own.
inline constexpr const char* kInstallBusyMessage =
    "Another EMWUpdate is working on this install. Close it and retry.";
inline constexpr const char* kGameRunningMessage =
    "Emberwake is running. Close the game and the devkit to continue.";
inline constexpr const char* kUnexpectedFailureMessage = "An unexpected error stopped the task.";

// The body of the task thread: runs the task to its end and reports into shared (progress while
// it runs, then the outcome and finished). Never throws: every failure becomes the outcome's
// error, a running game or devkit also sets blocked. cancel is polled by the engine; a cancelled
// task fails with "Cancelled.". Reads and writes the install, the depot and the network.
void run_task(const TaskInput& input, Shared& shared, const std::atomic<bool>& cancel);

// --- Starting and finishing tasks (interface thread) --------------------------------------------

// The bookkeeping of starting a task: the kind and target, a fresh progress model, and the screen
// the task owns (a check leaves the screen alone and sets checking instead).
void begin_task(ShellState& state, TaskKind kind, LaunchTarget target);

// The window was asked to close. Returns true when a running task must be cancelled first: the
// window then closes once that task has ended. Otherwise quit is set.
bool request_close(ShellState& state);

// What the window must do beyond the state changes that route_task_end makes itself.
struct TaskEndEffects {
    bool adopt_state = false;         // the outcome's state becomes the Context's, now installed
    bool copy_notes = false;          // the check's release notes go into the Context's state
    bool open_game_running = false;   // the "Game running" popup
    bool restart = false;             // start the freshly updated program copy and close
    std::string restart_argument;     // "--play", "--devkit" or "--update-now"
    LaunchTarget launch = LaunchTarget::None;  // start the game or devkit now
    bool start_update = false;        // the automatic update after a check
};

// Routes a finished task of the given kind: sets the next screen, the messages and the check
// results, and says what else has to happen. cancelled is the cancel flag's state at the end.
// When the user closed the window during the task, nothing more is started and quit is set.
TaskEndEffects route_task_end(ShellState& state, TaskKind kind, const TaskOutcome& outcome,
                              bool cancelled);

// The status line after a successful update or repair without a launch.
std::string completion_message(TaskKind kind, const ApplyResult& result);

// The error screen's text when a self-updated copy could not be started.
inline constexpr const char* kRestartFailedMessage =
    "The launcher updated itself but the new copy couldn't be started, so the game is not updated "
    "yet. Close this window and open Emberwake again to finish the update.";

// --- News ---------------------------------------------------------------------------------------

// The record the news thread shares with the interface thread; every field is read and written
// with the mutex held.
struct NewsShared {
    std::mutex mutex;
    int generation = 0;  // one more with every publication
    std::vector<NewsPost> entries;
    std::vector<std::vector<std::uint8_t>> pixels;  // RGBA per entry; empty when it has none
    std::vector<int> widths;
    std::vector<int> heights;
    bool done = false;  // the final result (fresh list or failure) is published
};

// A decoded cover picture; empty pixels when there is none.
struct NewsPicture {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// Pictures larger than this on either side are not decoded (a small file can claim a huge size).
inline constexpr int kMaxNewsPictureSide = 4096;

// Decodes a cached PNG or JPEG picture to RGBA. Empty when the file cannot be read or decoded or
// is larger than kMaxNewsPictureSide. Reads the disk.
NewsPicture decode_news_picture(const std::filesystem::path& file);

// The body of the news thread: publishes the cached posts (not final) when there are any, then,
// unless stop is set, fetches the news (site may be empty for a folder depot) and publishes the
// result as final. Never throws. Reads and writes the cache folder, uses the network.
void run_news(const std::string& site, const std::filesystem::path& cache_dir, NewsShared& shared,
              const std::atomic<bool>& stop);

}  // namespace emw::app
