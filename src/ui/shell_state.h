// The plain part of the window's state: the screen, the messages, the check results and the task
// bookkeeping. The window's Ui record (ui/window.h) extends it with SDL, ImGui and threads; the
// rules that move between screens (ui/shell_rules.h, ui/jobs.h) work on this part alone, so they
// can be exercised without a display.
//
// Interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/progress_model.h"
#include "ui/shell_rules.h"

namespace emw::app {

struct ShellState {
    // Screen and layout
    float time = 0;  // seconds since the first frame
    float dt = 0;    // length of the current frame
    bool quit = false;
    Screen screen = Screen::welcome;
    Screen prev_screen = Screen::welcome;
    Screen return_screen = Screen::home;  // where a task blocked by the running game returns
    float transition = 1;                 // fade-in of the current screen

    // Messages and check results
    bool check_done = false;
    bool checking = false;
    bool update_available = false;
    bool critical = false;
    bool auto_update_started = false;
    std::string check_error;
    std::string available_version;
    std::uint64_t download_bytes = 0;
    float last_check_time = 0;
    std::string status_message;
    std::string error_message;

    // Tasks
    TaskKind task = TaskKind::None;
    TaskKind last_task = TaskKind::Update;
    LaunchTarget launch_target = LaunchTarget::None;
    ProgressModel progress;     // shown_fraction, speed, speed_last_done, speed_clock
    float hand_off_clock = 0;
    // The user closed the window while a task that changes the install ran: the task was asked
    // to cancel, and the window closes as soon as it has ended.
    bool close_after_task = false;
};

}  // namespace emw::app
