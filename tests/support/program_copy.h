// A copy of the program under test without its debug information: the same program in a
// fraction of the bytes, for tests that run, download and install it hundreds of times.
#pragma once

#include <filesystem>

namespace emw::test {

// Copies the test-only program (program_with_test_key_path(), which can also stop itself at a
// chosen file-system step) into folder as EMWUpdate.exe and strips its debug information with
// the system's strip tool. Returns the copy's path, or the program itself when the copy cannot
// be made.
std::filesystem::path stripped_program_copy(const std::filesystem::path& folder);

}  // namespace emw::test
