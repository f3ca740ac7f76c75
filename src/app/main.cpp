#include "app/entry.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

// The C runtime's argv is in the ANSI code page; the program works in UTF-8, so the arguments
// are taken from the UTF-16 command line instead.
int main(int, char**) {
    // Output to files and pipes (reports, JSON, progress lines) is byte for byte what the Linux
    // program writes: lines end in "\n", not the C runtime's "\r\n". A console shows either.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return emw::app::run_main(0, nullptr);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);  // the terminating zero
        args.push_back(std::move(text));
    }
    LocalFree(wide);
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return emw::app::run_main(count, argv.data());
}
#else
int main(int argc, char** argv) { return emw::app::run_main(argc, argv); }
#endif
