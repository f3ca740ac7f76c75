// A TCP proxy on 127.0.0.1 that makes a local server look far away: it holds back every byte for
// a fixed delay in each direction, can cap the bandwidth, and can cut connections after a number
// of bytes. Kernel traffic shaping needs rights that these machines do not give, so this runs in
// the test (or benchmark) process in front of nginx or an in-process server.
//
// What a connection through it sees:
//   - bytes read from one side at time t are written to the other at t + delay at the earliest,
//     in order; an orderly end of stream and a reset travel the same way, after the bytes before
//     them;
//   - a new connection costs one round trip more before its first byte reaches the server, as the
//     TCP handshake does on a real link (the client's connect() itself returns at once);
//   - at most kWindowBytes wait inside the proxy in each direction of a connection; beyond that it
//     stops reading until they are passed on, as a TCP window would;
//   - with a bandwidth cap, each direction of the whole proxy (all connections together) moves at
//     most that many bytes per second.
//
// Each connection runs on a thread of its own. The destructor closes every connection and joins
// the threads. Nothing here throws after construction; a target that refuses the connection
// makes the proxy reset the client's.
//
// It is written on the portable test sockets (support/net.h), so the Windows tests under wine
// put it in front of the Linux host's nginx just as the Linux tests do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace emw::test {

class LatencyProxy {
public:
    static constexpr std::size_t kWindowBytes = 4 * 1024 * 1024;

    struct Settings {
        std::chrono::milliseconds delay{0};  // added to each direction
        std::uint64_t bytes_per_second = 0;  // per direction over all connections; 0: no cap
        // A connection that has carried this many bytes towards the client is reset on both
        // sides right there (0: never) ...
        std::uint64_t cut_after_bytes = 0;
        // ... but only this many connections in all (0: every one that gets that far). The
        // count goes to the connections that reach the byte count first.
        int cut_limit = 1;
    };

    // Listens on a free port of 127.0.0.1 and passes connections on to 127.0.0.1:target_port.
    // Throws std::runtime_error when it cannot listen.
    LatencyProxy(int target_port, Settings settings);
    explicit LatencyProxy(int target_port);  // no delay, no cap, no cuts
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy&) = delete;
    LatencyProxy& operator=(const LatencyProxy&) = delete;

    int port() const { return port_; }
    // "<scheme>://<host>:<port>/" with the host the https test certificate names and the HTTP
    // client checks (127.0.0.1 on Linux, localhost under wine; see https_host()).
    std::string url(const std::string& scheme) const;

    // Connections accepted from then on go to 127.0.0.1:target_port; open ones stay where they
    // are.
    void retarget(int target_port);
    // Ends every open connection now with an orderly close towards both sides (no reset), as a
    // server closing idle connections does. Bytes still held back are dropped.
    void close_all();

    // Connections accepted so far, and connections cut after cut_after_bytes.
    int connections() const { return accepted_.load(); }
    int cuts() const { return cuts_.load(); }

private:
    struct Pace;
    struct Link;
    friend struct Link;

    void accept_loop();
    void run_link(Link& link);
    bool take_cut();
    void reap_finished();

    Settings settings_;
    std::intptr_t listen_socket_ = -1;
    int port_ = 0;
    std::atomic<int> target_port_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> close_generation_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> cuts_{0};
    std::unique_ptr<Pace> to_server_pace_;
    std::unique_ptr<Pace> to_client_pace_;
    std::mutex links_mutex_;
    std::list<std::unique_ptr<Link>> links_;
    std::thread acceptor_;
};

}  // namespace emw::test
