// The folder dialog on Linux: zenity or kdialog as a child process, watched by a thread.
#include "platform/folder_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/folder_dialog_posix.h"

extern char** environ;

namespace emw {

namespace fs = std::filesystem;

namespace posix {

fs::path find_folder_dialog_program(std::string_view path_variable) {
    // The program name is the outer loop, so zenity in the last folder of the list still wins over
    // kdialog in the first.
    for (const char* name : {"zenity", "kdialog"}) {
        std::size_t start = 0;
        // With "/a:/b" (size 5) start runs 0, 3, 6 and the loop ends. An empty list gets one pass,
        // whose empty folder is skipped.
        while (start <= path_variable.size()) {
            std::size_t end = path_variable.find(':', start);
            if (end == std::string_view::npos) end = path_variable.size();
            const std::string_view folder = path_variable.substr(start, end - start);
            start = end + 1;
            if (folder.empty() || folder.front() != '/') continue;  // never the current folder
            const fs::path candidate = fs::path(std::string(folder)) / name;
            struct stat info{};
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return {};
}

std::vector<std::string> folder_dialog_arguments(const fs::path& program,
                                                 const fs::path& start_folder) {
    // The full path goes first because spawn_with_output runs argv.front() as the program, without
    // a search of its own.
    std::vector<std::string> args{program.string()};
    if (program.filename() == "kdialog") {
        args.push_back("--getexistingdirectory");
        if (!start_folder.empty()) args.push_back(start_folder.string());
        return args;
    }
    args.push_back("--file-selection");
    args.push_back("--directory");
    // A trailing separator opens the dialog inside the folder rather than at its parent.
    if (!start_folder.empty()) args.push_back("--filename=" + (start_folder / "").string());
    return args;
}

std::optional<fs::path> folder_from_answer(int exit_code, std::string_view output) {
    if (exit_code != 0) return std::nullopt;
    // Just one newline is taken off: "/home/a\n" gives "/home/a". An answer that still holds a
    // newline is refused, since it cannot be told from several lines.
    if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
    if (output.empty() || output.find('\n') != std::string_view::npos) return std::nullopt;
    return fs::path(std::string(output));
}

}  // namespace posix

namespace {

std::string path_variable() {
    const char* value = std::getenv("PATH");
    return value ? value : "";
}

// Starts argv with its standard output on the write end of a pipe, standard input and error on
// /dev/null and no other descriptor of this process. Returns 0 or an errno.
int spawn_with_output(const std::vector<std::string>& argv, int output, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // This must follow the dup2, because it closes the original pipe descriptor too; the copy on
    // descriptor 1 stays open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t signals;
    // A child inherits blocked and ignored signals. The empty mask and default actions make sure
    // that the SIGTERM sent by close() can end the dialog, whatever this process has set.
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> pointers;
    // The pointers borrow the strings of argv, which must stay unchanged until posix_spawn
    // returns.
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    const int result =
        posix_spawn(pid, argv.front().c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

}  // namespace

// The mutex guards child, busy and closing, which the caller and the dialog's thread share. The
// thread member is joined and assigned outside it, so open() and close() on one object must not
// run at the same time.
struct FolderDialog::State {
    std::mutex mutex;
    std::thread thread;
    pid_t child = -1;      // the running dialog, -1 when none
    bool busy = false;     // a dialog thread has not reported yet
    bool closing = false;  // close() asked the dialog to go away
};

bool folder_dialog_available() {
    // A later change of PATH is not noticed here, while open() searches again for each dialog.
    static const bool available = !posix::find_folder_dialog_program(path_variable()).empty();
    return available;
}

FolderDialog::FolderDialog() : state_(std::make_unique<State>()) {}

FolderDialog::~FolderDialog() { close(); }

bool FolderDialog::open(const fs::path& start_folder, std::uintptr_t, Done done) {
    State& state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.busy) return false;
        state.busy = true;
        state.closing = false;
    }
    // busy is cleared before done is called, so this may still wait for the previous callback to
    // return. Assigning to a std::thread that is still joinable would end the program.
    if (state.thread.joinable()) state.thread.join();  // the previous dialog has reported

    // Finding and starting the program happen on the dialog's thread: the caller never waits for
    // the disk.
    state.thread = std::thread([&state, start_folder, done = std::move(done)] {
        // The captured reference to state stays valid because the destructor joins this thread
        // before state_ is freed.
        const fs::path program = posix::find_folder_dialog_program(path_variable());
        int pipe_ends[2];
        if (program.empty() || pipe2(pipe_ends, O_CLOEXEC) != 0) {
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.busy = false;
            }
            done(std::nullopt);
            return;
        }
        pid_t pid = -1;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            // Checking closing, starting the child and recording its id happen under one lock:
            // close() either comes first and nothing starts, or comes later and finds a child to
            // signal.
            const int started = state.closing ? ECANCELED
                                              : spawn_with_output(posix::folder_dialog_arguments(
                                                                      program, start_folder),
                                                                  pipe_ends[1], &pid);
            if (started == 0) state.child = pid;
        }
        ::close(pipe_ends[1]);
        std::string output;
        if (pid != -1) {
            char chunk[4096];
            for (;;) {
                // The parent's write end is closed by now, so the read returns 0 once no process
                // holds the other end; with it open the loop would never finish.
                const ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                // Output beyond the limit is read and dropped, because a child facing a full pipe
                // would block and never exit. The check precedes the append, so output can exceed
                // 65536 by less than one chunk.
                if (output.size() < 65536) output.append(chunk, static_cast<std::size_t>(got));
            }
        }
        ::close(pipe_ends[0]);
        int exit_code = -1;
        if (pid != -1) {
            // Wait without reaping first, so that close() never signals a process id that the
            // system may already have given to another program.
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
        }
        bool closing = false;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            // Clearing child before waitpid below frees the id is what keeps close() from
            // signalling a reused one.
            state.child = -1;
            closing = state.closing;
        }
        if (pid != -1) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // A dialog ended by a signal keeps exit_code at -1, which folder_from_answer turns
            // into no folder.
            if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.busy = false;
        }
        // The callback runs without the lock but on this thread, so it must not call open() or
        // close() on the same object: their join would wait for itself. A close() seen above
        // discards even a folder the user had already chosen.
        done(closing ? std::nullopt : posix::folder_from_answer(exit_code, output));
    });
    return true;
}

void FolderDialog::close() {
    State& state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Set even when no child exists yet, so that a thread still looking for the program does
        // not start it.
        state.closing = true;
        if (state.child != -1) kill(state.child, SIGTERM);
    }
    if (state.thread.joinable()) state.thread.join();
}

}  // namespace emw
