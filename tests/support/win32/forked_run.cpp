#include "support/forked_run.h"

namespace emw::test {

// Windows cannot copy a running process.
std::optional<int> run_forked(const std::function<void()>&) { return std::nullopt; }

}  // namespace emw::test
