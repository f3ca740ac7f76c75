/*
 * Runs test-written handlers against real TCP connections. One thread accepts and starts a further
 * thread per connection, which wraps the socket in a Connection and calls the handler on it. Waits
 * for a connection or for request data last 50 ms at a time so that stopping_ is noticed between
 * them. mutex_ guards the recorded heads and works with wake_ to cut pauses short.
 */
#include "support/raw_server.h"

#include <stdexcept>

#include "support/net.h"

namespace emw::test {

RawServer::Connection::~Connection() { net::close_socket(socket_); }

std::string RawServer::Connection::read_request() {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (server_.stopping_ || std::chrono::steady_clock::now() > deadline) return {};
        if (net::wait_readable(socket_, 50) <= 0) continue;
        const long got = net::receive_some(socket_, buffer, sizeof buffer);
        if (got <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(got));
    }
    // A read may run past the blank line; the surplus is dropped, so the record holds the head
    // alone.
    head.resize(head.find("\r\n\r\n") + 4);
    server_.record(head);
    return head;
}

bool RawServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const long sent = net::send_some(socket_, bytes.data(), bytes.size());
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void RawServer::Connection::reset() {
    if (socket_ == net::kNoSocket) return;
    net::reset_connection(socket_);
    // With the socket forgotten, a second reset does nothing.
    socket_ = net::kNoSocket;
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_socket_ = net::open_socket();
    if (listen_socket_ == net::kNoSocket) throw std::runtime_error("cannot create a socket");
    port_ = net::bind_loopback(listen_socket_, 0);
    if (port_ <= 0 || !net::listen_on(listen_socket_)) {
        // A constructor that throws gets no destructor call, so the socket is closed here.
        net::close_socket(listen_socket_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // Started last, because the thread uses the listening socket set up above.
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a pause cannot test the flag, miss the notification and then
        // sleep its full time.
        stopping_ = true;
    }
    wake_.notify_all();
    // The acceptor goes first: only it adds to connections_, so the list is final before the loop
    // walks it.
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    net::close_socket(listen_socket_);
}

void RawServer::accept_loop() {
    while (!stopping_) {
        if (net::wait_readable(listen_socket_, 50) <= 0) continue;
        const net::Socket socket = net::accept_connection(listen_socket_);
        if (socket == net::kNoSocket) continue;
        connections_.emplace_back([this, socket] {
            Connection connection(*this, socket);
            handler_(connection);
        });
    }
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RawServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void RawServer::record(std::string head) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(head));
}

}  // namespace emw::test
