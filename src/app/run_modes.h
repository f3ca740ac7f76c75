// The run modes the entry dispatches to. Each takes the resolved context and returns the
// program's exit code.
#pragma once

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

// The window: installer wizard or launcher.
int run_window(Context& context);

// An error message box titled "Emberwake" with message and no parent window; returns once the
// user has closed it. False when none can be shown (a build without the window, no display), and
// the caller reports otherwise.
bool show_error_box(const std::string& message);

}  // namespace emw::app
