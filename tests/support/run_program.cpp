/*
 * Returns the two program paths, which macros fix at compile time.
 */
#include "support/run_program.h"

namespace emw::test {

std::filesystem::path program_path() { return EMW_PROGRAM_PATH; }

std::filesystem::path program_with_test_key_path() { return EMW_TEST_KEY_PROGRAM_PATH; }

}  // namespace emw::test
