// Linux: SDL's own facts serve the window; there are no resources and no native dialog owner.
#include "platform/window_system.h"

namespace emw {

std::uintptr_t native_window_handle(SDL_Window*) { return 0; }

bool set_window_icon_from_resources(SDL_Window*) { return false; }

float window_dpi(SDL_Window*) { return 0; }

}  // namespace emw
