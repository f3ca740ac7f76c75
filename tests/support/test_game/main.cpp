// emw_test_game: a stand-in for the game and the devkit in tests.
//
// On start it writes a record of how it was started to <program>.record (or to the file named by
// EMW_TEST_GAME_RECORD): its process id, its working folder and every argument, each as a length
// and its bytes, so that spaces, quotes, newlines and empty arguments survive exactly. The record
// is written to a temporary file and renamed, so a reader never sees half of it.
//
// Then it waits until <record>.exit appears and exits with the number written in that file
// (0 when it holds none), or until it is ended by a signal. It gives up when the folder of its
// record disappears, or after five minutes, so that a test that failed half-way leaves nothing
// running.
//
// EMW_TEST_GAME_SAY=<text>: writes "<text>\n" to standard output and "<text> (stderr)\n" to
// standard error first. EMW_TEST_GAME_EXIT_NOW=<n>: exits with n right after the record instead
// of waiting.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <process.h>
#include <shellapi.h>
#define EMW_GETPID _getpid
#else
#include <unistd.h>
#define EMW_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace {

void append_field(std::string& out, const std::string& bytes) {
    out += std::to_string(bytes.size());
    out += '\n';
    out += bytes;
    out += '\n';
}

int exit_code_in(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    int code = 0;
    if (in >> code) return code;
    return 0;
}

// The arguments as UTF-8, byte for byte as the starting program meant them. On Windows the C
// runtime's argv is in the ANSI code page, so they are split from the UTF-16 command line.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<std::size_t>(size) : 1u, '\0');
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);
        out.push_back(text);
    }
    if (wide != nullptr) LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

// This program's own file.
fs::path own_program(char** argv) {
#ifdef _WIN32
    (void)argv;
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, length));
#else
    return fs::absolute(argv[0]);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path start_folder = fs::current_path();
    fs::path record;
    if (const char* named = std::getenv("EMW_TEST_GAME_RECORD"); named && *named) {
        record = named;
    } else {
        record = own_program(argv);
        record += ".record";
    }

    std::string text = "emw-test-game 1\n";
    text += "pid " + std::to_string(EMW_GETPID()) + "\n";
    text += "cwd ";
    const std::u8string folder = start_folder.u8string();
    append_field(text, std::string(folder.begin(), folder.end()));
    const std::vector<std::string> args = arguments(argc, argv);
    text += "args " + std::to_string(args.size()) + "\n";
    for (const std::string& arg : args) append_field(text, arg);

    fs::path temporary = record;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return 97;
    }
    std::error_code ec;
    fs::rename(temporary, record, ec);
    if (ec) return 98;

    if (const char* say = std::getenv("EMW_TEST_GAME_SAY")) {
        std::printf("%s\n", say);
        std::fflush(stdout);
        std::fprintf(stderr, "%s (stderr)\n", say);
    }
    if (const char* now = std::getenv("EMW_TEST_GAME_EXIT_NOW"); now && *now) {
        return std::atoi(now);
    }

    fs::path exit_file = record;
    exit_file += ".exit";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    const fs::path record_folder = record.parent_path();
    while (std::chrono::steady_clock::now() < give_up) {
        if (fs::exists(exit_file, ec)) return exit_code_in(exit_file);
        // The test that started it has cleaned up its temporary folder: nobody will ask any more.
        if (!fs::exists(record_folder, ec) && !ec) return 96;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 99;
}
