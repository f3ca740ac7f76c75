/*
 * Starts nginx as a child process and makes sure it is stopped and reaped when its owner lets go.
 * start_nginx hands out an owning pointer whose deleter does the stopping, and stop_nginx merely
 * triggers that deleter early. Both nginx_exited and the deleter go through reap, which remembers
 * the exit.
 */
#include "support/nginx_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace emw::test {

struct NginxProcess {
    pid_t pid = -1;
    bool exited = false;
};

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Once waitpid has collected the child, its pid may be given to another process. `exited`
// therefore blocks further waits and signals. With WNOHANG a running child gives false at once;
// with 0 the call blocks.
bool reap(NginxProcess& process, int options) {
    if (process.exited) return true;
    int status = 0;
    if (::waitpid(process.pid, &status, options) == process.pid) process.exited = true;
    return process.exited;
}

}  // namespace

NginxProcessPtr start_nginx(const std::vector<std::string>& args, const std::filesystem::path& log) {
    // Everything the child needs is prepared before fork: after it only exec-safe calls run.
    std::vector<char*> argv = {const_cast<char*>(kNginx)};
    // The pointers borrow from `args`, which outlives the exec.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // nginx dies with the thread that started it, also when the test process is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would send no signal, so the child checks
        // and quits itself.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
        ::close_range(3, ~0u, 0);
        ::execv(kNginx, argv.data());
        ::_exit(127);
    }
    ::close(null_fd);
    ::close(out_fd);
    if (pid < 0) throw std::runtime_error("fork failed");
    // A failed exec does not throw here; it shows later as an exited process.
    NginxProcessPtr process(new NginxProcess);
    process->pid = pid;
    return process;
}

bool nginx_exited(NginxProcess& process) { return reap(process, WNOHANG); }

void stop_nginx(NginxProcessPtr& process) { process.reset(); }

// Asks with SIGTERM and looks each 10 ms for up to 5 seconds. After that it uses SIGKILL, where
// the blocking reap leaves no zombie.
void NginxProcessDeleter::operator()(NginxProcess* process) const {
    if (!reap(*process, WNOHANG)) {
        ::kill(process->pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!reap(*process, WNOHANG) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!process->exited) {
            ::kill(process->pid, SIGKILL);
            reap(*process, 0);
        }
    }
    delete process;
}

std::string nginx_path(const std::filesystem::path& path) { return path.string(); }

bool nginx_runs_as_root() { return ::geteuid() == 0; }

std::string https_host() { return "127.0.0.1"; }

bool ipv6_loopback_available() { return false; }

}  // namespace emw::test
