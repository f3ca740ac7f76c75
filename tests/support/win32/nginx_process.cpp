// nginx for the Windows tests: the Linux host's program, started through wine (see unix_bridge).
#include "support/nginx_process.h"

#include <mutex>

#include "support/temp_dir.h"
#include "support/win32/unix_bridge.h"

namespace emw::test {

// Kept behind NginxProcessPtr, whose deleter stops the daemon, so dropping the pointer ends nginx.
struct NginxProcess {
    std::unique_ptr<UnixDaemon> daemon;
};

NginxProcessPtr start_nginx(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<std::string> argv{"/usr/sbin/nginx"};
    argv.insert(argv.end(), args.begin(), args.end());
    NginxProcessPtr process(new NginxProcess);
    process->daemon = std::make_unique<UnixDaemon>(argv, log);
    return process;
}

bool nginx_exited(NginxProcess& process) { return !process.daemon->running(); }

// The reset runs the deleter below and leaves the pointer null, so a second call does nothing.
void stop_nginx(NginxProcessPtr& process) { process.reset(); }

void NginxProcessDeleter::operator()(NginxProcess* process) const {
    // Stopped before the delete, while the daemon object still exists.
    process->daemon->stop();
    delete process;
}

// nginx is a Linux program, so paths in its arguments and configuration need their Linux form.
std::string nginx_path(const std::filesystem::path& path) { return unix_path(path); }

bool nginx_runs_as_root() {
    static std::once_flag once;
    static bool root = false;
    // The user cannot change during a run, so the program is started once and its answer kept;
    // root's id is 0.
    std::call_once(once, [] {
        TempDir here;
        root = run_unix({"/usr/bin/id", "-u"}, here.path()).output == "0\n";
    });
    return root;
}

std::string https_host() { return "localhost"; }

bool ipv6_loopback_available() {
    // The Linux host's interfaces, read through wine's view of its file system.
    const std::string interfaces = read_text("Z:\\proc\\net\\if_inet6");
    // The list writes addresses as 32 hex digits without colons, so ::1 is 31 zeros and a 1.
    return interfaces.find("00000000000000000000000000000001") != std::string::npos;
}

}  // namespace emw::test
