// The Windows side of the test authority: the Linux host's openssl through wine, and trust
// through the current user's root store (which WinHTTP consults, in this process and in the
// programs it starts).
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Trust reaches other processes only through the registry: wine keeps what
// CertAddEncodedCertificateToStore adds to the "Root" system store in the adding process's memory,
// so a started program (the console program under test) never saw it, and the test process's own
// chain engine saw it or not depending on when it was made. The certificate is therefore written
// where the current user's root store keeps its certificates
// (Software\Microsoft\SystemCertificates\Root\Certificates\<SHA-1>, value "Blob", the
// serialised certificate), which every process reads when it opens the store, and it is also
// added to this process's open root store. Authorities trusted more than once at a time stay until
// the last one goes.
struct TrustTestCa::State {
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT certificate = nullptr;
    std::wstring registry_key;
};

namespace {

std::mutex trusted_mutex;
std::map<std::wstring, int> trusted_count;  // by registry key

std::vector<BYTE> der_of(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
        throw std::runtime_error("the test authority's certificate is not PEM");
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &size, nullptr, nullptr);
    der.resize(size);
    return der;
}

std::wstring registry_key_of(PCCERT_CONTEXT certificate) {
    BYTE thumbprint[20] = {};
    DWORD thumbprint_size = sizeof thumbprint;
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, thumbprint,
                                           &thumbprint_size)) {
        throw std::runtime_error("cannot hash the test authority's certificate");
    }
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    for (DWORD i = 0; i < thumbprint_size; ++i) {
        key += kHex[thumbprint[i] >> 4];
        key += kHex[thumbprint[i] & 15];
    }
    return key;
}

void write_to_registry(PCCERT_CONTEXT certificate, const std::wstring& key_name) {
    DWORD size = 0;
    if (!CertSerializeCertificateStoreElement(certificate, 0, nullptr, &size)) {
        throw std::runtime_error("cannot serialise the test authority's certificate");
    }
    std::vector<BYTE> blob(size);
    CertSerializeCertificateStoreElement(certificate, 0, blob.data(), &size);
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob.data(), size);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("cannot write the test authority to the registry (error " +
                                 std::to_string(status) + ")");
    }
}

}  // namespace

TrustTestCa::TrustTestCa(const TestCa& ca) : TrustTestCa(ca.ca_file()) {}

TrustTestCa::TrustTestCa(const std::filesystem::path& ca_file) : state_(std::make_unique<State>()) {
    const std::vector<BYTE> der = der_of(read_text(ca_file));
    PCCERT_CONTEXT parsed =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (parsed == nullptr) throw std::runtime_error("the test authority's certificate is not DER");
    try {
        state_->registry_key = registry_key_of(parsed);
        const std::lock_guard lock(trusted_mutex);
        if (trusted_count[state_->registry_key]++ == 0) write_to_registry(parsed, state_->registry_key);
    } catch (...) {
        CertFreeCertificateContext(parsed);
        throw;
    }
    CertFreeCertificateContext(parsed);
    state_->store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                  L"Root");
    if (state_->store == nullptr ||
        !CertAddEncodedCertificateToStore(state_->store, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, &state_->certificate)) {
        throw std::runtime_error("cannot add the test authority to the root store");
    }
}

TrustTestCa::~TrustTestCa() {
    const std::lock_guard lock(trusted_mutex);
    if (--trusted_count[state_->registry_key] > 0) {
        if (state_->certificate != nullptr) CertFreeCertificateContext(state_->certificate);
    } else {
        trusted_count.erase(state_->registry_key);
        // Deleting frees the context it is given.
        if (state_->certificate != nullptr) CertDeleteCertificateFromStore(state_->certificate);
        RegDeleteTreeW(HKEY_CURRENT_USER, state_->registry_key.c_str());
    }
    if (state_->store != nullptr) CertCloseStore(state_->store, 0);
}

}  // namespace emw::test
