// Requests through one http::Session against real servers on 127.0.0.1: nginx behind the latency
// proxy for keep-alive and TLS resumption, and a raw keep-alive server for what a server or a
// link can do to a kept connection. Whatever happens, every request gets its own answer or one of
// the client's fixed texts, and a connection that failed is never used again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "depot/http.h"
#include "support/fault_server.h"
#include "support/http_backend.h"
#include "support/latency_proxy.h"
#include "support/local_net.h"
#include "support/nginx_server.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace emw::http {
namespace {

using namespace std::chrono_literals;
using detail::do_get;
using detail::do_get_to_file;
using test::LatencyProxy;
using test::NginxServer;
using test::pattern_bytes;
using test::RawServer;
using test::read_text;
using test::write_text;

Options quick_options(Session* session = nullptr) {
    Options options;
    options.connect_timeout_ms = 5000;
    options.transfer_timeout_ms = 5000;
    options.session = session;
    return options;
}

std::string ok_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The request target of a request head: "/a" of "GET /a HTTP/1.1".
std::string target_of(const std::string& head) {
    const std::size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

// A keep-alive server of raw answers: it reads the requests of each connection one after another
// and lets the test decide, per request, what to send and what to do with the connection then.
class KeepAliveServer {
public:
    enum class Then { Keep, Close, Reset };
    struct Reply {
        explicit Reply(std::string text = {}, Then after = Then::Keep)
            : bytes(std::move(text)), then(after) {}

        std::string bytes;  // sent as they are; empty sends nothing
        Then then = Then::Keep;
        std::chrono::milliseconds pause_before_rest{0};  // with rest: sent after this pause
        std::string rest;
    };
    // target, the connection's number (from 1) and the request's number on it (from 1).
    using Decide = std::function<Reply(const std::string& target, int connection, int request)>;

    explicit KeepAliveServer(Decide decide)
        : decide_(std::move(decide)), server_([this](RawServer::Connection& c) { serve(c); }) {}

    std::string url(const std::string& path) const { return server_.url(path); }
    int connections() const { return connections_.load(); }
    // For each request, in arrival order: its target and the connection that carried it.
    std::vector<std::pair<std::string, int>> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    void serve(RawServer::Connection& connection) {
        const int number = ++connections_;
        for (int request = 1;; ++request) {
            const std::string head = connection.read_request();
            if (head.empty()) return;
            const std::string target = target_of(head);
            {
                std::lock_guard lock(mutex_);
                log_.emplace_back(target, number);
            }
            const Reply reply = decide_(target, number, request);
            if (!reply.bytes.empty() && !connection.send(reply.bytes)) return;
            if (!reply.rest.empty()) {
                if (!connection.pause(reply.pause_before_rest)) return;
                if (!connection.send(reply.rest)) return;
            }
            if (reply.then == Then::Reset) connection.reset();
            if (reply.then != Then::Keep) return;
        }
    }

    Decide decide_;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, int>> log_;
    RawServer server_;  // last: its threads stop before the members they use go
};

// ---- Keep-alive and resumption against nginx ----------------------------------------------------

struct NginxSite {
    test::TempDir root;
    std::map<std::string, std::string> files;

    NginxSite() {
        for (int i = 0; i < 6; ++i) {
            const std::string name = "objects/o" + std::to_string(i);
            files[name] = pattern_bytes(20000 + 7919 * static_cast<std::size_t>(i), i + 1);
            write_text(root / name, files[name]);
        }
    }
};

// Fetches every file of the site (into memory and into a file, a resumed one among them) plus a
// missing one; fails the test on any wrong answer.
void fetch_site(const NginxSite& site, const std::string& base, Session* session) {
    test::TempDir out;
    bool resume = true;
    for (const auto& [name, content] : site.files) {
        const Response memory = do_get(base + name, quick_options(session));
        EXPECT_EQ(memory.status, 200) << base << name << " " << memory.error;
        EXPECT_TRUE(memory.body == content) << base << name;

        Options options = quick_options(session);
        const auto file = out / "f";
        write_text(file, content.substr(0, 1000));
        if (resume) options.resume_offset = 1000;
        const Response to_file = do_get_to_file(base + name, file, options);
        EXPECT_EQ(to_file.status, resume ? 206 : 200) << base << name << " " << to_file.error;
        EXPECT_TRUE(read_text(file) == content) << base << name;
        resume = !resume;
    }
    const Response missing = do_get(base + "objects/none", quick_options(session));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, "");
}

TEST(HttpSession, KeepsOneConnectionForEveryAnswerOverHttpAndHttps) {
    NginxSite site;
    test::NginxOptions options;
    options.log_connections = true;
    NginxServer nginx(site.root.path(), options);
    test::TrustTestCa trust;
    const int requests = 2 * static_cast<int>(site.files.size()) + 1;

    struct Case {
        const char* scheme;
        int port;
        bool with_session;
    };
    const Case cases[] = {{"http", nginx.http_port(), true},
                          {"https", nginx.https_port(), true},
                          {"http", nginx.http_port(), false},
                          {"https", nginx.https_port(), false}};
    std::size_t logged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + (c.with_session ? " with a session" : " alone"));
        LatencyProxy proxy(c.port);
        {
            Session session;
            fetch_site(site, proxy.url(c.scheme), c.with_session ? &session : nullptr);
        }
        const std::vector<test::AccessRecord> all = nginx.access_records();
        const test::ConnectionCount count =
            test::count_connections({all.begin() + static_cast<std::ptrdiff_t>(logged), all.end()});
        logged = all.size();
        EXPECT_EQ(count.requests, requests);
        const int expected = c.with_session ? 1 : requests;
        EXPECT_EQ(proxy.connections(), expected);
        EXPECT_EQ(count.connections, expected);
        if (std::string(c.scheme) == "https") {
            EXPECT_EQ(count.full_handshakes, expected);
        }
    }
}

