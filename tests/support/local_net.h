// Small helpers for servers that tests run on 127.0.0.1.
#pragma once

#include <chrono>

namespace emw::test {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago (the system picked it). Another
// process may take it before the caller does; callers that bind it retry on failure.
int unused_local_port();

// True once a TCP connection to 127.0.0.1:port succeeds; false after the time limit.
bool wait_for_local_port(int port, std::chrono::milliseconds limit);

}  // namespace emw::test
