// The Linux side of the test authority: the openssl command and trust through SSL_CERT_FILE (which the libcurl client reads).
#include <stdexcept>

#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"

namespace emw::test {

void run_openssl(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    const ProgramResult result = run_program("/usr/bin/openssl", args, folder);
    if (result.exit_code != 0) {
        std::string command = "openssl";
        for (const std::string& arg : args) command += " " + arg;
        throw std::runtime_error(command + " failed: " + result.err);
    }
}

struct TrustTestCa::State {
    explicit State(const std::filesystem::path& ca_file) : env("SSL_CERT_FILE", ca_file.string()) {}
    ScopedEnv env;
};

TrustTestCa::TrustTestCa(const TestCa& ca) : TrustTestCa(ca.ca_file()) {}

TrustTestCa::TrustTestCa(const std::filesystem::path& ca_file)
    : state_(std::make_unique<State>(ca_file)) {}

TrustTestCa::~TrustTestCa() = default;

}  // namespace emw::test
