// Which HTTP client this build has (libcurl on Linux, WinHTTP on Windows), for the few
// expectations that name a back end's own error codes ("network error <code>").
#pragma once

namespace emw::test {

bool winhttp_client();

}  // namespace emw::test
