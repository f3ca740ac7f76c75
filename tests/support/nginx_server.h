// A real nginx (Debian's /usr/sbin/nginx) on 127.0.0.1 that serves one folder over http and
// https, with range requests, for tests and benchmarks of web depots. In the Windows tests it is
// the Linux host's nginx, started through wine.
//
// The constructor writes a configuration of its own into a temporary folder (prefix, pid file,
// logs and temp paths all there), starts nginx in the foreground as a child process and waits
// until both ports accept connections; it throws std::runtime_error with nginx's error log when
// nginx cannot start. The destructor stops nginx (SIGTERM, then SIGKILL) and waits for it; nginx
// also dies with the test process if that is killed. The https port uses the certificate of
// shared_test_ca() (or of the authority given): trust it with TrustTestCa.
//
// With log_connections, every request is logged with the connection that carried it and whether
// that connection's TLS handshake resumed an earlier session: access_records() reads them back,
// count_connections() counts connections and handshakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace emw::test {

class TestCa;
struct NginxProcess;
struct NginxProcessDeleter {
    void operator()(NginxProcess* process) const;
};

struct NginxOptions {
    // Directives added inside the server block, for example a location that redirects.
    std::string extra_server_config;
    // The authority whose server certificate the https port shows (null: shared_test_ca()).
    const TestCa* ca = nullptr;
    // Above 0: every request is passed on to http://127.0.0.1:<port> unbuffered, instead of
    // being served from the folder (TLS in front of a plain test server).
    int proxy_to_port = 0;
    // Log every request for access_records().
    bool log_connections = false;
    // Offer HTTP/2 on the https port (ALPN); HTTP/1.1 only otherwise.
    bool http2 = false;
};

// One logged request.
struct AccessRecord {
    std::uint64_t connection = 0;  // nginx's serial number of the connection
    std::uint64_t request_on_connection = 0;  // 1 for the first request of a connection
    // "r" the connection's TLS handshake resumed a session, "." a full handshake, "-" plain http.
    std::string tls;
    int status = 0;
    std::string target;  // path and query
    std::uint64_t bytes_sent = 0;  // headers and body
};

struct ConnectionCount {
    int requests = 0;
    int connections = 0;  // distinct connections that carried a request
    int full_handshakes = 0;
    int resumed_handshakes = 0;
};

ConnectionCount count_connections(const std::vector<AccessRecord>& records);

class NginxServer {
public:
    explicit NginxServer(const std::filesystem::path& root,
                         const std::string& extra_server_config = {});
    NginxServer(const std::filesystem::path& root, const NginxOptions& options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int http_port() const { return http_port_; }
    int https_port() const { return https_port_; }
    // "http://127.0.0.1:<port>/" and "https://<host>:<port>/", the host being one the
    // certificate names and the HTTP client checks (127.0.0.1 on Linux, localhost under wine).
    std::string http_url() const;
    std::string https_url() const;
    const std::filesystem::path& root() const { return root_; }

    // Every request logged so far, in the order nginx finished them (log_connections only;
    // empty otherwise).
    std::vector<AccessRecord> access_records() const;

private:
    bool try_start(const NginxOptions& options, std::string& log);

    std::filesystem::path root_;
    TempDir prefix_;
    int http_port_ = 0;
    int https_port_ = 0;
    std::unique_ptr<NginxProcess, NginxProcessDeleter> process_;
};

}  // namespace emw::test
