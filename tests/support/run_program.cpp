#include "support/run_program.h"

namespace emw::test {

std::filesystem::path program_path() { return EMW_PROGRAM_PATH; }

}  // namespace emw::test
