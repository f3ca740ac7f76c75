// TCP sockets on 127.0.0.1 for the test servers, the same on every system. posix/ and win32/
// implement it; the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emw::test::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A TCP socket (not inherited by started programs); kNoSocket on failure.
Socket open_socket();
void close_socket(Socket socket);
// Binds to 127.0.0.1:port (0: a free port the system picks) and returns the port, or -1.
int bind_loopback(Socket socket, int port);
bool listen_on(Socket socket);
// Connects to 127.0.0.1:port; false when refused or failed.
bool connect_loopback(Socket socket, int port);
// Waits up to timeout_ms for the socket to be readable: 1 yes, 0 time-out, -1 error.
int wait_readable(Socket socket, int timeout_ms);
// The next connection of a listening socket; kNoSocket on failure.
Socket accept_connection(Socket listening);
// Up to size bytes: the count, 0 when the peer closed, -1 on error.
long receive_some(Socket socket, char* buffer, std::size_t size);
// Some of size bytes (never raising a signal when the peer is gone): the count or -1.
long send_some(Socket socket, const char* data, std::size_t size);
// Closes with a reset (RST) instead of an orderly close.
void reset_connection(Socket socket);

// Makes writing to a connection the peer closed an error rather than a signal that ends the
// process (SIGPIPE; Windows sockets raise none), for servers of libraries that do not ask so.
void ignore_broken_pipes();

// ---- For servers that wait on several sockets at once (the latency proxy) ----

// Sends small writes at once instead of gathering them (no Nagle delay).
void send_without_delay(Socket socket);
// From then on no call on the socket waits.
void make_nonblocking(Socket socket);
// On a non-blocking socket, as receive_some and send_some, or kWouldWait when nothing can move
// right now.
inline constexpr long kWouldWait = -2;
long receive_now(Socket socket, char* buffer, std::size_t size);
long send_now(Socket socket, const char* data, std::size_t size);
// Sends the end of stream; the other direction stays open.
void shutdown_sending(Socket socket);

// One socket to wait for: what is asked of it, and what it is ready for afterwards. Readable
// includes an end of stream, a reset and an error, so that the next receive reports them.
struct Watch {
    Socket socket = kNoSocket;
    bool read = false;
    bool write = false;
    bool readable = false;
    bool writable = false;
};
// Waits up to timeout_ms until one of the sockets is ready for what is asked of it (entries that
// ask nothing are left out; with none, it just waits). False on error.
bool wait_sockets(Watch* watches, std::size_t count, int timeout_ms);

}  // namespace emw::test::net
