// Console attachment: the program is a window program, so a printing mode started from a console
// borrows its parent's console instead of having one of its own.
#include "platform/console.h"

#include <windows.h>

#include <cstdio>

namespace emw {

void attach_console() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Output already goes somewhere (a file, a pipe, a console): leave it there.
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    // The shell has already printed its prompt; start below it.
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace emw
