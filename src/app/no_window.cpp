// The window's entry points in a build without a window (EMW_WINDOW off). Each says so plainly,
// so that no launch pretends to have done work it cannot do: on standard error, or in the
// system's error box where the program was started without one (a Windows shortcut).
#include "app/command_line.h"
#include "app/run_modes.h"
#include "platform/message_box.h"

namespace emw::app {

int run_window(Context&) {
    report_error("this build of EMWUpdate has no window; use --headless", false);
    return 1;
}

bool show_error_box(const std::string& message) {
    return show_system_error_box("Emberwake", message);
}

}  // namespace emw::app
