/*
 * Answers both WinHTTP questions with a constant false on POSIX.
 */
#include "support/http_backend.h"

namespace emw::test {

bool winhttp_client() { return false; }

bool wine_winhttp() { return false; }

}  // namespace emw::test
