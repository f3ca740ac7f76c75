/*
 * Wraps Winsock in the small socket interface the tests use, for TCP over IPv4 loopback only.
 * Winsock starts when the first socket is opened, so the other calls expect a socket that came
 * from open_socket or accept_connection. Failures come back as kNoSocket, -1 or false; the calls
 * for nonblocking sockets add kWouldWait, after which wait_sockets tells when to try again.
 */
#include "support/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace emw::test::net {
namespace {

SOCKET raw(Socket socket) { return static_cast<SOCKET>(socket); }

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void start_winsock() {
    static std::once_flag once;
    // Runs once even when several threads open their first sockets together.
    std::call_once(once, [] {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

}  // namespace

Socket open_socket() {
    start_winsock();
    // WSA_FLAG_NO_HANDLE_INHERIT: started programs do not keep the test's sockets.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

void close_socket(Socket socket) {
    if (socket != kNoSocket) ::closesocket(raw(socket));
}

int bind_loopback(Socket socket, int port) {
    sockaddr_in address = loopback(port);
    int size = sizeof address;
    // Without this a second server could take a port that is still being listened on.
    BOOL exclusive = TRUE;
    ::setsockopt(raw(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // With port 0 the system picks a free port, so the bound address is read back to learn which
    // one.
    if (::bind(raw(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

bool listen_on(Socket socket) { return ::listen(raw(socket), 64) == 0; }

bool connect_loopback(Socket socket, int port) {
    const sockaddr_in address = loopback(port);
    return ::connect(raw(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Gives 1 when ready, 0 when the time runs out and -1 on error. A closed or failed connection also
// counts as ready, and the next receive then shows which it is.
int wait_readable(Socket socket, int timeout_ms) {
    WSAPOLLFD wait{raw(socket), POLLRDNORM, 0};
    const int ready = WSAPoll(&wait, 1, timeout_ms);
    return ready == SOCKET_ERROR ? -1 : ready;
}

Socket accept_connection(Socket listening) {
    const SOCKET s = ::accept(raw(listening), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

// 0 means that the other side has finished sending, not that nothing has arrived yet.
long receive_some(Socket socket, char* buffer, std::size_t size) {
    const int got = ::recv(raw(socket), buffer, static_cast<int>(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// May send less than asked; the caller continues from the returned count.
long send_some(Socket socket, const char* data, std::size_t size) {
    const int sent = ::send(raw(socket), data, static_cast<int>(size), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

void reset_connection(Socket socket) {
    // Lingering for zero seconds makes closesocket drop unsent data and send a reset instead of
    // the normal close.
    const linger abort_on_close{1, 0};
    ::setsockopt(raw(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
    ::closesocket(raw(socket));
}

// Windows has no SIGPIPE: sending on a broken connection just returns an error.
void ignore_broken_pipes() {}

void send_without_delay(Socket socket) {
    const BOOL on = TRUE;
    ::setsockopt(raw(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

void make_nonblocking(Socket socket) {
    u_long on = 1;
    ::ioctlsocket(raw(socket), FIONBIO, &on);
}

long receive_now(Socket socket, char* buffer, std::size_t size) {
    const int got = ::recv(raw(socket), buffer, static_cast<int>(size), 0);
    // Having nothing to read yet is reported apart from real errors, so the caller knows to wait
    // instead of giving up.
    if (got == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldWait : -1;
    return got;
}

long send_now(Socket socket, const char* data, std::size_t size) {
    const int sent = ::send(raw(socket), data, static_cast<int>(size), 0);
    if (sent == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldWait : -1;
    return sent;
}

// Closes one direction only: the peer reads to the end, while its answer can still be received
// here.
void shutdown_sending(Socket socket) { ::shutdown(raw(socket), SD_SEND); }

bool wait_sockets(Watch* watches, std::size_t count, int timeout_ms) {
    // Only the sockets with something asked go to WSAPoll, which has no form of "leave out".
    std::vector<WSAPOLLFD> fds;
    // Maps each polled entry back to its watch. If the second of three watches asks for nothing,
    // owner is {0, 2}, and the result in fds[1] belongs to watches[2].
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < count; ++i) {
        watches[i].readable = watches[i].writable = false;
        const SHORT events = static_cast<SHORT>((watches[i].read ? POLLRDNORM : 0) |
                                                (watches[i].write ? POLLWRNORM : 0));
        if (events == 0) continue;
        fds.push_back({raw(watches[i].socket), events, 0});
        owner.push_back(i);
    }
    // WSAPoll refuses an empty list, so the wait becomes a plain sleep. A negative timeout means
    // no wait here, since nothing could ever end an endless one.
    if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeout_ms, 0)));
        return true;
    }
    const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    if (ready == SOCKET_ERROR) return false;
    for (std::size_t k = 0; k < fds.size(); ++k) {
        Watch& watch = watches[owner[k]];
        const SHORT got = fds[k].revents;
        // Hang-ups and errors count as ready for whatever was asked, so the caller's next call
        // meets the failure instead of waiting on.
        watch.readable = watch.read && (got & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        watch.writable = watch.write && (got & (POLLWRNORM | POLLHUP | POLLERR)) != 0;
    }
    return true;
}

}  // namespace emw::test::net
