// Child processes on Windows: CreateProcessW with the arguments quoted as programs split them,
// standard input empty, output and errors captured through files.
#include "support/run_program.h"

#include <windows.h>

#include "depot/file_util.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace emw::test {

namespace {

// Copying unit by unit is enough, as wchar_t holds UTF-16 on Windows.
std::wstring command_line_argument(std::string_view utf8) {
    const std::u16string text = quote_argument(to_utf16(utf8));
    return std::wstring(text.begin(), text.end());
}

// A file handle that started programs inherit.
HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& working_folder) {
    TempDir capture;
    ProgramResult result;
    // The program's own path comes first, because the started program takes the first item as its
    // name and not as an argument.
    std::wstring line = command_line_argument(path_to_utf8(exe));
    for (const std::string& arg : args) line += L" " + command_line_argument(arg);

    const HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    // Files, unlike pipes, do not fill up, so the program can write any amount while nobody reads
    // until it ends.
    const HANDLE out = inheritable_file(capture / "out", GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = inheritable_file(capture / "err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    const std::wstring folder = working_folder.wstring();
    const BOOL started =
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    // The started program has its own copies, so these are closed whether or not it started.
    for (const HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    // A program that could not start leaves the result as it was first made, with no output.
    if (!started) return result;
    CloseHandle(info.hThread);
    // Waits without limit: a program that never ends holds up the test.
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(info.hProcess, &code)) result.exit_code = static_cast<int>(code);
    CloseHandle(info.hProcess);
    // Read only after the program has ended, when everything it wrote is in the files.
    result.out = read_text(capture / "out");
    result.err = read_text(capture / "err");
    return result;
}

}  // namespace emw::test
