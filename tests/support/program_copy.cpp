/*
 * Copies the test-key program and strips the copy, falling back to the unstripped original when
 * copying or stripping fails.
 */
#include "support/program_copy.h"

#include "support/run_program.h"

namespace emw::test {

namespace fs = std::filesystem;

fs::path stripped_program_copy(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path copy = folder / "EMWUpdate.exe";
    fs::copy_file(program_with_test_key_path(), copy, fs::copy_options::overwrite_existing, ec);
    // Also catches a folder that could not be created, since copying into it then fails.
    if (ec) return program_with_test_key_path();
    for (const char* strip : {"/usr/bin/strip", "/bin/strip"}) {
        if (fs::exists(strip) && run_program(strip, {"--strip-debug", copy.string()}).exit_code == 0) {
            return copy;
        }
    }
    return program_with_test_key_path();
}

}  // namespace emw::test
