#include "support/http_backend.h"

namespace emw::test {

bool winhttp_client() { return true; }

}  // namespace emw::test
