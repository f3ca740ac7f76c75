// Running part of a test in a copy of the test process, for tests that end a run abruptly (a
// kill at a chosen moment) and then look at what it left behind.
#pragma once

#include <functional>
#include <optional>

namespace emw::test {

// Runs body in a copy of this process and waits for it. Returns the copy's exit code (128 + the
// signal number when a signal ended it), or nothing where the system cannot copy a running
// process (Windows has no fork): such tests skip. body must end the copy itself (std::_Exit);
// returning from it ends the copy with 127.
std::optional<int> run_forked(const std::function<void()>& body);

}  // namespace emw::test
