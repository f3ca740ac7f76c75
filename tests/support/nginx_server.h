// A real nginx (Debian's /usr/sbin/nginx) on 127.0.0.1 that serves one folder over http and
// https, with range requests, for tests and benchmarks of web depots.
//
// The constructor writes a configuration of its own into a temporary folder (prefix, pid file,
// logs and temp paths all there), starts nginx in the foreground as a child process and waits
// until both ports accept connections; it throws std::runtime_error with nginx's error log when
// nginx cannot start. The destructor stops nginx (SIGTERM, then SIGKILL) and waits for it; nginx
// also dies with the thread that started it if the test process is killed. The https port uses
// the certificate of shared_test_ca(): put its ca_file() in SSL_CERT_FILE (TrustTestCa).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace emw::test {

class NginxServer {
public:
    // extra_server_config: directives added inside the server block, for example a location
    // that redirects.
    explicit NginxServer(const std::filesystem::path& root,
                         const std::string& extra_server_config = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int http_port() const { return http_port_; }
    int https_port() const { return https_port_; }
    // "http://127.0.0.1:<port>/" and "https://127.0.0.1:<port>/".
    std::string http_url() const;
    std::string https_url() const;
    const std::filesystem::path& root() const { return root_; }

private:
    bool try_start(const std::string& extra_server_config, std::string& log);
    void stop();

    std::filesystem::path root_;
    TempDir prefix_;
    int http_port_ = 0;
    int https_port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace emw::test
