// The command line: parsing, the usage text and version line, and resolving the run context.
#pragma once

#include <string>

#include "app/context.h"

namespace emw::app {

// Never throws; a bad command line is reported through InstallOptions::error.
InstallOptions parse_command_line(int argc, const char* const* argv);

// The usage text, every line ending in a line feed.
std::string usage_text();

// "EMWUpdate <version> (<platform>)\n".
std::string version_line();

// Validates the options and resolves root, install state, channel, depot and key. False leaves
// the reason in context.error. Reads the install state and the uninstall entry; writes nothing.
bool prepare_context(Context& context);

// Shows an error: with console true prints "error: <message>\n" on standard error; otherwise an
// error message box titled "Emberwake" (show_error_box), or the standard error line when no box
// can be shown.
void report_error(const std::string& message, bool console);

}  // namespace emw::app
