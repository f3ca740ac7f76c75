// The emw-depot command line: keygen, publish and verify.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "publish.h"

namespace emw::depot_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command (args without the program name) and returns the exit code: 0 success, 1 a
// failure (an Error, printed as "error: <message>"), 2 a usage error (printed with a hint to
// --help). Normal output goes to out, errors and warnings to err. on_stage, when set, is passed
// to publish.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::function<void(PublishStage)>& on_stage = {});

}  // namespace emw::depot_tool
