/*
 * Wraps POSIX sockets behind the portable Socket type, for IPv4 loopback connections. A server
 * opens, binds, listens, waits and accepts; a client opens and connects. receive_some and
 * send_some follow the socket's own blocking mode, while receive_now and send_now return at once
 * and go together with wait_sockets.
 */
#include "support/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

namespace emw::test::net {
namespace {

int fd(Socket socket) { return static_cast<int>(socket); }

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

Socket open_socket() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kNoSocket : s;
}

void close_socket(Socket socket) {
    // Accepts kNoSocket, so callers can close without checking first.
    if (socket != kNoSocket) ::close(fd(socket));
}

// Returns the port really bound, or -1. Port 0 asks the kernel for a free one, which is why the
// address is read back.
int bind_loopback(Socket socket, int port) {
    sockaddr_in address = loopback(port);
    socklen_t size = sizeof address;
    if (::bind(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

bool listen_on(Socket socket) { return ::listen(fd(socket), 64) == 0; }

bool connect_loopback(Socket socket, int port) {
    const sockaddr_in address = loopback(port);
    return ::connect(fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int wait_readable(Socket socket, int timeout_ms) {
    pollfd wait{fd(socket), POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout_ms);
    // An interrupted wait looks like a timeout (0), so a caller that loops just waits again.
    return ready < 0 ? (errno == EINTR ? 0 : -1) : ready;
}

Socket accept_connection(Socket listening) {
    const int s = ::accept4(fd(listening), nullptr, nullptr, SOCK_CLOEXEC);
    return s < 0 ? kNoSocket : s;
}

// Returns 0 at the end of the stream and -1 on an error; a signal only restarts the call.
long receive_some(Socket socket, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(fd(socket), buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// May send less than `size`, so the caller has to go on from the returned count. A closed peer
// gives an error instead of SIGPIPE.
long send_some(Socket socket, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t sent = ::send(fd(socket), data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return sent;
    }
}

void reset_connection(Socket socket) {
    // A linger time of zero turns the close into a reset and drops unsent data.
    const linger abort_on_close{1, 0};
    ::setsockopt(fd(socket), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(fd(socket));
}

// Holds for the whole process, so it also covers writes made without MSG_NOSIGNAL.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void send_without_delay(Socket socket) {
    const int on = 1;
    ::setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void make_nonblocking(Socket socket) {
    const int flags = ::fcntl(fd(socket), F_GETFL);
    // Adds to the flags already set; writing O_NONBLOCK alone would clear the others.
    if (flags >= 0) ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK);
}

long receive_now(Socket socket, char* buffer, std::size_t size) {
    const ssize_t got = ::recv(fd(socket), buffer, size, MSG_DONTWAIT);
    // Keeps "nothing there yet" apart from the end of the stream, which stays 0.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kWouldWait;
    return got;
}

long send_now(Socket socket, const char* data, std::size_t size) {
    const ssize_t sent = ::send(fd(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kWouldWait;
    return sent;
}

void shutdown_sending(Socket socket) { ::shutdown(fd(socket), SHUT_WR); }

// Fills in the readable and writable marks of each watch. False means that poll itself failed, and
// the marks are then left as they were.
bool wait_sockets(Watch* watches, std::size_t count, int timeout_ms) {
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        const short events = static_cast<short>((watches[i].read ? POLLIN : 0) |
                                                (watches[i].write ? POLLOUT : 0));
        // A socket with nothing asked of it is left out: its hang-up alone would end every wait.
        fds[i] = {events != 0 ? fd(watches[i].socket) : -1, events, 0};
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < count; ++i) {
        // After a timeout or a signal the marks are all cleared, so none remain from an earlier
        // wait.
        const short got = ready > 0 ? fds[i].revents : 0;
        // Hang-ups and errors count as ready, so that the next receive or send reports them.
        watches[i].readable = watches[i].read && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        watches[i].writable = watches[i].write && (got & (POLLOUT | POLLERR)) != 0;
    }
    return true;
}

}  // namespace emw::test::net
