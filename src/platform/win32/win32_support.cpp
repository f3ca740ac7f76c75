/*
 * Converts text between UTF-8 and UTF-16, words and refines system errors, normalises paths for
 * comparison, reads environment variables and ties COM to a scope. The functions keep no state
 * between calls; only a ComScope remembers something, namely whether its own initialisation has to
 * be undone.
 */
#include "platform/win32/win32_support.h"

#include <objbase.h>

#include <vector>

#include "platform/process.h"

namespace emw::win32 {

namespace fs = std::filesystem;

std::wstring wide(std::string_view utf8) {
    const std::u16string text = to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    // The first call only measures, the second fills. The length is passed explicitly, so no
    // terminating zero is counted: "é" is one unit in and two bytes out.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the LocalFree below. IGNORE_INSERTS leaves
    // placeholders such as %1 as text, since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) text.assign(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) return "error " + std::to_string(code);
    return narrow(text);
}

std::error_code path_error(const fs::path& path, DWORD error) {
    if (error == ERROR_PATH_NOT_FOUND) {
        // For C:\a\b\c.txt where C:\a is a file, C:\a\b has no attributes and is passed over, then
        // C:\a gives not_a_directory. The walk ends before the bare root.
        for (fs::path folder = path.parent_path(); folder.has_relative_path();
             folder = folder.parent_path()) {
            const DWORD attributes = GetFileAttributesW(folder.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return std::make_error_code(std::errc::not_a_directory);
            }
            break;
        }
    }
    return std::error_code(static_cast<int>(error), std::system_category());
}

std::wstring comparison_form(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::wstring text = absolute.lexically_normal().wstring();
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

ComScope::ComScope() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE: already initialised on this thread, which still has to be balanced.
    initialised_ = SUCCEEDED(result);
}

ComScope::~ComScope() {
    if (initialised_) CoUninitialize();
}

std::wstring environment_value(const wchar_t* name, DWORD capacity) {
    std::vector<wchar_t> buffer(capacity, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), capacity);
    // On success the length excludes the terminating zero; when the buffer is too small it is the
    // size needed, including it. With capacity 260, 259 characters fit, while 260 return 261 and
    // give an empty string.
    if (length == 0 || length >= capacity) return {};
    return std::wstring(buffer.data(), length);
}

}  // namespace emw::win32
