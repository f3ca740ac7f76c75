// Which HTTP client this build has (libcurl on Linux, WinHTTP on Windows), for the few
// expectations that name a back end's own error codes ("network error <code>"), and whether it
// is wine's WinHTTP.
#pragma once

namespace emw::test {

bool winhttp_client();

// True for WinHTTP under wine, which the Windows tests run on. Measured with wine 8, its WinHTTP
// differs from the system's in ways the connection tests see, and that the client cannot change:
//   - one pool of idle connections for the whole process, not one per session handle: the
//     Sessions of a process (and requests without one) may take each other's kept connections;
//   - no TLS session resumption: every new connection makes a full handshake;
//   - a kept connection on which bytes nobody asked for are waiting is still used: an unasked
//     answer that came a moment after the last one is read as the next request's answer;
//   - a reset that arrives behind bytes not yet read may read as an orderly end (wine takes the
//     socket's pending error while it waits), so a body cut off that way may be cut short, not
//     reset.
bool wine_winhttp();

}  // namespace emw::test
