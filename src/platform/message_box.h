// The system's own error box, for launches that have no console and no window of their own.
#pragma once

#include <string>

namespace emw {

// Shows text in an error box titled title, without a parent window, and waits until the user
// closes it. False, showing nothing, where the system has no such box (Linux) or where standard
// error leads somewhere (a console, a file, a pipe): the caller writes the text there instead,
// so that a script or a test that reads it is not left waiting for a click.
bool show_system_error_box(const std::string& title, const std::string& text);

// Whether this system has such a box (Windows). The window then leaves errors to it, so that a
// window launch reports them the same way with or without the window: in the box when the
// program has no standard error, on standard error otherwise.
bool has_system_error_box();

}  // namespace emw
