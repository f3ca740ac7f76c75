#include "platform/message_box.h"

#include <windows.h>

#include "platform/process.h"

namespace emw {

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string converted = to_utf16(text);
    return std::wstring(converted.begin(), converted.end());
}

}  // namespace

bool show_system_error_box(const std::string& title, const std::string& text) {
    // A window program started from Explorer has no standard handles; one started by a script
    // or a console was given them, and the text belongs there.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE && GetFileType(error) != FILE_TYPE_UNKNOWN) {
        return false;
    }
    return MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

bool has_system_error_box() { return true; }

}  // namespace emw
