// Linux helpers shared by the files of this folder, exposed for their tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace emw::posix {

// Opens folder (close-on-exec) as this user's private folder and returns its descriptor, or -1.
// Refused: a symbolic link, anything but a folder, a folder owned by another user. With
// make_private, a missing folder is created with mode 0700 and group and other access is removed
// from one this user owns; without it, a folder that others may write to is refused instead.
int open_private_folder(const std::filesystem::path& folder, bool make_private);

// The folder of the instance lock files: $XDG_RUNTIME_DIR when it is an absolute private folder,
// else <temporary folder>/emwupdate-<uid> ($TMPDIR, or /tmp), else, when that one cannot be
// trusted or made (another user may have made it first), private_lock_folder(). With where
// given, stores the folder's path. With notice given, stores a sentence saying why the temporary
// folder was passed over and which folder is used instead, or, when none can be used, why.
// Returns an open descriptor of the folder, or -1 when no folder can be trusted or made.
int open_instance_lock_folder(std::filesystem::path* where = nullptr,
                              std::string* notice = nullptr);

// The user's own lock folder: $XDG_CACHE_HOME/emwupdate/locks, or ~/.cache/emwupdate/locks;
// empty when no home folder is known.
std::filesystem::path private_lock_folder();

// A process's program file from its command line (NUL-separated arguments) and its current
// folder: argv[0] when absolute, resolved against cwd when it names a relative path, nothing
// when it is a bare name (found through PATH, so its folder is unknown) or empty.
std::filesystem::path program_from_cmdline(std::string_view cmdline,
                                           const std::filesystem::path& cwd);

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; empty when neither is known.
std::filesystem::path xdg_data_home();

// The user's home folder: $HOME when absolute, else the password database's entry; may be empty.
std::filesystem::path home_folder();

}  // namespace emw::posix
