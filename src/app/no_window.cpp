// The window's entry points in a build without a window (EMW_WINDOW off). Each says so plainly,
// so that no launch pretends to have done work it cannot do.
#include <cstdio>

#include "app/run_modes.h"

namespace emw::app {

int run_window(Context&) {
    std::fprintf(stderr, "error: this build of EMWUpdate has no window; use --headless\n");
    std::fflush(stderr);
    return 1;
}

bool show_error_box(const std::string&) { return false; }

}  // namespace emw::app
