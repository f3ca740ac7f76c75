// Windows helpers shared by the files of this folder: text conversions at the system's calls,
// the system's error texts and COM set-up for one thread.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace emw::win32 {

// UTF-8 text as UTF-16 for a Windows call (invalid bytes become U+FFFD), and back.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

// The system's sentence for an error code (FormatMessageW), without the trailing line break;
// "error <code>" when the system has none.
std::string error_text(DWORD code);

// The error of a file that could not be opened, created or copied to by its full path. Windows
// answers "path not found" both when a folder on the way is missing and when a file stands where
// a folder should be; the second comes back as not_a_directory (the nearest existing name on the
// way is a file), the rest as the system's code.
std::error_code path_error(const std::filesystem::path& path, DWORD error);

// A path for comparing with another: absolute, lexically normal and lower-cased with
// CharLowerBuffW (the system's own case rule, not only ASCII).
std::wstring comparison_form(const std::filesystem::path& path);

// Initialises COM for this thread as a single-threaded apartment (OLE1 DDE off) and, when that
// succeeded (also as a nested call on a thread that already had it), balances it with
// CoUninitialize at the end of the scope. A thread already in another apartment keeps it.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_ = false;
};

// An environment variable read into a buffer of `capacity` characters: the value when it has
// 1 to capacity - 1 characters; empty otherwise (unset, empty or too long).
std::wstring environment_value(const wchar_t* name, DWORD capacity);

}  // namespace emw::win32