TEST(HttpSession, ServerRefusingKeepAliveCostsConnectionsButTlsIsResumed) {
    NginxSite site;
    test::NginxOptions options;
    options.log_connections = true;
    options.extra_server_config = "keepalive_timeout 0;";
    NginxServer nginx(site.root.path(), options);
    test::TrustTestCa trust;
    LatencyProxy proxy(nginx.https_port());

    Session session;
    fetch_site(site, proxy.url("https"), &session);
    const test::ConnectionCount count = test::count_connections(nginx.access_records());
    EXPECT_EQ(count.connections, count.requests) << "every answer said Connection: close";
    if (test::wine_winhttp()) {
        EXPECT_EQ(count.full_handshakes, count.connections) << "wine's WinHTTP never resumes";
    } else {
        EXPECT_EQ(count.full_handshakes, 1);
        EXPECT_EQ(count.resumed_handshakes, count.requests - 1);
    }
}

TEST(HttpSession, TicketTheServerNoLongerAcceptsEndsInAFullHandshakeNotAFailure) {
    NginxSite site;
    NginxServer first(site.root.path());
    // Another nginx has other ticket keys: the tickets of the first mean nothing to it. It also
    // refuses keep-alive, so that the resumption of its own new tickets shows in its log.
    test::NginxOptions options;
    options.log_connections = true;
    options.extra_server_config = "keepalive_timeout 0;";
    NginxServer second(site.root.path(), options);
    test::TrustTestCa trust;
    LatencyProxy proxy(first.https_port());

    Session session;
    fetch_site(site, proxy.url("https"), &session);
    // The server behind the address changes; the kept connection is closed between two requests.
    proxy.retarget(second.https_port());
    proxy.close_all();
    fetch_site(site, proxy.url("https"), &session);

    const test::ConnectionCount count = test::count_connections(second.access_records());
    EXPECT_EQ(count.requests, 2 * static_cast<int>(site.files.size()) + 1);
    if (test::wine_winhttp()) {
        EXPECT_EQ(count.full_handshakes, count.connections) << "wine's WinHTTP never resumes";
    } else {
        EXPECT_EQ(count.full_handshakes, 1) << "the old ticket is declined once";
        EXPECT_EQ(count.resumed_handshakes, count.connections - 1);
    }
}

// ---- What a server does to a kept connection ---------------------------------------------------

