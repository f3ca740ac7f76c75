/*
 * Answers for Windows, with wine recognised by an export that only its ntdll.dll has.
 */
#include "support/http_backend.h"

#include <windows.h>

namespace emw::test {

bool winhttp_client() { return true; }

bool wine_winhttp() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

}  // namespace emw::test
