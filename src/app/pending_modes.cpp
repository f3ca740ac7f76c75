// Run modes that this build does not have yet. Each says so plainly and fails, so that no launch
// pretends to have done work it cannot do.
#include <cstdio>

#include "app/exit_codes.h"
#include "app/run_modes.h"

namespace emw::app {

namespace {

int not_available(const char* what) {
    std::fprintf(stderr, "error: %s is not available in this build yet\n", what);
    std::fflush(stderr);
    return kExitError;
}

}  // namespace

int run_window(Context&) { return not_available("the window"); }

bool show_error_box(const std::string&) { return false; }

}  // namespace emw::app
