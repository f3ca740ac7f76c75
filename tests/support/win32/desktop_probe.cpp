/*
 * Reads the current user's uninstall entry back from the registry as JSON, and lets test programs
 * take turns at that one shared key through a named mutex. Reading does not take the turn itself,
 * so a test holds an UninstallEntryTurn around its work on the entry.
 */
#include "support/desktop_probe.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace emw::test {

namespace {

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte fails on a length of 0. With an explicit length no terminator is
    // counted, so size fits the text exactly.
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

}  // namespace

nlohmann::json uninstall_entry_values() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Emberwake", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        // Discarded means no key could be opened; a key without values gives an empty object.
        return nlohmann::json::value_t::discarded;
    }
    nlohmann::json values = nlohmann::json::object();
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // In: the buffer's capacity; out: the length without terminator. Both sizes must therefore
        // be reset for each value.
        DWORD name_length = 256;
        DWORD type = 0;
        BYTE data[8192];
        DWORD size = sizeof data;
        if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, data, &size) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::string value_name = utf8(std::wstring(name, name_length));
        if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD number = 0;
            memcpy(&number, data, sizeof number);
            values[value_name] = number;
        } else if (type == REG_SZ) {
            // size is in bytes and usually counts the terminator: "1.0" takes 8 bytes, 4
            // characters, and 3 remain.
            std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') text.pop_back();
            values[value_name] = utf8(text);
        }
    }
    RegCloseKey(key);
    return values;
}

std::string shortcut_file_name(const std::string& name) { return name + ".lnk"; }

UninstallEntryTurn::UninstallEntryTurn() {
    // Created unowned, so the wait below takes ownership whether the mutex is new or already
    // existed.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\EMWUpdate-tests-uninstall-entry");
    if (mutex == nullptr) {
        throw std::runtime_error("cannot make the uninstall entry's test mutex (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    // A test program that died holding it leaves it abandoned: the turn is ours then too.
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        throw std::runtime_error("cannot wait for the uninstall entry's test mutex");
    }
    handle_ = mutex;
}

UninstallEntryTurn::~UninstallEntryTurn() {
    // A mutex belongs to the thread that waited for it, so the turn must end on that thread.
    ReleaseMutex(static_cast<HANDLE>(handle_));
    CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace emw::test
