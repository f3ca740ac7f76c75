// The pieces of the Linux folder dialog, exposed for their tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emw::posix {

// The first executable "zenity", else "kdialog", in the absolute folders of a PATH value; empty
// when neither is there. Relative entries (the current folder) are skipped.
std::filesystem::path find_folder_dialog_program(std::string_view path_variable);

// The dialog's argument vector (program first) for a start folder (none when empty).
std::vector<std::string> folder_dialog_arguments(const std::filesystem::path& program,
                                                 const std::filesystem::path& start_folder);

// The chosen folder from the dialog's exit code and standard output: one line after exit code 0;
// nothing for a cancel (exit code 1), a failure or an empty or multi-line answer.
std::optional<std::filesystem::path> folder_from_answer(int exit_code, std::string_view output);

}  // namespace emw::posix