TEST(HttpSession, ServerClosingAKeptConnectionCostsAConnectionNotAnError) {
    using Reply = KeepAliveServer::Reply;
    using Then = KeepAliveServer::Then;
    struct Case {
        const char* name;
        KeepAliveServer::Decide decide;
        int connections;  // for five requests
    };
    const auto body = [](const std::string& target) { return "answer for " + target; };
    const Case cases[] = {
        {"keeps every connection",
         [&](const std::string& t, int, int) { return Reply{ok_answer(body(t))}; }, 1},
        {"closes after each answer without saying so",
         [&](const std::string& t, int, int) { return Reply{ok_answer(body(t)), Then::Close}; },
         5},
        {"closes when the second request of a connection arrives",
         [&](const std::string& t, int, int request) {
             return request == 1 ? Reply{ok_answer(body(t))} : Reply{"", Then::Close};
         },
         5},
        {"says Connection: close",
         [&](const std::string& t, int, int) {
             const std::string text = body(t);
             return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(text.size()) + "\r\n\r\n" + text,
                          Then::Close};
         },
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepAliveServer server(c.decide);
        Session session;
        for (int i = 0; i < 5; ++i) {
            const std::string target = "/o" + std::to_string(i);
            const Response response = do_get(server.url(target), quick_options(&session));
            EXPECT_EQ(response.status, 200) << target << " " << response.error;
            EXPECT_EQ(response.body, body(target));
        }
        EXPECT_EQ(server.connections(), c.connections);
    }
}

TEST(HttpSession, ResetOfAKeptConnectionIsReportedNotHiddenAndTheNextRequestStartsAfresh) {
    // The server resets the connection in the middle of the second answer.
    using Reply = KeepAliveServer::Reply;
    KeepAliveServer server([](const std::string& target, int, int request) {
        if (request == 2) {
            Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                        std::string(5000, 'x')};
            reply.then = KeepAliveServer::Then::Reset;
            return reply;
        }
        return Reply{ok_answer("answer for " + target)};
    });
    Session session;
    EXPECT_EQ(do_get(server.url("/a"), quick_options(&session)).body, "answer for /a");
    const Response cut = do_get(server.url("/b"), quick_options(&session));
    EXPECT_EQ(cut.status, 0);
    // The reset comes right behind the bytes: under wine it may read as an early end.
    if (!test::wine_winhttp() || cut.error != "the download was cut short") {
        EXPECT_EQ(cut.error, "the connection was reset");
    }
    const Response next = do_get(server.url("/c"), quick_options(&session));
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "answer for /c");
    const auto log = server.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].second, 2) << "the request after the reset needs a new connection";
}

TEST(HttpSession, SessionsNeverShareAConnectionAndALoneRequestTakesNone) {
    // Two sessions take turns with the same server, a request without a session in between:
    // every connection carries the requests of one of them only.
    if (test::wine_winhttp()) {
        GTEST_SKIP() << "wine's WinHTTP keeps one pool of connections for the whole process";
    }
    using Reply = KeepAliveServer::Reply;
    KeepAliveServer server([](const std::string& target, int, int) {
        return Reply{ok_answer("answer for " + target)};
    });
    Session first;
    Session second;
    struct Step {
        Session* session;
        const char* owner;
    };
    const Step steps[] = {{&first, "first"},  {&second, "second"}, {nullptr, "alone"},
                          {&first, "first"},  {&second, "second"}, {nullptr, "alone"},
                          {&second, "second"}, {&first, "first"}};
    std::map<std::string, std::string> owner_of;  // target -> who asked
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const std::string target = "/" + std::string(steps[i].owner) + std::to_string(i);
        owner_of[target] = steps[i].owner;
        const Response response = do_get(server.url(target), quick_options(steps[i].session));
        EXPECT_EQ(response.status, 200) << target << " " << response.error;
        EXPECT_EQ(response.body, "answer for " + target);
    }
    std::map<int, std::vector<std::string>> carried;  // connection -> targets
    for (const auto& [target, connection] : server.log()) carried[connection].push_back(target);
    int alone = 0;
    for (const auto& [connection, targets] : carried) {
        SCOPED_TRACE("connection " + std::to_string(connection));
        const std::string& owner = owner_of[targets.front()];
        for (const std::string& target : targets) EXPECT_EQ(owner_of[target], owner) << target;
        if (owner == "alone") {
            ++alone;
            EXPECT_EQ(targets.size(), 1u) << "a request without a session keeps no connection";
        }
    }
    EXPECT_EQ(alone, 2);
    EXPECT_EQ(server.connections(), 4) << "one for each session, one for each lone request";
}

