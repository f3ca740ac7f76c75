// The program's exit codes, in one place. Scripts and shortcuts rely on them; the usage text
// lists them.
#pragma once

namespace emw::app {

enum ExitCode : int {
    kExitOk = 0,
    kExitError = 1,            // any runtime failure
    kExitBadArguments = 2,     // the command line cannot be parsed or resolved
    kExitGameRunning = 3,      // the game or devkit of the install keeps it from changing
    kExitAlreadyRunning = 4,   // another copy of the program holds the install
    kExitUpdateAvailable = 10, // --check
};

}  // namespace emw::app
