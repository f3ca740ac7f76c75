// The program's own copy inside an install: placing it, replacing it while it runs, the restart
// of a freshly updated copy, and hand-off requests from a second launch to the running copy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace emw {

// Makes sure root/EMWUpdate.exe is a copy of the running program (copied through ".new",
// flushed, and moved over it with one replacing move), through FileOps::standard(). Creates root
// when missing. Throws Error "Cannot copy the updater into <root>: <reason>" or the move's
// error.
void install_updater_copy(const std::filesystem::path& root);

// Arguments for a freshly updated copy: "--updated", the run's own options without
// "--updated"/"--update-now", "--root <root>" unless given, the extras not already present, then
// "--" and the game arguments.
std::vector<std::string> restart_arguments(const std::vector<std::string>& raw_args,
                                           const std::filesystem::path& root,
                                           const std::vector<std::string>& extra);

// Deletes root/EMWUpdate.exe.old: one attempt, or up to 50 with 100 ms waits when retry is set.
// Does nothing while an interrupted update is left behind (the copy may be its backup). Failure
// is silent; a later start tries again.
void remove_old_copy(const std::filesystem::path& root, bool retry);

// Writes one request file (a JSON array of the launch's raw arguments) into
// .emwupdate/handoff. Throws Error when it cannot be written.
void write_hand_off(const std::filesystem::path& root, const std::vector<std::string>& raw_args);

// Every pending request, oldest first; their files are deleted. Malformed requests are dropped.
std::vector<std::vector<std::string>> take_hand_offs(const std::filesystem::path& root);

}  // namespace emw
