#include "support/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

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

int wait_readable(Socket socket, int timeout_ms) {
    WSAPOLLFD wait{raw(socket), POLLRDNORM, 0};
    const int ready = WSAPoll(&wait, 1, timeout_ms);
    return ready == SOCKET_ERROR ? -1 : ready;
}

Socket accept_connection(Socket listening) {
    const SOCKET s = ::accept(raw(listening), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

long receive_some(Socket socket, char* buffer, std::size_t size) {
    const int got = ::recv(raw(socket), buffer, static_cast<int>(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

long send_some(Socket socket, const char* data, std::size_t size) {
    const int sent = ::send(raw(socket), data, static_cast<int>(size), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

void reset_connection(Socket socket) {
    const linger abort_on_close{1, 0};
    ::setsockopt(raw(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
    ::closesocket(raw(socket));
}

void ignore_broken_pipes() {}

}  // namespace emw::test::net
