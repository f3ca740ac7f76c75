/*
 * Lets a Windows process under wine run Linux programs by writing a shell script into a temporary
 * folder and starting /bin/sh on it. The shell reports back by creating files there, and this side
 * polls for them, so the names in the scripts and in the C++ code must match. A blocking run waits
 * for the exit status and then reads the output. A daemon's shell stays alive beside the program
 * and creates its last file after the program has been stopped and reaped. Paths are converted by
 * unix_path before they enter a script.
 */
#include "support/win32/unix_bridge.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

namespace emw::test {

namespace fs = std::filesystem;

namespace {

using UnixNameFunction = char*(CDECL*)(const wchar_t*);

// One argument for /bin/sh, in single quotes.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the string is closed, an escaped
            // quote added and the string reopened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Quotes each argument separately, so spaces, $ and * reach the program unchanged. The trailing
// space separates the last one from the redirection the callers append.
std::string command_text(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) line += shell_quote(arg) + " ";
    return line;
}

// Starts /bin/sh with the script file.
void start_shell(const fs::path& script) {
    std::wstring line = L"/bin/sh " + fs::path(unix_path(script)).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program is named by its Windows path, but the script by its Linux path, since sh itself
    // opens it. CreateProcessW may write into the command line, so it gets a mutable buffer.
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start /bin/sh through wine (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    // Wine gives no handles for a native program; close whatever came back.
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
}

// The Linux process id of this process: /proc/self as this process itself reads it.
std::string own_unix_pid() {
    const std::string stat = read_text("Z:\\proc\\self\\stat");
    const std::string pid = stat.substr(0, stat.find(' '));
    // The id goes unquoted into the daemon's script, so only digits pass. "1234 (name) S" gives
    // "1234"; text without a space is taken whole and fails here.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error("cannot read this process's Linux process id");
    }
    return pid;
}

// Looks for the file before checking the deadline, so a file already present counts even with a
// zero limit. An error from exists() is treated as not there yet.
bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (!fs::exists(file, ec)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

std::string unix_path(const fs::path& path) {
    // Only wine's kernel32 exports this function, so it is looked up at run time, once, and a null
    // result means real Windows.
    static const auto function = reinterpret_cast<UnixNameFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (function == nullptr) throw std::runtime_error("Linux programs can only be run under wine");
    char* name = function(fs::absolute(path).c_str());
    if (name == nullptr) throw std::runtime_error("no Linux path for " + path.string());
    std::string text = name;
    // Wine allocates the name on the process heap and leaves freeing it to the caller; text
    // already holds a copy.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

UnixResult run_unix(const std::vector<std::string>& argv, const fs::path& folder,
                    std::chrono::milliseconds limit) {
    TempDir control;
    const std::string output = unix_path(control / "output");
    const std::string status = unix_path(control / "status");
    std::string script = "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n";
    script += "cd " + shell_quote(unix_path(folder)) + " || exit 125\n";
    // Standard output is redirected before 2>&1, so both streams land in the file. The echo of $?
    // must follow directly, or it would report another command's status.
    script += command_text(argv) + "> " + shell_quote(output) + " 2>&1 </dev/null\n";
    // Written whole, then renamed: the status file is complete when it appears.
    script += "echo $? > " + shell_quote(status + ".tmp") + " && mv " +
              shell_quote(status + ".tmp") + " " + shell_quote(status) + "\n";
    write_text(control / "run.sh", script);
    start_shell(control / "run.sh");

    UnixResult result;
    if (wait_for_file(control / "status", limit)) {
        // stoi stops at the line feed that echo writes after the number.
        result.exit_code = std::stoi(read_text(control / "status"));
    }
    result.output = read_text(control / "output");
    return result;
}

UnixDaemon::UnixDaemon(const std::vector<std::string>& argv, const fs::path& log) {
    const std::string owner = own_unix_pid();
    const std::string stop_file = unix_path(control_ / "stop");
    std::string script = "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n";
    script += command_text(argv) + "> " + shell_quote(unix_path(log)) + " 2>&1 </dev/null &\n";
    script += "child=$!\n";
    // Written once the program has been put in the background, so this file shows that the shell
    // got that far, not that the program is ready.
    script += "echo $child > " + shell_quote(unix_path(control_ / "pid")) + "\n";
    // Runs until the program ends, the test asks it to stop, or the test process is gone.
    script += "while kill -0 " + owner + " 2>/dev/null && kill -0 $child 2>/dev/null && [ ! -e " +
              shell_quote(stop_file) + " ]; do sleep 0.05; done\n";
    script += "kill -TERM $child 2>/dev/null\n";
    // Reaps the program, so the "stopped" file appears only after it has really ended.
    script += "wait $child\n";
    script += "touch " + shell_quote(unix_path(control_ / "stopped")) + "\n";
    write_text(control_ / "daemon.sh", script);
    start_shell(control_ / "daemon.sh");
    wait_for_file(control_ / "pid", std::chrono::seconds(10));
}

// Runs while control_ still exists, because members are destroyed after this body.
UnixDaemon::~UnixDaemon() { stop(); }

bool UnixDaemon::running() const {
    // The shell polls every 0.05 s, so the answer can lag slightly behind the program's end.
    std::error_code ec;
    return !fs::exists(control_ / "stopped", ec);
}

void UnixDaemon::stop() {
    if (stopped_) return;
    // Set before the waiting starts, so the destructor does nothing more after an explicit stop().
    stopped_ = true;
    write_text(control_ / "stop", "");
    wait_for_file(control_ / "stopped", std::chrono::seconds(10));
}

}  // namespace emw::test
