// Other programs' windows on an X display, for tests that must find a window and close it the way
// a window manager would.
#pragma once

#include <chrono>
#include <string>

namespace emw::test {

// Waits until a window whose title is `title` exists on `display` (":<n>"); returns its id, or 0
// when none appeared within `limit`.
unsigned long wait_for_x11_window(const std::string& display, const std::string& title,
                                  std::chrono::milliseconds limit);

// Sends the window WM_DELETE_WINDOW, as a window manager does when its close button is pressed.
// False when the display cannot be opened.
bool close_x11_window(const std::string& display, unsigned long window);

}  // namespace emw::test
