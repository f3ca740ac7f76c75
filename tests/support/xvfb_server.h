// A private X server (Debian's Xvfb) for tests and benchmarks that open windows.
//
// The constructor starts /usr/bin/Xvfb as a child process with -displayfd, so that Xvfb itself
// picks a free display number, and waits until it names it; it throws std::runtime_error with
// Xvfb's output when the server cannot start within 15 s. use_here() points this process's
// DISPLAY at it (child processes started afterwards inherit it; display() gives the name to pass
// explicitly). The destructor puts DISPLAY back as it was, stops Xvfb (SIGTERM, then SIGKILL) and
// waits for it; Xvfb also dies with the thread that started it if the test process is killed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace emw::test {

class XvfbServer {
public:
    explicit XvfbServer(int width = 1920, int height = 1080);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts a server, or returns null and says why (for GTEST_SKIP when Xvfb cannot start).
    static std::unique_ptr<XvfbServer> try_start(std::string& why, int width = 1920,
                                                 int height = 1080);

    // ":<number>", the value for DISPLAY.
    const std::string& display() const { return display_; }
    // Sets DISPLAY of this process to display() until the server is destroyed.
    void use_here();

private:
    void stop();

    TempDir dir_;
    std::string display_;
    pid_t pid_ = -1;
    bool display_set_ = false;
    bool had_display_ = false;
    std::string old_display_;
};

}  // namespace emw::test
