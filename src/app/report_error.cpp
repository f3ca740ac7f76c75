// Errors of launches that end before any run mode: on the console, or in a message box.
#include <cstdio>

#include "app/command_line.h"
#include "app/run_modes.h"

namespace emw::app {

void report_error(const std::string& message, bool console) {
    if (!console && show_error_box(message)) return;
    // No box could be shown (no display, or a build without a window): standard error is the
    // one place left where the user may see it.
    std::fprintf(stderr, "error: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace emw::app
