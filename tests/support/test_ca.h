// A certificate authority of its own and a server certificate it signed, made with the openssl
// command, so that tests can run real HTTPS servers on 127.0.0.1 and trust exactly them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace emw::test {

class TestCa {
public:
    // server_names: IP addresses and host names the server certificate is valid for.
    explicit TestCa(const std::vector<std::string>& server_names = {"127.0.0.1", "localhost"});

    // The authority's certificate (PEM): the trust file to name in SSL_CERT_FILE.
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    // The server's certificate (PEM) and private key (PEM, unencrypted).
    std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
    std::filesystem::path key_file() const { return dir_ / "server.key"; }

private:
    TempDir dir_;
};

// One authority with a certificate for 127.0.0.1 and localhost, made on first use and shared by
// every server of the test process.
const TestCa& shared_test_ca();

// SSL_CERT_FILE = ca.ca_file() for the object's lifetime: the HTTP client then trusts ca only.
class TrustTestCa {
public:
    explicit TrustTestCa(const TestCa& ca = shared_test_ca())
        : env_("SSL_CERT_FILE", ca.ca_file().string()) {}

private:
    ScopedEnv env_;
};

}  // namespace emw::test
