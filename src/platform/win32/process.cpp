// Windows processes: CreateProcessW with command lines quoted by the rules programs use to split
// them, a process snapshot for finding the game, the shell's "open", and cmd.exe for deleting the
// program's own file once it has ended.
#include "platform/process.h"

#include <windows.h>
// After windows.h, which these need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "depot/file_util.h"
#include "platform/win32/win32_support.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

std::wstring quoted(const std::wstring& text) {
    const std::u16string out = quote_argument(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.data()), text.size()));
    return std::wstring(out.begin(), out.end());
}

// The program followed by each argument, every one quoted as needed and separated by one space.
std::wstring command_line(const fs::path& exe, const std::vector<std::string>& args) {
    std::wstring line = quoted(exe.wstring());
    for (const std::string& arg : args) {
        line += L' ';
        line += quoted(win32::wide(arg));
    }
    return line;
}

// The file-name part of a path, lower-cased by the system's rule.
std::wstring lower_file_name(const fs::path& path) {
    std::wstring name = path.filename().wstring();
    if (!name.empty()) CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

// The full image path of a running process (Win32 form), empty when it cannot be opened.
fs::path process_image(DWORD pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return {};
    std::vector<wchar_t> buffer(4096);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return {};
    return fs::path(std::wstring(buffer.data(), size));
}

// Processes of the snapshot whose image is one of paths.
std::vector<RunningProcess> find_in_snapshot(const std::vector<fs::path>& paths) {
    std::vector<RunningProcess> found;
    std::vector<std::wstring> forms;
    std::vector<std::wstring> names;
    for (const fs::path& path : paths) {
        forms.push_back(win32::comparison_form(path));
        names.push_back(lower_file_name(path));
    }
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        const std::wstring name = lower_file_name(fs::path(entry.szExeFile));
        bool candidate = false;
        for (const std::wstring& wanted : names) candidate = candidate || wanted == name;
        if (!candidate) continue;
        const fs::path image = process_image(entry.th32ProcessID);
        if (image.empty()) continue;
        const std::wstring form = win32::comparison_form(image);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (forms[i] == form) found.push_back({entry.th32ProcessID, paths[i]});
        }
    }
    return found;
}

// A file that another program holds open without sharing: three exclusive opens in a row end in
// a sharing violation. Any other outcome means it is not in use.
bool held_by_another_program(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid() || GetLastError() != ERROR_SHARING_VIOLATION) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

fs::path own_executable_path() {
    std::vector<wchar_t> buffer(260);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
        // The name filled the buffer completely: it may have been cut.
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<RunningProcess> find_running(const std::vector<fs::path>& paths) {
    if (paths.empty()) return {};
    std::vector<RunningProcess> found = find_in_snapshot(paths);
    if (!found.empty()) return found;
    // A process this user cannot inspect may still run the file: an exclusive open tells.
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        if (held_by_another_program(path)) found.push_back({0, path});
    }
    return found;
}

bool start_process(const fs::path& exe, const std::vector<std::string>& args,
                   const fs::path& working_folder, std::string* error) {
    std::wstring line = command_line(exe, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring folder = working_folder.wstring();
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        const DWORD code = GetLastError();
        if (error) {
            *error = "Cannot start " + path_to_utf8(exe) + " (error " + std::to_string(code) + ")";
        }
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

int run_process_and_wait(const fs::path& exe, const std::vector<std::string>& args,
                         const fs::path& working_folder) {
    std::wstring line = command_line(exe, args);
    // The child writes into the same console or pipe; what this program buffered comes first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Only inheritable handles reach the child; the standard ones must be so.
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    PROCESS_INFORMATION info{};
    const std::wstring folder = working_folder.wstring();
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return -1;
    }
    CloseHandle(info.hThread);
    Handle process(info.hProcess);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return 1;
    return static_cast<int>(code);
}

bool open_folder(const fs::path& path) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

bool open_url(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    const std::wstring target = win32::wide(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

void allow_any_foreground() { AllowSetForegroundWindow(ASFW_ANY); }

void schedule_self_delete(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
    if (files.empty() && folders.empty()) return;
    // About two seconds, then the deletions; all of it twice, so that a file still held by the
    // ending program at the first pass goes at the second. rd removes only empty folders.
    std::wstring pass = L"ping -n 3 127.0.0.1 >nul";
    for (const fs::path& file : files) pass += L" & del /f /q \"" + file.wstring() + L"\" 2>nul";
    for (const fs::path& folder : folders) pass += L" & rd \"" + folder.wstring() + L"\" 2>nul";
    const std::wstring script = pass + L" & " + pass;

    wchar_t system_folder[260] = {};
    const UINT length = GetSystemDirectoryW(system_folder, 260);
    if (length == 0 || length >= 260) return;
    const std::wstring folder(system_folder, length);
    const std::wstring interpreter = folder + L"\\cmd.exe";
    std::wstring line = L"\"" + interpreter + L"\" /d /s /c \"" + script + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(interpreter.c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, folder.c_str(), &startup,
                       &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

}  // namespace emw
