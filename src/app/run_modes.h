// The run modes the entry dispatches to. Each takes the resolved context and returns the
// program's exit code.
#pragma once

#include <string>

#include "app/context.h"

namespace emw::app {

// --check: the JSON status report (0 up to date, 10 update available, 1 failure).
int run_check(Context& context);

// --headless: install, update or repair from the console.
int run_headless(Context& context);

// --uninstall --yes: remove the install from the console.
int run_uninstall_headless(Context& context);

// --play / --devkit without --headless: a quick update check, then start the game.
int run_quick_play(Context& context);

// The window: installer wizard or launcher. Returns 0, or 1 when no window can be opened (the
// reason is on standard error).
int run_window(Context& context);

// An error in a message box titled "Emberwake" without a parent window, for launches that have
// no console. Blocks until the user closes it. False when no box can be shown (no display, or a
// build without a window): the caller reports the error another way.
bool show_error_box(const std::string& message);

}  // namespace emw::app
