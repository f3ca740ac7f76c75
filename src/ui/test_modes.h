// The window's two tool modes, chosen by environment variables at start-up:
//
//   EMWUPDATE_SNAPSHOT=<folder>        renders every screen once with fixed demo data and saves
//                                      each frame as <folder>/NN-name.bmp, then exits 0;
//   EMWUPDATE_SNAPSHOT_SCALE=<number>  the interface scale of those pictures;
//   EMWUPDATE_UITEST=<folder>          installs (or checks and updates) through the window, saves
//                                      <folder>/uitest.bmp and exits 0 on success, 1 on failure.
//
// This header holds their plain rules (no SDL, no ImGui), so that they can be tested as tables;
// the Ui applies them at start-up and after each rendered frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/shell_rules.h"

namespace emw::app {

// --- Environment ---

struct TestModeSettings {
    std::string snapshot_folder;        // empty: no snapshot mode
    std::optional<float> snapshot_scale;  // only with the snapshot mode, and only when given
    std::string uitest_folder;          // empty: no UI test (always empty with a snapshot)
};

// The modes asked for by the three variables (null when unset). The scale is read like atof: a
// text that is not a number gives 0, which the caller treats as no usable scale.
TestModeSettings read_test_mode_settings(const char* snapshot, const char* snapshot_scale,
                                         const char* uitest);

// The scale of the snapshot pictures: the asked scale when it is a usable number (0.5 to 4),
// else the display's.
float snapshot_scale_or(const std::optional<float>& asked, float display_scale);

// --- Snapshot ---

struct SnapshotEntry {
    Screen screen;
    const char* name;
};

// The eleven screens in capture order.
const std::vector<SnapshotEntry>& snapshot_entries();

// "welcome  -  150%": the entry's name and the scale in whole percent (at most 63 characters).
std::string snapshot_caption(const char* name, float scale);

// folder + "/03-shortcuts.bmp".
std::string snapshot_file(const std::string& folder, int index, const char* name);

// Frames per picture, and how long the home screen may wait for the news in all.
inline constexpr int kSnapshotFrames = 90;
inline constexpr int kSnapshotHoldAt = 80;
inline constexpr int kSnapshotNewsBudget = 600;

struct SnapshotClock {
    int frame = 0;
    int news_budget = kSnapshotNewsBudget;
};

// One rendered frame of the snapshot mode; `waiting_for_news` is true while the home screen's
// news is still on its way. True when this frame is to be saved (the counter starts again).
bool snapshot_tick(SnapshotClock& clock, bool waiting_for_news);

// --- UI test ---

enum class UiTestPhase { Install, Check, Update };
enum class UiTestResult { Undecided, Pass, Fail };

struct UiTestFacts {
    bool task_running = false;
    bool check_done = false;
    bool update_available = false;
    bool quit = false;
    std::string check_error;
    Screen screen = Screen::welcome;
};

struct UiTestStep {
    UiTestResult result = UiTestResult::Undecided;
    bool start_update = false;  // start the Update task (the phase is then Update)
};

// One frame of the UI test while its result is undecided; may move the phase on.
UiTestStep ui_test_step(UiTestPhase& phase, const UiTestFacts& facts);

// Frames shown after the result is decided before the last picture is taken and the window
// closes.
inline constexpr int kUiTestEndFrames = 30;

}  // namespace emw::app
