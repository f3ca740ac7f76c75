// The program's entry: parse, resolve, lock and dispatch to exactly one run mode.
#pragma once

namespace emw::app {

// The whole program; returns the process exit code.
int run_main(int argc, const char* const* argv);

}  // namespace emw::app