TEST(HttpSession, EachRequestKeepsItsOwnTimeOutsOverAKeptConnection) {
    // The second request of a session waits as long as its own options say, whatever the first
    // one's said: the server pauses in the middle of the second answer (long enough for the
    // libcurl back end's stall clock, which ticks about once a second).
    using Reply = KeepAliveServer::Reply;
    const std::string body = pattern_bytes(200000, 9);
    KeepAliveServer server([&](const std::string& target, int, int) {
        if (target != "/slow") return Reply{ok_answer("quick")};
        Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body.substr(0, 1000)};
        reply.pause_before_rest = 2500ms;
        reply.rest = body.substr(1000);
        return reply;
    });
    struct Case {
        const char* name;
        std::int32_t first_timeout_ms;
        std::int32_t second_timeout_ms;
        std::int32_t status;
        std::string error;
    };
    const Case cases[] = {
        {"a short wait after a long one", 10000, 300, 0, "the connection timed out"},
        {"a long wait after a short one", 300, 10000, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        Options first = quick_options(&session);
        first.transfer_timeout_ms = c.first_timeout_ms;
        EXPECT_EQ(do_get(server.url("/quick"), first).body, "quick");
        Options second = quick_options(&session);
        second.transfer_timeout_ms = c.second_timeout_ms;
        const Response slow = do_get(server.url("/slow"), second);
        EXPECT_EQ(slow.status, c.status);
        EXPECT_EQ(slow.error, c.error);
        if (c.status == 200) {
            EXPECT_TRUE(slow.body == body);
        }
        const auto log = server.log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 1].second, log[log.size() - 2].second)
            << "the kept connection carried the second request";
    }
}

// ---- Bodies of every size in a row -------------------------------------------------------------

TEST(HttpSession, BodiesOfEverySizeInARowArriveWholeInBlocksOfAtMost64KiB) {
    // Large bodies pass several buffers' worth of bytes while the next bytes arrive; small and
    // empty ones come between them over the same connection. Each body has its own bytes, so one
    // that shows a part of another (or of itself twice) does not compare equal.
    struct Case {
        std::string target;
        std::string body;
        bool to_file;
    };
    const std::vector<Case> cases = {
        {"/large1", pattern_bytes(5 * 1024 * 1024 + 17, 1), false},
        {"/small", pattern_bytes(3, 2), false},
        {"/large2", pattern_bytes(3 * 1024 * 1024 + 4099, 3), true},
        {"/empty", "", true},
        {"/block", pattern_bytes(64 * 1024, 4), false},
        {"/large3", pattern_bytes(2 * 1024 * 1024 + 1, 5), false},
    };
    KeepAliveServer server([&](const std::string& target, int, int) {
        for (const Case& c : cases) {
            if (c.target == target) return KeepAliveServer::Reply{ok_answer(c.body)};
        }
        return KeepAliveServer::Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    });
    test::TempDir dir;
    Session session;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.target);
            std::uint64_t previous = 0;
            bool blocks_fit = true;
            Options options = quick_options(&session);
            options.progress = [&](std::uint64_t done, std::uint64_t total) {
                blocks_fit = blocks_fit && done > previous && done - previous <= 64 * 1024 &&
                             total == c.body.size();
                previous = done;
                return true;
            };
            const std::string url = server.url(c.target);
            const Response response =
                c.to_file ? do_get_to_file(url, dir / "f", options) : do_get(url, options);
            EXPECT_EQ(response.status, 200) << response.error;
            EXPECT_TRUE((c.to_file ? read_text(dir / "f") : response.body) == c.body);
            EXPECT_TRUE(blocks_fit) << "every block is new, at most 64 KiB, with the right total";
            EXPECT_EQ(previous, c.body.size());
        }
    }
    // Wine's WinHTTP leaves the connection out of its pool after an empty body.
    if (!test::wine_winhttp()) {
        EXPECT_EQ(server.connections(), 1);
    }
}

// ---- Stale answers -----------------------------------------------------------------------------

