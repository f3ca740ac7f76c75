/*
 * Runs a program to its end and returns its exit code, output and error text. Both streams go to
 * files in a temporary folder, so a program that writes a lot cannot block on a full pipe.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

extern char** environ;

namespace emw::test {

ProgramResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& working_folder) {
    TempDir capture;
    const std::string out_path = (capture / "out").string();
    const std::string err_path = (capture / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!working_folder.empty()) {
        // Actions run in the order they were added, so the change of folder comes after the opens.
        // A relative `exe` is then looked up from the new folder.
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    }

    // Owns the text that argv points into, so it must not change before the spawn.
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    ProgramResult result;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A program killed by a signal leaves exit_code at its initial value.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

}  // namespace emw::test
