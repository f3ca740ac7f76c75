// The latency proxy that the connection tests and the download benchmark put in front of their
// servers: what it passes on, how late at the earliest, and how it ends connections. The timings
// here are lower bounds only (a delay that did not happen); nothing checks that it is fast.
#include "support/latency_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/fault_server.h"
#include "support/http_backend.h"
#include "support/net.h"
#include "support/raw_server.h"

namespace emw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain client socket for the tests: connects to 127.0.0.1:port, closes at the end.
class Client {
public:
    enum class End { Open, Orderly, Reset, Hung };

    explicit Client(int port) : socket_(net::open_socket()) {
        connected_ = socket_ != net::kNoSocket && net::connect_loopback(socket_, port);
    }
    ~Client() { net::close_socket(socket_); }

    bool connected() const { return connected_; }
    void send_text(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const long n = net::send_some(socket_, text.data() + sent, text.size() - sent);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
    }
    // Exactly count bytes, or fewer when the connection ended first.
    std::string receive(std::size_t count) {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < count) {
            // A proxy that hangs fails the test instead.
            if (net::wait_readable(socket_, 10000) != 1) {
                end_ = End::Hung;
                break;
            }
            const long got =
                net::receive_some(socket_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got <= 0) {
                end_ = got < 0 ? End::Reset : End::Orderly;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // Everything until the connection ends; end() then tells how it ended.
    std::string receive_all() { return receive(std::string::npos); }
    End end() const { return end_; }

private:
    net::Socket socket_;
    bool connected_ = false;
    End end_ = End::Open;
};

// Answers every message it reads with "echo:" + the message, on the same connection.
RawServer echo_server() {
    return RawServer([](RawServer::Connection& connection) {
        for (;;) {
            const std::string head = connection.read_request();
            if (head.empty() || !connection.send("echo:" + head)) return;
        }
    });
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(LatencyProxy, HoldsBackEachDirectionAndTheFirstRoundTripOfAConnection) {
    RawServer echo = echo_server();
    LatencyProxy::Settings settings;
    settings.delay = 100ms;
    LatencyProxy proxy(echo.port(), settings);

    Client client(proxy.port());
    ASSERT_TRUE(client.connected());
    const std::string message = "one\r\n\r\n";
    auto start = Clock::now();
    client.send_text(message);
    EXPECT_EQ(client.receive(5 + message.size()), "echo:" + message);
    // The connect's round trip, then the message there and the answer back.
    EXPECT_GE(seconds_since(start), 0.39);

    start = Clock::now();
    client.send_text("two\r\n\r\n");
    EXPECT_EQ(client.receive(12), "echo:two\r\n\r\n");
    EXPECT_GE(seconds_since(start), 0.19) << "one round trip on a connection already open";
    EXPECT_EQ(proxy.connections(), 1);
}

TEST(LatencyProxy, PassesLargeAnswersWholeAndCapsTheirRate) {
    const std::string body = pattern_bytes(600 * 1024);
    FaultServer server;
    server.on("/big", FaultServer::answer(200, body));
    server.start();
    LatencyProxy::Settings settings;
    settings.bytes_per_second = 2 * 1024 * 1024;
    LatencyProxy proxy(server.port(), settings);

    Client client(proxy.port());
    const auto start = Clock::now();
    client.send_text("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = client.receive_all();
    EXPECT_GE(seconds_since(start), 0.27) << "600 KiB at 2 MiB/s";
    EXPECT_EQ(client.end(), Client::End::Orderly);
    ASSERT_GT(answer.size(), body.size());
    EXPECT_TRUE(answer.substr(answer.size() - body.size()) == body);
}

TEST(LatencyProxy, CutsConnectionsAfterTheByteCountWithAReset) {
    const std::string body = pattern_bytes(200 * 1024);
    FaultServer server;
    server.on("/big", FaultServer::answer(200, body));
    server.start();
    LatencyProxy::Settings settings;
    settings.cut_after_bytes = 50000;
    settings.cut_limit = 2;
    LatencyProxy proxy(server.port(), settings);

    const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
        Client client(proxy.port());
        client.send_text(request);
        const std::string answer = client.receive_all();
        if (i < 2) {
            EXPECT_EQ(answer.size(), 50000u) << "connection " << i;
            // Under wine a reset behind bytes not yet read reads as an orderly end.
            EXPECT_EQ(client.end(), wine_winhttp() ? Client::End::Orderly : Client::End::Reset)
                << "connection " << i;
        } else {
            EXPECT_GT(answer.size(), body.size()) << "past the cut limit nothing is cut";
            EXPECT_EQ(client.end(), Client::End::Orderly);
        }
    }
    EXPECT_EQ(proxy.cuts(), 2);
}

TEST(LatencyProxy, CloseAllEndsOpenConnectionsInOrderAndRetargetMovesNewOnes) {
    RawServer first = echo_server();
    RawServer second([](RawServer::Connection& connection) {
        connection.read_request();
        connection.send("second");
    });
    LatencyProxy proxy(first.port());

    Client kept(proxy.port());
    kept.send_text("a\r\n\r\n");
    EXPECT_EQ(kept.receive(10), "echo:a\r\n\r\n");
    proxy.retarget(second.port());
    proxy.close_all();
    EXPECT_EQ(kept.receive_all(), "");
    EXPECT_EQ(kept.end(), Client::End::Orderly) << "an orderly end, not a reset";

    Client moved(proxy.port());
    moved.send_text("b\r\n\r\n");
    EXPECT_EQ(moved.receive_all(), "second");
}

}  // namespace
}  // namespace emw::test
