// The latency proxy that the connection tests and the download benchmark put in front of their
// servers: what it passes on, how late at the earliest, and how it ends connections. The timings
// here are lower bounds only (a delay that did not happen); nothing checks that it is fast.
#include "support/latency_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/fault_server.h"
#include "support/raw_server.h"

namespace emw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain client socket for the tests: connects to 127.0.0.1:port, closes at the end.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const timeval limit{10, 0};  // a proxy that hangs fails the test instead
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    void send_text(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // Exactly count bytes, or fewer when the connection ended first.
    std::string receive(std::size_t count) {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < count) {
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0) {
                end_errno_ = got < 0 ? errno : 0;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // Everything until the connection ends; end_errno() then tells how it ended.
    std::string receive_all() { return receive(std::string::npos); }
    // 0 for an orderly end, ECONNRESET for a reset.
    int end_errno() const { return end_errno_; }

private:
    int fd_;
    bool connected_ = false;
    int end_errno_ = -1;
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
    EXPECT_EQ(client.end_errno(), 0);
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
            EXPECT_EQ(client.end_errno(), ECONNRESET) << "connection " << i;
        } else {
            EXPECT_GT(answer.size(), body.size()) << "past the cut limit nothing is cut";
            EXPECT_EQ(client.end_errno(), 0);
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
    EXPECT_EQ(kept.end_errno(), 0) << "an orderly end, not a reset";

    Client moved(proxy.port());
    moved.send_text("b\r\n\r\n");
    EXPECT_EQ(moved.receive_all(), "second");
}

}  // namespace
}  // namespace emw::test
