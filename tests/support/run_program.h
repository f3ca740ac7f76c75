// Runs a program as a child process and collects its exit code and output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace emw::test {

struct ProgramResult {
    int exit_code = -1;  // -1 when it could not be started or ended by a signal
    std::string out;
    std::string err;
};

// Runs exe with args in working_folder (the current folder when empty), standard input empty,
// and waits for it. The environment is this process's.
ProgramResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const std::filesystem::path& working_folder = {});

// The program under test (the built EMWUpdate.exe, which trusts the release key).
std::filesystem::path program_path();

// The same program built with the test key as its built-in key, for end-to-end runs against web
// depots signed by the tests (where --pubkey is refused).
std::filesystem::path program_with_test_key_path();

}  // namespace emw::test
