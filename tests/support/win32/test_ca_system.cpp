// The Windows side of the test authority: the Linux host's openssl through wine, and trust
// through the current user's root store (which WinHTTP consults, in this process and in the
// programs it starts).
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <stdexcept>
#include <vector>

#include "support/test_ca.h"
#include "support/win32/unix_bridge.h"

namespace emw::test {

void run_openssl(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const UnixResult result = run_unix(argv, folder);
    if (result.exit_code != 0) {
        std::string command = "openssl";
        for (const std::string& arg : args) command += " " + arg;
        throw std::runtime_error(command + " failed: " + result.output);
    }
}

struct TrustTestCa::State {
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT certificate = nullptr;
    std::wstring registry_key;
};

TrustTestCa::TrustTestCa(const TestCa& ca) : state_(std::make_unique<State>()) {
    const std::string pem = read_text(ca.ca_file());
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
        throw std::runtime_error("the test authority's certificate is not PEM");
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &size, nullptr, nullptr);
    state_->store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                  L"Root");
    if (state_->store == nullptr ||
        !CertAddEncodedCertificateToStore(state_->store, X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, &state_->certificate)) {
        throw std::runtime_error("cannot add the test authority to the root store");
    }
    BYTE thumbprint[20] = {};
    DWORD thumbprint_size = sizeof thumbprint;
    if (CertGetCertificateContextProperty(state_->certificate, CERT_SHA1_HASH_PROP_ID, thumbprint,
                                          &thumbprint_size)) {
        static const wchar_t kHex[] = L"0123456789ABCDEF";
        state_->registry_key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
        for (DWORD i = 0; i < thumbprint_size; ++i) {
            state_->registry_key += kHex[thumbprint[i] >> 4];
            state_->registry_key += kHex[thumbprint[i] & 15];
        }
    }
}

TrustTestCa::~TrustTestCa() {
    if (state_->certificate != nullptr) {
        // Deleting frees the context it is given.
        CertDeleteCertificateFromStore(state_->certificate);
    }
    // Wine keeps the stored copy in the registry after the store forgets it.
    if (!state_->registry_key.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, state_->registry_key.c_str());
    if (state_->store != nullptr) CertCloseStore(state_->store, 0);
}

}  // namespace emw::test
