/*
 * Runs an Xvfb server on a display number that the server picks itself. The constructor forks it
 * and waits until the number arrives through a pipe, so a finished object has a display that
 * accepts connections. use_here points DISPLAY at it, and the destructor puts the old value back
 * before stopping the server. The server's output goes to a log, which is quoted when the start
 * fails.
 */
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace emw::test {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// Also reaps the child when it has ended, so the pid must not be used after a true result.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
    // Checked before the fork, where the reason can still be named; a failed exec would just end
    // the child.
    if (::access(kXvfb, X_OK) != 0) {
        throw std::runtime_error(std::string(kXvfb) + " is not installed (Debian package xvfb)");
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The write end must survive exec in the child under a fixed number.
    const int child_fd = 3;
    const std::string fd_arg = std::to_string(child_fd);
    // For 1280 by 720 this is "1280x720x24", with 24 as the colour depth.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string log_path = (dir_.path() / "xvfb.log").string();
    std::vector<char*> argv = {const_cast<char*>(kXvfb),
                               const_cast<char*>("-displayfd"),
                               const_cast<char*>(fd_arg.c_str()),
                               const_cast<char*>("-screen"),
                               const_cast<char*>("0"),
                               const_cast<char*>(screen.c_str()),
                               const_cast<char*>("-nolisten"),
                               const_cast<char*>("tcp"),
                               const_cast<char*>("-noreset"),
                               nullptr};
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, the death signal would never come.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(null_fd, 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        ::dup2(fds[1], child_fd);  // dup2 clears close-on-exec on the copy
        ::close_range(child_fd + 1, ~0u, 0);
        ::execv(kXvfb, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(null_fd);
    ::close(log_fd);
    if (pid_ < 0) {
        ::close(fds[0]);
        throw std::runtime_error("fork failed");
    }

    // Xvfb writes the display number and a newline once it accepts connections.
    std::string number;
    // One deadline for the whole answer: the time left is worked out again on each turn, so pieces
    // that trickle in do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // Timeouts and interruptions go back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // The end of the pipe can be seen here because the parent closed its own copy of the write
        // end after the fork.
        if (n <= 0) break;  // Xvfb closed the pipe without naming a display: it failed
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                done = true;
                break;
            }
            // The number may come in pieces: "9" and then "9\n" give "99", and the display becomes
            // ":99".
            number += buffer[i];
        }
    }
    ::close(fds[0]);
    if (!done || number.empty()) {
        // The destructor does not run when the constructor throws, so the child has to be stopped
        // here.
        stop();
        std::string log;
        if (FILE* f = std::fopen(log_path.c_str(), "r")) {
            char buffer[4096];
            const size_t n = std::fread(buffer, 1, sizeof buffer, f);
            log.assign(buffer, n);
            std::fclose(f);
        }
        throw std::runtime_error("Xvfb did not start: " + (log.empty() ? "no output" : log));
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (display_set_) {
        if (had_display_) {
            ::setenv("DISPLAY", old_display_.c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }
    stop();
}

// Turns a failed start into a null pointer with the reason in `why`, for callers that can go on
// without a display.
std::unique_ptr<XvfbServer> XvfbServer::try_start(std::string& why, int width, int height) {
    try {
        return std::make_unique<XvfbServer>(width, height);
    } catch (const std::exception& e) {
        why = e.what();
        return nullptr;
    }
}

void XvfbServer::use_here() {
    // Saves the old value on the first call only; a second call would otherwise save this server's
    // own display as the one to restore.
    if (!display_set_) {
        const char* old = std::getenv("DISPLAY");
        had_display_ = old != nullptr;
        if (old) old_display_ = old;
        display_set_ = true;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
}

void XvfbServer::stop() {
    // Guards the kill below: a pid of 0 or -1 would signal a whole group of processes. It also
    // makes a second stop do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Gives the server 5 seconds to leave after SIGTERM before it is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited(pid_)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be ignored, so the wait may block until the child is reaped.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace emw::test