TEST(HttpSession, RequestAfterAnAbandonedAnswerNeverReadsWhatWasLeftOfIt) {
    // Each first request ends without its whole answer being read; the server goes on to send
    // that answer in full and keeps the connection for more. Reusing the connection would hand
    // the rest of the old answer to the next request.
    using Reply = KeepAliveServer::Reply;
    const std::string big = pattern_bytes(300000);
    const std::string half = big.substr(0, big.size() / 2);
    struct Case {
        const char* name;
        std::string first_target;
        std::function<Options(Session*)> options;
        std::int32_t status;
        std::string error;
    };
    const Case cases[] = {
        {"larger than allowed", "/big",
         [](Session* s) {
             Options o = quick_options(s);
             o.max_bytes = 1000;
             return o;
         },
         0, kTooLarge},
        {"error page larger than allowed", "/missing",
         [](Session* s) {
             Options o = quick_options(s);
             o.max_bytes = 1000;
             return o;
         },
         404, ""},
        {"cancelled by progress", "/big",
         [](Session* s) {
             Options o = quick_options(s);
             o.progress = [](std::uint64_t, std::uint64_t) { return false; };
             return o;
         },
         0, "cancelled"},
        {"timed out in the middle", "/stall",
         [](Session* s) {
             Options o = quick_options(s);
             o.transfer_timeout_ms = 300;
             return o;
         },
         0, "the connection timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepAliveServer server([&](const std::string& target, int, int) {
            if (target == "/big") return Reply{ok_answer(big)};
            if (target == "/missing") {
                return Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: " +
                             std::to_string(big.size()) + "\r\n\r\n" + big};
            }
            if (target == "/stall") {
                Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                            "\r\n\r\n" + half};
                reply.pause_before_rest = 2500ms;  // the client's stall clock ticks each second
                reply.rest = big.substr(half.size());
                return reply;
            }
            return Reply{ok_answer("fresh")};
        });
        Session session;
        const Response first = do_get(server.url(c.first_target), c.options(&session));
        EXPECT_EQ(first.status, c.status);
        EXPECT_EQ(first.error, c.error);

        const Response next = do_get(server.url("/fresh"), quick_options(&session));
        EXPECT_EQ(next.status, 200) << next.error;
        EXPECT_EQ(next.body, "fresh");
        const auto log = server.log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].second, 2) << "the connection of the abandoned answer was used again";
    }
}

TEST(HttpSession, BytesNobodyAskedForAreNeverTakenForTheNextAnswer) {
    // After its answer the server sends a second, unasked one (as some servers send "408" before
    // closing an idle connection): sent with the answer, or a moment later.
    using Reply = KeepAliveServer::Reply;
    const std::string stale = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 5\r\n\r\nstale";
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "a moment later" : "with the answer");
        // Wine's WinHTTP sends the next request over a connection with such bytes waiting.
        if (later && test::wine_winhttp()) continue;
        KeepAliveServer server([&](const std::string& target, int, int request) {
            Reply reply{ok_answer("answer for " + target)};
            if (request == 1) {
                if (later) {
                    reply.pause_before_rest = 50ms;
                    reply.rest = stale;
                } else {
                    reply.bytes += stale;
                }
            }
            return reply;
        });
        Session session;
        EXPECT_EQ(do_get(server.url("/a"), quick_options(&session)).body, "answer for /a");
        std::this_thread::sleep_for(200ms);  // the late bytes are there before the next request
        const Response next = do_get(server.url("/b"), quick_options(&session));
        EXPECT_EQ(next.status, 200) << next.error;
        EXPECT_EQ(next.body, "answer for /b");
    }
}

// ---- The same texts with a session --------------------------------------------------------------

TEST(HttpSession, FailuresKeepTheirTextsAndTheSessionStaysUsable) {
    // One session through a row of failures; after each, a good request must still work.
    test::FaultServer good;
    good.on("/ok", test::FaultServer::answer(200, "fine"));
    good.start();
    RawServer reset_at_once([](RawServer::Connection& connection) {
        connection.read_request();
        connection.reset();
    });
    RawServer garbage([](RawServer::Connection& connection) {
        connection.read_request();
        connection.send("garbage without any structure\r\n\r\n");
    });
    RawServer short_body([](RawServer::Connection& connection) {
        connection.read_request();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'p'));
    });
    struct Case {
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"not a url", "invalid URL"},
        {"ftp://127.0.0.1/x", "unsupported URL scheme"},
        {"http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/x",
         "could not connect to the server"},
        {reset_at_once.url("/x"), "the connection was reset"},
        {garbage.url("/x"), test::winhttp_client() ? "network error 12152" : "network error 8"},
        {short_body.url("/x"), "the download was cut short"},
    };
    Session session;
    for (const Case& c : cases) {
        const Response failed = do_get(c.url, quick_options(&session));
        EXPECT_EQ(failed.status, 0) << c.url;
        EXPECT_EQ(failed.error, c.error) << c.url;
        const Response fine = do_get(good.url("/ok"), quick_options(&session));
        EXPECT_EQ(fine.status, 200) << "after " << c.url;
        EXPECT_EQ(fine.body, "fine");
    }
}

}  // namespace
}  // namespace emw::http
