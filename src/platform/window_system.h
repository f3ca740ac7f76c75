// What the window needs from the system beyond SDL: the native handle that the folder dialog
// belongs to, the window's icons from the program's resources and the DPI of the window's
// monitor. Compiled into the window library only (these calls take SDL's window).
#pragma once

#include <cstdint>

struct SDL_Window;

namespace emw {

// The system's handle of the window (a window handle on Windows), or 0 where the folder dialog
// takes none (Linux).
std::uintptr_t native_window_handle(SDL_Window* window);

// Gives the window the program's own icon, in the sizes the system asks for at the window's DPI
// (title bar, task bar, task switcher). False where the program file has no icons (Linux): the
// caller then sets SDL's window icon from the embedded picture.
bool set_window_icon_from_resources(SDL_Window* window);

// The DPI of the monitor that shows the window (96 is a scale of 1), or 0 where the system does
// not say (Linux: SDL's display facts decide).
float window_dpi(SDL_Window* window);

}  // namespace emw
