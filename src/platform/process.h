// Processes: the fixed executables of an install, finding them running, starting programs, the
// shell's "open", and deleting the program's own file after an uninstall.
//
// None of these functions keeps state; they may run on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "depot/error.h"

namespace emw {

// <root>/game/EMW.exe, <root>/game/EMWDEVKIT.exe, <root>/EMWUpdate.exe.
std::filesystem::path game_executable(const std::filesystem::path& root);
std::filesystem::path devkit_executable(const std::filesystem::path& root);
std::filesystem::path updater_executable(const std::filesystem::path& root);

// Full path of the running program file; empty when it cannot be had.
std::filesystem::path own_executable_path();

// Processes whose executable is one of paths (compared after lexical normalisation; on Linux
// also with links resolved, as the system reports a program's path); one entry per matching
// path, with the path as asked. Never reports errors: what cannot be inspected counts as not
// running.
std::vector<RunningProcess> find_running(const std::vector<std::filesystem::path>& paths);

// Starts exe with args (each arrives unchanged) in working_folder (the current folder when
// empty) and does not wait. The child gets this process's standard streams and no other open
// file (no lock, no socket). On Linux it runs in a session of its own, so that ending the
// terminal does not end it, and it is reaped in the background so that it leaves no zombie.
// On failure stores "Cannot start <exe> (error <n>)" in error (n: the system's error number).
bool start_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::filesystem::path& working_folder, std::string* error = nullptr);

// Starts exe sharing this process's standard streams (flushed first), waits for it and returns
// its exit code: 1 when there is none to read (a child ended by a signal), -1 when it cannot be
// started.
int run_process_and_wait(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& working_folder);

// The game (or the devkit) of root with the given game arguments, in root/game. Fails with
// "<exe> is missing. Run Verify / Repair from the launcher." when the file is not there.
bool start_game(const std::filesystem::path& root, const std::vector<std::string>& game_args,
                bool devkit, std::string* error = nullptr);

// Quoting by the rules that split a Windows command line: unchanged when non-empty and free of
// space, tab and '"'; otherwise quoted with backslashes doubled before quotes and at the end.
std::u16string quote_argument(std::u16string_view text);
std::string quote_argument(std::string_view utf8);

// The inverse of quote_argument: splits a command line's argument part (the text after the
// program name) by the same rules, for example "a \"b c\" \"\"" into a, b c and the empty text.
std::vector<std::string> split_arguments(std::string_view command_tail);

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string to_utf16(std::string_view text);

// Opens a folder, or a web address (only "https://" and "http://"; anything else returns false
// and starts nothing), with the desktop's handler.
bool open_folder(const std::filesystem::path& path);
bool open_url(std::string_view url);

// Lets any process bring its window to the front, so that the running copy that a launch hands
// its arguments to may raise its window (Windows: AllowSetForegroundWindow(ASFW_ANY)); nothing
// where the desktop has no such rule.
void allow_any_foreground();

// Removes files and then the folders (when empty) once this program has ended, or at once where
// the system allows deleting a running program. Ignores every failure.
void schedule_self_delete(const std::vector<std::filesystem::path>& files,
                          const std::vector<std::filesystem::path>& folders);

}  // namespace emw
