#include "support/nginx_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "depot/file_util.h"
#include "support/local_net.h"
#include "support/test_ca.h"

namespace emw::test {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

std::string configuration(const std::filesystem::path& prefix, const std::filesystem::path& root,
                          int http_port, int https_port, const NginxOptions& options) {
    const std::string p = prefix.string();
    const TestCa& ca = shared_test_ca();
    std::string text;
    text += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    // As root nginx would switch to "nobody", which cannot read the test's private folders.
    if (::geteuid() == 0) text += "user root root;\n";
    text += "pid " + p + "/nginx.pid;\nerror_log " + p + "/error.log warn;\n";
    text += "events { worker_connections 1024; }\n";
    text += "http {\n";
    if (options.log_connections) {
        text += "  log_format connections '$connection $connection_requests $ssl_session_reused "
                "$status $bytes_sent $request_uri';\n";
        text += "  access_log " + p + "/access.log connections;\n";
    } else {
        text += "  access_log off;\n";
    }
    text += "  default_type application/octet-stream;\n";
    text += "  types { application/json json; text/html html; }\n";
    text += "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n";
    for (const char* area : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        text += std::string("  ") + area + "_temp_path " + p + "/" + area + ";\n";
    }
    text += "  server {\n";
    text += "    listen 127.0.0.1:" + std::to_string(http_port) + ";\n";
    text += "    listen 127.0.0.1:" + std::to_string(https_port) + " ssl" +
            (options.http2 ? " http2" : "") + ";\n";
    text += "    ssl_certificate " + ca.cert_file().string() + ";\n";
    text += "    ssl_certificate_key " + ca.key_file().string() + ";\n";
    text += "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    text += "    root " + root.string() + ";\n";
    text += "    location / { }\n";
    text += options.extra_server_config + "\n";
    text += "  }\n}\n";
    return text;
}

bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

NginxOptions with_extra(const std::string& extra_server_config) {
    NginxOptions options;
    options.extra_server_config = extra_server_config;
    return options;
}

}  // namespace

ConnectionCount count_connections(const std::vector<AccessRecord>& records) {
    ConnectionCount count;
    std::set<std::uint64_t> seen;
    for (const AccessRecord& record : records) {
        ++count.requests;
        if (!seen.insert(record.connection).second) continue;
        ++count.connections;
        if (record.tls == "r") ++count.resumed_handshakes;
        if (record.tls == ".") ++count.full_handshakes;
    }
    return count;
}

NginxServer::NginxServer(const std::filesystem::path& root, const std::string& extra_server_config)
    : NginxServer(root, with_extra(extra_server_config)) {}

NginxServer::NginxServer(const std::filesystem::path& root, const NginxOptions& options)
    : root_(std::filesystem::absolute(root)) {
    std::string log;
    // The ports are picked free, but another process may take one before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (try_start(options, log)) return;
        if (log.find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() {
    stop();
}

std::string NginxServer::http_url() const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/";
}

std::string NginxServer::https_url() const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + "/";
}

std::vector<AccessRecord> NginxServer::access_records() const {
    std::vector<AccessRecord> records;
    std::istringstream lines(read_text(prefix_.path() / "access.log"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        AccessRecord record;
        if (fields >> record.connection >> record.request_on_connection >> record.tls >>
            record.status >> record.bytes_sent >> record.target) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

bool NginxServer::try_start(const NginxOptions& options, std::string& log) {
    http_port_ = unused_local_port();
    do {
        https_port_ = unused_local_port();
    } while (https_port_ == http_port_);
    const std::filesystem::path prefix = prefix_.path();
    const std::filesystem::path conf = prefix / "nginx.conf";
    const std::filesystem::path error_log = prefix / "error.log";
    std::filesystem::remove(error_log);
    write_text(conf, configuration(prefix, root_, http_port_, https_port_, options));

    // Everything the child needs is prepared before fork: after it only exec-safe calls run.
    const std::string prefix_arg = prefix.string() + "/";
    const std::string conf_arg = conf.string();
    const std::string log_arg = error_log.string();
    std::vector<char*> argv = {const_cast<char*>(kNginx),
                               const_cast<char*>("-p"),
                               const_cast<char*>(prefix_arg.c_str()),
                               const_cast<char*>("-c"),
                               const_cast<char*>(conf_arg.c_str()),
                               const_cast<char*>("-e"),
                               const_cast<char*>(log_arg.c_str()),
                               nullptr};
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out_fd =
        ::open((prefix / "output.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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
    if (pid_ < 0) {
        log = "fork failed";
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited(pid_)) {
            pid_ = -1;
            log = read_text(error_log) + read_text(prefix / "output.log");
            return false;
        }
        if (wait_for_local_port(http_port_, std::chrono::milliseconds(0)) &&
            wait_for_local_port(https_port_, std::chrono::milliseconds(0))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log = "no answer within 15 s: " + read_text(error_log);
    stop();
    return false;
}

void NginxServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited(pid_)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace emw::test
