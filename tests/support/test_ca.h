// A certificate authority of its own and a server certificate it signed, made with the openssl
// command, so that tests can run real HTTPS servers on 127.0.0.1 and trust exactly them.
#pragma once

#include <filesystem>
#include <memory>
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

// Makes the HTTP client trust ca for the object's lifetime. On Linux SSL_CERT_FILE names
// ca.ca_file() (the client then trusts ca only); on Windows the authority is added to the current
// user's root store and removed again afterwards. Only for the test's main thread.
class TrustTestCa {
public:
    explicit TrustTestCa(const TestCa& ca = shared_test_ca());
    // The authority whose certificate (PEM) is in ca_file, made elsewhere (a benchmark's Windows
    // side trusts the authority of the Linux side's nginx).
    explicit TrustTestCa(const std::filesystem::path& ca_file);
    ~TrustTestCa();
    TrustTestCa(const TrustTestCa&) = delete;
    TrustTestCa& operator=(const TrustTestCa&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs the openssl command with args in folder; throws std::runtime_error with its output when
// it fails. (Under wine it is the Linux host's openssl.)
void run_openssl(const std::vector<std::string>& args, const std::filesystem::path& folder);

}  // namespace emw::test
