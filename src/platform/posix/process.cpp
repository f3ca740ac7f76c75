// Linux processes: posix_spawn for every start, /proc for finding the game, xdg-open for the
// desktop's "open".
#include "platform/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include "depot/file_util.h"
#include "platform/posix/posix_support.h"

extern char** environ;

namespace emw {

namespace fs = std::filesystem;

namespace {

// The target of a symbolic link such as /proc/self/exe; empty when it cannot be read.
std::string read_link(const char* link) {
    std::string buffer(260, '\0');
    for (;;) {
        const ssize_t length = readlink(link, buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        if (buffer.size() >= (std::size_t{1} << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// A small /proc file read whole; empty when it cannot be read.
std::string read_proc_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > 65536) break;  // argv[0] is all that is wanted
    }
    close(fd);
    return text;
}

// Comparison forms of a path: the lexical one, and the one with links resolved (the kernel
// reports a program's path with links resolved, so an install reached through a link matches).
std::vector<fs::path> comparison_forms(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::vector<fs::path> forms{absolute.lexically_normal()};
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (!ec && resolved != forms.front()) forms.push_back(resolved);
    return forms;
}

// The program file of a running process; empty when it cannot be inspected.
fs::path process_program(const std::string& pid) {
    const std::string base = "/proc/" + pid;
    std::string exe = read_link((base + "/exe").c_str());
    if (!exe.empty()) {
        // A program whose file was deleted or replaced while it runs is still that program.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) {
            exe.resize(exe.size() - kDeleted.size());
        }
        return fs::path(exe);
    }
    const std::string cmdline = read_proc_file(base + "/cmdline");
    if (cmdline.empty()) return {};
    return posix::program_from_cmdline(cmdline, fs::path(read_link((base + "/cwd").c_str())));
}

// Resources of one posix_spawn call, released on every path out.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Starts program with argv (argv[0] included). Only the standard streams reach the child: every
// other descriptor of this process (lock files, sockets, open files) is closed in it. Signal
// handling starts from the defaults. With new_session, the child leaves this terminal's session
// so that closing the terminal or pressing Ctrl+C here does not end it. Returns 0 or an errno.
int spawn(const fs::path& program, bool search_path, const std::vector<std::string>& argv,
          const fs::path& working_folder, bool new_session, pid_t* pid) {
    SpawnSetup setup;
    int result = 0;
    if (!working_folder.empty()) {
        result = posix_spawn_file_actions_addchdir_np(&setup.actions_, working_folder.c_str());
        if (result != 0) return result;
    }
    result = posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
    if (result != 0) return result;

    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes_, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attributes_, flags);

    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);

    return search_path ? posix_spawnp(pid, program.c_str(), &setup.actions_, &setup.attributes_,
                                      pointers.data(), environ)
                       : posix_spawn(pid, program.c_str(), &setup.actions_, &setup.attributes_,
                                     pointers.data(), environ);
}

// Collects the exit status of a child nobody waits for, so that it leaves no zombie behind. When
// this program ends first, the system adopts and reaps the child.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this program ends.
    }
}

fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

// Starts a program detached: a new session, not waited for, reaped in the background.
int start_detached(const fs::path& program, bool search_path, const std::vector<std::string>& argv,
                   const fs::path& working_folder) {
    pid_t pid = 0;
    const int result = spawn(program, search_path, argv, working_folder, true, &pid);
    if (result == 0) reap_in_background(pid);
    return result;
}

}  // namespace

namespace posix {

fs::path program_from_cmdline(std::string_view cmdline, const fs::path& cwd) {
    const std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (argv0.empty() || argv0.find('/') == std::string_view::npos) return {};
    const fs::path program{std::string(argv0)};
    if (program.is_absolute()) return program;
    if (cwd.empty() || !cwd.is_absolute()) return {};
    return cwd / program;
}

}  // namespace posix

fs::path own_executable_path() { return fs::path(read_link("/proc/self/exe")); }

std::vector<RunningProcess> find_running(const std::vector<fs::path>& paths) {
    std::vector<RunningProcess> found;
    if (paths.empty()) return found;
    std::vector<std::vector<fs::path>> forms;
    forms.reserve(paths.size());
    for (const fs::path& path : paths) forms.push_back(comparison_forms(path));

    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path program = process_program(name);
        if (program.empty()) continue;
        const fs::path normal = program.lexically_normal();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            for (const fs::path& form : forms[i]) {
                if (form == normal) {
                    found.push_back({static_cast<std::uint32_t>(std::stoul(name)), paths[i]});
                    break;
                }
            }
        }
    }
    closedir(proc);
    return found;
}

bool start_process(const fs::path& exe, const std::vector<std::string>& args,
                   const fs::path& working_folder, std::string* error) {
    // Made absolute before the child changes folder, as the caller's folder is meant.
    const fs::path program = absolute_path(exe);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const int result = start_detached(program, false, argv, working_folder);
    if (result == 0) return true;
    if (error) *error = "Cannot start " + path_to_utf8(exe) + " (error " + std::to_string(result) + ")";
    return false;
}

int run_process_and_wait(const fs::path& exe, const std::vector<std::string>& args,
                         const fs::path& working_folder) {
    const fs::path program = absolute_path(exe);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child writes to the same streams; what this program buffered must come first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = 0;
    if (spawn(program, false, argv, working_folder, false, &pid) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    // A child ended by a signal has no exit code to read.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool open_folder(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    // Absolute, so that no folder name can be taken for an option of the opener.
    return start_detached("xdg-open", true, {"xdg-open", absolute_path(path).string()}, {}) == 0;
}

bool open_url(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return start_detached("xdg-open", true, {"xdg-open", std::string(url)}, {}) == 0;
}

void allow_any_foreground() {}

void schedule_self_delete(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
    // Linux lets a running program's file be unlinked, so nothing has to wait for this program
    // to end: the files go now, then the folders when they are empty.
    std::error_code ec;
    for (const fs::path& file : files) {
        if (fs::is_directory(fs::symlink_status(file, ec))) continue;
        fs::remove(file, ec);
    }
    for (const fs::path& folder : folders) {
        if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
        fs::remove(folder, ec);  // only an empty folder goes
    }
}

}  // namespace emw
