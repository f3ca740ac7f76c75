/*
 * Builds a throwaway certificate chain by running openssl three times in a temporary folder: a
 * self-signed authority, a server key with its request, and the server certificate. The order
 * matters, since the last step reads files the earlier ones wrote.
 */
#include "support/test_ca.h"

#include <stdexcept>

namespace emw::test {
namespace {

bool is_ip_address(const std::string& name) {
    // Digits and dots alone mean IPv4, a colon means IPv6.
    return name.find_first_not_of("0123456789.") == std::string::npos ||
           name.find(':') != std::string::npos;
}

}  // namespace

TestCa::TestCa(const std::vector<std::string>& server_names) {
    std::string alt_names;
    for (const std::string& name : server_names) {
        if (!alt_names.empty()) alt_names += ",";
        alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    write_text(dir_ / "server.ext", "subjectAltName=" + alt_names +
                                        "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature"
                                        "\nextendedKeyUsage=serverAuth\n");
    // With -nodes the keys are written unencrypted, so openssl asks for no passphrase.
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                             "-nodes"};
    std::vector<std::string> ca_args = {"req", "-x509"};
    ca_args.insert(ca_args.end(), ec_key.begin(), ec_key.end());
    ca_args.insert(ca_args.end(),
                   {"-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj",
                    "/CN=EMWUpdate test authority", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl(ca_args, dir_.path());
    std::vector<std::string> request_args = {"req"};
    request_args.insert(request_args.end(), ec_key.begin(), ec_key.end());
    // front() requires at least one server name.
    request_args.insert(request_args.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj",
                                             "/CN=" + server_names.front()});
    run_openssl(request_args, dir_.path());
    // The extensions come from server.ext, as the request carries no alternative names.
    run_openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.pem", "-days", "3", "-extfile", "server.ext"},
                dir_.path());
}

const TestCa& shared_test_ca() {
    // Built on the first call; C++ makes this initialization thread-safe.
    static const TestCa ca;
    return ca;
}

}  // namespace emw::test
