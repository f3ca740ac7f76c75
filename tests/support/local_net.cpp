/*
 * Finds free ports and waits for servers by really binding and connecting sockets on 127.0.0.1.
 * Each call opens sockets of its own and closes them before it returns.
 */
#include "support/local_net.h"

#include <stdexcept>
#include <thread>

#include "support/net.h"

namespace emw::test {

int unused_local_port() {
    const net::Socket socket = net::open_socket();
    if (socket == net::kNoSocket) throw std::runtime_error("cannot create a socket");
    const int port = net::bind_loopback(socket, 0);
    net::close_socket(socket);
    if (port <= 0) throw std::runtime_error("cannot find a free port on 127.0.0.1");
    return port;
}

bool wait_for_local_port(int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The check comes after the attempt, so a limit of 0 still makes one try.
    do {
        const net::Socket socket = net::open_socket();
        if (socket == net::kNoSocket) return false;
        const bool connected = net::connect_loopback(socket, port);
        net::close_socket(socket);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace emw::test
