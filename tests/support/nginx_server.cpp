/*
 * Writes an nginx configuration, runs nginx with it and reads its access log back. The constructor
 * calls try_start up to five times; each attempt picks new ports, rewrites the configuration,
 * starts the process and polls until both ports answer or nginx exits. All attempts share the
 * temporary folder prefix_, where the configuration and logs lie. The log format written by
 * configuration() and the parsing in access_records() must agree field by field.
 */
#include "support/nginx_server.h"

#include <chrono>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/local_net.h"
#include "support/nginx_process.h"
#include "support/test_ca.h"

namespace emw::test {
namespace {

std::string configuration(const std::filesystem::path& prefix, const std::filesystem::path& root,
                          int http_port, int https_port, const NginxOptions& options) {
    const std::string p = nginx_path(prefix);
    const TestCa& ca = options.ca ? *options.ca : shared_test_ca();
    std::string text;
    // In the foreground and without a master, the started process is the server itself, so
    // nginx_exited and stop_nginx act on the right one.
    text += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    // As root nginx would switch to "nobody", which cannot read the test's private folders.
    if (nginx_runs_as_root()) text += "user root root;\n";
    text += "pid " + p + "/nginx.pid;\nerror_log " + p + "/error.log warn;\n";
    text += "events { worker_connections 1024; }\n";
    text += "http {\n";
    if (options.log_connections) {
        // access_records() reads these fields by position, separated by blanks; a change here
        // needs the same change there.
        text += "  log_format connections '$connection $connection_requests $ssl_session_reused "
                "$status $bytes_sent $request_uri';\n";
        text += "  access_log " + p + "/access.log connections;\n";
    } else {
        text += "  access_log off;\n";
    }
    text += "  default_type application/octet-stream;\n";
    text += "  types { application/json json; text/html html; }\n";
    text += "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n";
    // Each of these modules has a temporary folder of its own; all are moved under the prefix,
    // away from the system-wide defaults.
    for (const char* area : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        text += std::string("  ") + area + "_temp_path " + p + "/" + area + ";\n";
    }
    text += "  server {\n";
    std::vector<std::string> hosts{"127.0.0.1"};
    if (ipv6_loopback_available()) hosts.push_back("[::1]");
    for (const std::string& host : hosts) {
        text += "    listen " + host + ":" + std::to_string(http_port) + ";\n";
        text += "    listen " + host + ":" + std::to_string(https_port) + " ssl" +
                (options.http2 ? " http2" : "") + ";\n";
    }
    text += "    ssl_certificate " + nginx_path(ca.cert_file()) + ";\n";
    text += "    ssl_certificate_key " + nginx_path(ca.key_file()) + ";\n";
    text += "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    text += "    root " + nginx_path(root) + ";\n";
    if (options.proxy_to_port > 0) {
        // Stalls, trickles and early ends of the server behind must reach the client as they
        // happen, and its redirects unchanged.
        text += "    location / {\n";
        text += "      proxy_pass http://127.0.0.1:" + std::to_string(options.proxy_to_port) + ";\n";
        text += "      proxy_buffering off;\n      proxy_request_buffering off;\n";
        text += "      proxy_redirect off;\n      proxy_http_version 1.1;\n";
        text += "      proxy_set_header Host $http_host;\n      proxy_read_timeout 300s;\n";
        text += "    }\n";
    } else {
        text += "    location / { }\n";
    }
    // Comes last inside the server block, next to the "location /" above, so extra directives must
    // not define that location again.
    text += options.extra_server_config + "\n";
    text += "  }\n}\n";
    return text;
}

NginxOptions with_extra(const std::string& extra_server_config) {
    NginxOptions options;
    options.extra_server_config = extra_server_config;
    return options;
}

}  // namespace

// A handshake belongs to a connection, so only the first record of each connection counts it. Two
// records of connection 7 with "r" and one of connection 8 with "." give 3 requests, 2
// connections, 1 resumed and 1 full handshake.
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
        // Only a lost port is worth another attempt with new numbers; other failures would just
        // repeat.
        if (log.find("Address already in use") == std::string::npos) break;
    }
    throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() { stop_nginx(process_); }

std::string NginxServer::http_url() const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/";
}

std::string NginxServer::https_url() const {
    return "https://" + https_host() + ":" + std::to_string(https_port_) + "/";
}

std::vector<AccessRecord> NginxServer::access_records() const {
    std::vector<AccessRecord> records;
    std::istringstream lines(read_text(prefix_.path() / "access.log"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        AccessRecord record;
        // A line that lacks a field or has text where a number belongs is skipped. The target can
        // be read as one word because a request URI holds no blanks.
        if (fields >> record.connection >> record.request_on_connection >> record.tls >>
            record.status >> record.bytes_sent >> record.target) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

bool NginxServer::try_start(const NginxOptions& options, std::string& log) {
    http_port_ = unused_local_port();
    // The first port is free again once unused_local_port() returns, so the system may hand out
    // the same number twice.
    do {
        https_port_ = unused_local_port();
    } while (https_port_ == http_port_);
    const std::filesystem::path prefix = prefix_.path();
    const std::filesystem::path conf = prefix / "nginx.conf";
    const std::filesystem::path error_log = prefix / "error.log";
    std::error_code ec;
    // An "Address already in use" left from the attempt before would make the constructor retry
    // after an unrelated failure. The error code keeps a missing file from throwing.
    std::filesystem::remove(error_log, ec);
    write_text(conf, configuration(prefix, root_, http_port_, https_port_, options));

    process_ = start_nginx({"-p", nginx_path(prefix) + "/", "-c", nginx_path(conf), "-e",
                            nginx_path(error_log)},
                           prefix / "output.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before the ports, so a failed start is reported at once instead of after 15 s.
        if (nginx_exited(*process_)) {
            stop_nginx(process_);
            log = read_text(error_log) + read_text(prefix / "output.log");
            return false;
        }
        // With a limit of 0 each call makes one attempt, which leaves the pace and the deadline to
        // this loop. Both ports must answer in the same pass.
        if (wait_for_local_port(http_port_, std::chrono::milliseconds(0)) &&
            wait_for_local_port(https_port_, std::chrono::milliseconds(0))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log = "no answer within 15 s: " + read_text(error_log);
    stop_nginx(process_);
    return false;
}

}  // namespace emw::test
