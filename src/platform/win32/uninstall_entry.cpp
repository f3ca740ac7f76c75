// The per-user uninstall entry: one key under HKEY_CURRENT_USER's Uninstall list, through which
// Windows offers to remove the game.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "depot/build_info.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "platform/win32/win32_support.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Emberwake";

bool set_text(const wchar_t* name, const std::wstring& value) {
    // The terminating zero is part of the data.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    // Creates the key when it is missing, so the first value written also makes the entry. For
    // "Emberwake" the size is (9 + 1) * 2 = 20 bytes.
    return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_SZ, value.c_str(), bytes) ==
           ERROR_SUCCESS;
}

bool set_number(const wchar_t* name, DWORD value) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_DWORD, &value, sizeof value) ==
           ERROR_SUCCESS;
}

}  // namespace

void write_uninstall_entry(const fs::path& root, const std::string& version,
                           std::uint64_t size_bytes) {
    const std::wstring program = updater_executable(root).wstring();
    const std::u16string quoted16 = quote_argument(
        std::u16string_view(reinterpret_cast<const char16_t*>(program.data()), program.size()));
    // wchar_t and char16_t are both 16 bits wide on Windows, so the view above and this copy keep
    // each unit as it is.
    const std::wstring quoted(quoted16.begin(), quoted16.end());

    // Every value is tried, in this order, even after one failed.
    bool ok = true;
    ok &= set_text(L"DisplayName", L"Emberwake");
    ok &= set_text(L"DisplayVersion", win32::wide(version));
    ok &= set_text(L"Publisher", L"Emberwake project");
    ok &= set_text(L"DisplayIcon", program + L",0");
    ok &= set_text(L"InstallLocation", root.wstring());
    // Windows runs this as a command line, so the program path is quoted; DisplayIcon above takes
    // the plain path followed by an icon index.
    ok &= set_text(L"UninstallString", quoted + L" --uninstall");
    ok &= set_text(L"QuietUninstallString", quoted + L" --uninstall --yes");
    ok &= set_text(L"URLInfoAbout", win32::wide(website_url()));
    ok &= set_number(L"EstimatedSize", estimated_size_kib(size_bytes));
    // NoModify and NoRepair tell Windows to offer removal only.
    ok &= set_number(L"NoModify", 1);
    ok &= set_number(L"NoRepair", 1);
    // Values that were written stay in the registry when this throws.
    if (!ok) throw Error("Cannot write the uninstall entry to the registry");
}

fs::path read_uninstall_location() {
    // Room for 2048 characters including the terminating zero. A longer value, a missing one or
    // one that is not REG_SZ gives an empty path.
    std::vector<wchar_t> buffer(4096 / sizeof(wchar_t), L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                     buffer.data(), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return fs::path(std::wstring(buffer.data()));
}

void delete_uninstall_entry() {
    // The tree goes first because RegDeleteKeyW refuses a key that has subkeys. Neither result is
    // checked, so deleting an absent entry passes quietly.
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
}

}  // namespace emw
