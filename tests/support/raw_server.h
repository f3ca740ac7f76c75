// A TCP server on 127.0.0.1 that hands every accepted connection to a test function, which
// writes whatever bytes it wants: answers no well-behaved server gives (a body shorter than its
// Content-Length, a status line that is not HTTP, a connection reset, a stall in the middle of
// the headers). Each connection runs on its own thread; the destructor wakes waiting handlers,
// closes everything and joins the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace emw::test {

class RawServer {
public:
    class Connection {
    public:
        Connection(RawServer& server, std::intptr_t socket) : server_(server), socket_(socket) {}
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // The request head up to and including the blank line; "" when the peer closed first or
        // nothing complete came within 10 s. The head is also recorded in requests().
        std::string read_request();
        // Sends all bytes; false when the peer is gone.
        bool send(std::string_view bytes);
        // Waits, returning early (false) when the server is stopping.
        bool pause(std::chrono::milliseconds duration) { return server_.pause(duration); }
        // Ends the connection with a reset (RST) instead of an orderly close.
        void reset();

    private:
        RawServer& server_;
        std::intptr_t socket_;
    };

    using Handler = std::function<void(Connection&)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(std::string_view path = "/") const;
    // Request heads read so far, in arrival order.
    std::vector<std::string> requests() const;
    // Waits up to duration; false when the server began stopping in the meantime.
    bool pause(std::chrono::milliseconds duration);

private:
    void accept_loop();
    void record(std::string head);

    Handler handler_;
    std::intptr_t listen_socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace emw::test
