// The HTTP client against real servers on 127.0.0.1: an in-process server that injects faults,
// a raw socket server for answers no real server gives, and nginx for TLS and real ranges.
#include "depot/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "depot/build_info.h"
#include "support/fault_server.h"
#include "support/http_backend.h"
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
using test::FaultServer;
using test::pattern_bytes;
using test::RawServer;
using test::read_text;
using test::write_text;

// Five seconds is far more than a local answer needs, so a limit that runs out points to a hang.
// transfer_timeout_ms bounds the silence between bytes rather than the whole transfer, so it suits
// large bodies too. Tests that need another limit change the copy they get.
Options quick_options() {
    Options options;
    options.connect_timeout_ms = 5000;
    options.transfer_timeout_ms = 5000;
    return options;
}

// A raw answer: the status line and headers as given, then body.
std::string raw_answer(const std::string& status_and_headers, const std::string& body) {
    // The caller leaves off the last line break: the first CRLF ends the last header, the second
    // makes the empty line. No length is worked out from body, so a test can declare 1000 bytes
    // and send 400.
    return status_and_headers + "\r\n\r\n" + body;
}

// ---- Requests and answers ----------------------------------------------------------------------

TEST(HttpRequest, SendsPathQueryAgentAndNoRangeByDefault) {
    FaultServer server;
    server.on("/", FaultServer::answer(200, "root")).on("/a/b", FaultServer::answer(200, "ab"));
    server.start();
    // Without its final slash the base is a URL with no path at all. The first case asks for
    // exactly that, and the client has to send "/" for it by itself.
    const std::string base = server.base_url().substr(0, server.base_url().size() - 1);

    struct Case {
        std::string suffix;
        std::string target;
        std::string body;
    };
    // The handler is registered as "/a/b", while the recorded target keeps its query. Comparing
    // targets therefore shows that "?x=1&y=two" went over the wire unchanged.
    const Case cases[] = {{"", "/", "root"}, {"/a/b?x=1&y=two", "/a/b?x=1&y=two", "ab"}};
    for (const Case& c : cases) {
        const Response response = do_get(base + c.suffix, quick_options());
        EXPECT_EQ(response.status, 200) << c.suffix;
        EXPECT_EQ(response.error, "") << c.suffix;
        EXPECT_EQ(response.body, c.body) << c.suffix;
        EXPECT_EQ(response.content_length, c.body.size()) << c.suffix;
    }
    const auto requests = server.requests();
    // Fatal on purpose: the loop below runs over the requests but also indexes cases, which has
    // two entries. A third request would read past the array.
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, cases[i].target);
        EXPECT_EQ(requests[i].header("User-Agent"), "EMWUpdate/" + std::string(kProgramVersion));
        EXPECT_EQ(requests[i].header("Range"), "");
    }
    EXPECT_EQ(user_agent(), "EMWUpdate/" + std::string(kProgramVersion));
}

TEST(HttpRequest, NonSuccessStatusIsAnAnswerNotAnError) {
    FaultServer server;
    server.on("/missing", FaultServer::answer(404, "<html>gone</html>"))
        .on("/broken", FaultServer::answer(500, "oops"));
    server.start();
    test::TempDir dir;

    const Response missing = do_get(server.url("/missing"), quick_options());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, "");
    EXPECT_EQ(missing.body, "<html>gone</html>");

    // The folder "sub" does not exist yet, so its absence afterwards shows that folders are made
    // only for an answer that will be written. The error page is not handed back in memory either:
    // the body of a file request stays empty.
    const Response to_file =
        do_get_to_file(server.url("/broken"), dir / "sub" / "f", quick_options());
    EXPECT_EQ(to_file.status, 500);
    EXPECT_EQ(to_file.error, "");
    EXPECT_EQ(to_file.body, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "sub")) << "a failed answer must not create folders";
}

TEST(HttpToFile, SuccessCreatesFoldersAndReplacesOldContent) {
    const std::string body = pattern_bytes(300 * 1024);
    FaultServer server;
    server.on("/big", FaultServer::answer(200, body)).on("/empty", FaultServer::answer(200, ""));
    server.start();
    test::TempDir dir;
    const auto target = dir / "a" / "b" / "object";
    // The old file has 500 KiB and the new body 300 KiB. Writing over it without truncating would
    // leave 200 KiB of 'x' behind the new bytes.
    write_text(dir / "old", std::string(500 * 1024, 'x'));

    const Response response = do_get_to_file(server.url("/big"), target, quick_options());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body, "") << "file requests keep no body in memory";
    EXPECT_EQ(read_text(target), body);

    EXPECT_EQ(do_get_to_file(server.url("/big"), dir / "old", quick_options()).status, 200);
    EXPECT_EQ(read_text(dir / "old"), body) << "a longer old file must be truncated";

    // An empty body brings no block of data, so opening the file when the first block arrives is
    // not enough. The client must also open and truncate it when a successful answer ends without
    // any bytes.
    EXPECT_EQ(do_get_to_file(server.url("/empty"), dir / "old", quick_options()).status, 200);
    EXPECT_TRUE(std::filesystem::exists(dir / "old"));
    EXPECT_EQ(std::filesystem::file_size(dir / "old"), 0u)
        << "an empty answer still rewrites the file";
}

TEST(HttpToFile, FailedAnswerLeavesTheFileAlone) {
    FaultServer server;
    server.on("/missing", FaultServer::answer(404, "<html><body>Not Found</body></html>"));
    server.start();
    test::TempDir dir;

    const Response fresh = do_get_to_file(server.url("/missing"), dir / "new", quick_options());
    EXPECT_EQ(fresh.status, 404);
    EXPECT_EQ(fresh.error, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    write_text(dir / "kept", "partial download");
    // No resume offset is set, so a successful answer would have replaced this file. The 404 has
    // to be recognised before the file is opened for writing, or a partial download would be lost
    // to an error page.
    const Response kept = do_get_to_file(server.url("/missing"), dir / "kept", quick_options());
    EXPECT_EQ(kept.status, 404);
    EXPECT_EQ(read_text(dir / "kept"), "partial download");
}

TEST(HttpToFile, ResumeFollowsTheServersAnswer) {
    const std::string body = pattern_bytes(5000);
    const std::string head = body.substr(0, 1000);
    struct Case {
        const char* name;
        FaultServer::Handler handler;
        std::int32_t status;
        std::string file_after;
    };
    // The file starts with 1000 of the 5000 bytes. A 206 brings the other 4000, which are
    // appended. A 200 brings all 5000, and appending those would give 6000 bytes with the head
    // twice, so the file is rewritten. A 416 brings nothing usable and the 1000 bytes stay.
    const Case cases[] = {
        {"206 appends", FaultServer::ranged(body), 206, body},
        {"200 ignores the range and rewrites", FaultServer::answer(200, body), 200, body},
        {"416 leaves the file", FaultServer::answer(416, "bad range"), 416, head},
    };
    for (const Case& c : cases) {
        FaultServer server;
        server.on("/object", c.handler);
        server.start();
        test::TempDir dir;
        write_text(dir / "part", head);
        Options options = quick_options();
        options.resume_offset = 1000;

        const Response response = do_get_to_file(server.url("/object"), dir / "part", options);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.error, "") << c.name;
        EXPECT_TRUE(read_text(dir / "part") == c.file_after) << c.name;
        // One request per case: the client takes the first answer as it is and does not ask again
        // without a range after a 416. The check also guards the index below.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].header("Range"), "bytes=1000-") << c.name;
    }
}

TEST(HttpToFile, UnwritableDestinationIsReported) {
    FaultServer server;
    server.on("/data", FaultServer::answer(200, "some bytes"))
        .on("/empty", FaultServer::answer(200, ""));
    server.start();
    test::TempDir dir;
    write_text(dir / "plain_file", "x");
    const auto blocked = dir / "plain_file" / "object";  // its parent is a file

    // The server answers 200, but the local failure wins: status becomes 0 and the error names the
    // path, so a caller cannot take the download for done.
    const Response with_body = do_get_to_file(server.url("/data"), blocked, quick_options());
    EXPECT_EQ(with_body.status, 0);
    EXPECT_EQ(with_body.error,
              "Cannot write " + blocked.string() + ": a file is in the way of a folder");

    // With no bytes to write, the failure can only show when the file is opened. It must still be
    // reported, or an empty object would count as stored though no file exists.
    const Response empty = do_get_to_file(server.url("/empty"), blocked, quick_options());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.error,
              "Cannot write " + blocked.string() + ": a file is in the way of a folder");
}

// ---- Bodies that end early ----------------------------------------------------------------------

TEST(HttpBody, EndingBeforeContentLengthIsCutShortOnlyForSuccess) {
    struct Case {
        const char* name;
        std::string answer;
        std::int32_t status;
        std::string error;
        std::string body;
    };
    const std::string part(400, 'p');
    // Each answer carries 400 bytes. With 1000 promised, a 200 lacks 600 and fails. Without a
    // declared length the close itself marks the end, so 400 bytes are a whole body. A 404 keeps
    // its status even when its page is incomplete, because the status is what the caller acts on.
    const Case cases[] = {
        {"200 short of its length", raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 1000", part), 0,
         "the download was cut short", ""},
        {"200 without a length", raw_answer("HTTP/1.1 200 OK\r\nConnection: close", part), 200, "",
         part},
        {"404 short of its length",
         raw_answer("HTTP/1.1 404 Not Found\r\nContent-Length: 1000", part), 404, "", part},
    };
    for (const Case& c : cases) {
        // Returning from the handler closes the connection, and that close is what ends the body
        // early. The handler runs anew for each connection, so the same server also serves the
        // file request below.
        RawServer server([&](RawServer::Connection& connection) {
            connection.read_request();
            connection.send(c.answer);
        });
        const Response response = do_get(server.url("/x"), quick_options());
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.error, c.error) << c.name;
        // For a failed case only status and error are checked; what the body holds then is not
        // fixed by this test.
        if (c.status != 0) {
            EXPECT_EQ(response.body, c.body) << c.name;
        }

        test::TempDir dir;
        const Response to_file = do_get_to_file(server.url("/x"), dir / "f", quick_options());
        EXPECT_EQ(to_file.status, c.status) << c.name;
        EXPECT_EQ(to_file.error, c.error) << c.name;
    }
}

TEST(HttpBody, CutShortFileKeepsWhatArrivedForALaterResume) {
    const std::string body = pattern_bytes(3000);
    RawServer server([&](RawServer::Connection& connection) {
        connection.read_request();
        connection.send(
            raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 3000", body.substr(0, 1200)));
    });
    test::TempDir dir;
    const Response response = do_get_to_file(server.url("/x"), dir / "f", quick_options());
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, "the download was cut short");
    // The call failed, yet the file holds exactly the first 1200 bytes. A later request with a
    // resume offset of 1200 can continue there without a gap or an overlap.
    EXPECT_EQ(read_text(dir / "f"), body.substr(0, 1200));
}

// ---- Failures of the connection -----------------------------------------------------------------

TEST(HttpFailure, ConnectionProblemsGiveFixedTexts) {
    // The request is read first, so the reset hits an established connection with a request under
    // way. That keeps this case apart from the refused connection, which has a text of its own.
    RawServer reset_at_once([](RawServer::Connection& connection) {
        connection.read_request();
        connection.reset();
    });
    RawServer reset_in_body([](RawServer::Connection& connection) {
        connection.read_request();
        connection.send(
            raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 100000", std::string(5000, 'b')));
        // A reset can discard bytes the other side has not read yet. The pause gives the client
        // time to take the headers and the 5000 bytes, so that the failure falls inside the body
        // and not before the answer.
        connection.pause(100ms);
        connection.reset();
    });
    const int refused_port = test::unused_local_port();

    struct Case {
        std::string url;
        std::string error;
    };
    // The refused case uses a port nobody listens on. Names under ".invalid" are reserved and do
    // not resolve, so the lookup fails with or without a network. Both resets share one text,
    // whether they come before or after the headers.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(refused_port) + "/x",
         "could not connect to the server"},
        {"http://nonexistent.invalid/x", "the server name could not be resolved (offline?)"},
        {reset_at_once.url("/x"), "the connection was reset"},
        {reset_in_body.url("/x"), "the connection was reset"},
    };
    for (const Case& c : cases) {
        Options options = quick_options();
        // A name lookup may take longer than a local connection. Running into the limit would give
        // the time-out text instead of the one for an unresolved name.
        options.connect_timeout_ms = 10000;
        const Response response = do_get(c.url, options);
        EXPECT_EQ(response.status, 0) << c.url;
        EXPECT_EQ(response.error, c.error) << c.url;
    }
}

TEST(HttpFailure, BadUrlsAreRefusedBeforeAnyConnection) {
    struct Case {
        std::string url;
        std::string error;
    };
    // The first group cannot be read as a URL: no scheme, no host, a space in the host, a port
    // above 65535, or a line break that would otherwise add a header line to the request. The
    // second group is well formed but names a scheme other than http and https, and gets the other
    // text.
    const Case cases[] = {
        {"", "invalid URL"},
        {"not a url", "invalid URL"},
        {"127.0.0.1/x", "invalid URL"},
        {"http://", "invalid URL"},
        {"http://exa mple.org/", "invalid URL"},
        {"http://127.0.0.1:99999/", "invalid URL"},
        {"http://127.0.0.1/a\r\nX-Injected: 1", "invalid URL"},
        {"ftp://127.0.0.1/x", "unsupported URL scheme"},
        {"file:///etc/hostname", "unsupported URL scheme"},
        {"gopher://127.0.0.1/", "unsupported URL scheme"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const Response response = do_get(c.url, quick_options());
        EXPECT_EQ(response.status, 0) << c.url;
        EXPECT_EQ(response.error, c.error) << c.url;
        // The file variant must refuse the URL before it touches the destination, so no empty file
        // is left behind.
        const Response to_file = do_get_to_file(c.url, dir / "f", quick_options());
        EXPECT_EQ(to_file.error, c.error) << c.url;
        EXPECT_FALSE(std::filesystem::exists(dir / "f")) << c.url;
    }
}

TEST(HttpFailure, GarbageAnswersFailWithoutCrashOrHang) {
    // The codes are each back end's own: libcurl's 8 is "weird server reply", WinHTTP's 12152
    // "invalid server response". An empty expectation takes any error text.
    struct Case {
        std::string answer;
        std::string curl_error;
        std::string winhttp_error;
    };
    // The binary answer is built with an explicit length of 11 because it contains zero bytes: as
    // a plain C string it would end after the first four. The other cases break one rule at a
    // time, such as a status that is no number or a negative length.
    const Case cases[] = {
        {"garbage without any structure\r\n\r\n", "network error 8", "network error 12152"},
        {"HTTP/1.1 abc Nonsense\r\n\r\nbody", "network error 8", "network error 12152"},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nxx", "network error 8",
         "network error 12152"},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "network error 8",
         "network error 12152"},
        // libcurl reports a broken chunked body as a failed receive; what WinHTTP reports
        // differs between systems.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnot a chunk\r\n",
         "the connection was reset", ""},
    };
    for (const Case& c : cases) {
        RawServer server([&](RawServer::Connection& connection) {
            connection.read_request();
            connection.send(c.answer);
        });
        const Response response = do_get(server.url("/x"), quick_options());
        const std::string& expected = test::winhttp_client() ? c.winhttp_error : c.curl_error;
        EXPECT_EQ(response.status, 0) << c.answer;
        if (expected.empty()) {
            EXPECT_FALSE(response.error.empty()) << c.answer;
        } else {
            EXPECT_EQ(response.error, expected) << c.answer;
        }
    }
}

// ---- Time-outs, cancelling and progress
// ----------------------------------------------------------

TEST(HttpTimeout, SilenceLongerThanTheTransferTimeoutFails) {
    const std::string body = pattern_bytes(200 * 1024);
    FaultServer server;
    // The silence falls at three points: before any answer, after 100 of 200 KiB of the body, and
    // below in the middle of a header line. The clock has to run in all three phases, and 20 s is
    // far beyond the 300 ms allowed.
    server.on("/before", server.stall_before_answer(20s, body))
        .on("/within", server.stall_in_body(body, 100 * 1024, 20s));
    server.start();
    RawServer headers_then_silence([](RawServer::Connection& connection) {
        connection.read_request();
        connection.send("HTTP/1.1 200 OK\r\nContent-Le");
        connection.pause(20s);
    });
    test::TempDir dir;
    for (const std::string& url :
         {server.url("/before"), server.url("/within"), headers_then_silence.url("/x")}) {
        Options options = quick_options();
        options.transfer_timeout_ms = 300;
        const Response response = do_get_to_file(url, dir / "f", options);
        EXPECT_EQ(response.status, 0) << url;
        EXPECT_EQ(response.error, "the connection timed out") << url;
        // A time-out and a cancel both give status 0, so this flag is how a caller tells a slow
        // server from a user who stopped the download.
        EXPECT_FALSE(response.cancelled);
    }
}

TEST(HttpTimeout, SlowButSteadyTransferIsNotTimedOut) {
    // Every piece comes well within the time-out although the whole takes longer than it.
    const std::string body = pattern_bytes(2000);
    FaultServer server;
    // 2000 bytes in pieces of 200 make ten pieces, about 1.5 s in all at 150 ms apart. That is
    // over the 1000 ms limit, while each gap is well under it, so a limit on the total time would
    // fail here.
    server.on("/slow", server.trickle(body, 200, 150ms));
    server.start();
    Options options = quick_options();
    options.transfer_timeout_ms = 1000;
    const Response response = do_get(server.url("/slow"), options);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, "");
    EXPECT_TRUE(response.body == body);
}

TEST(HttpCancel, ProgressReportsBlocksAndCanCancel) {
    // The 17 extra bytes make the size no multiple of 64 KiB, so the last block is a short one. At
    // least 17 calls are needed: 16 full blocks and the rest.
    const std::string body = pattern_bytes(1024 * 1024 + 17);
    FaultServer server;
    server.on("/big", FaultServer::answer(200, body));
    server.start();

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    Options options = quick_options();
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        return true;
    };
    const Response whole = do_get(server.url("/big"), options);
    ASSERT_EQ(whole.status, 200);
    ASSERT_FALSE(calls.empty());
    std::uint64_t previous = 0;
    for (const auto& [done, total] : calls) {
        EXPECT_EQ(total, body.size());
        // Strictly greater: a call without new bytes, or one that reports the same position twice,
        // fails here. The running difference gives the size of each block.
        EXPECT_GT(done, previous);
        EXPECT_LE(done - previous, 64u * 1024) << "blocks are at most 64 KiB";
        previous = done;
    }
    EXPECT_EQ(previous, body.size());

    test::TempDir dir;
    int seen = 0;
    // Returns true for the first two blocks and false for the third. At up to 64 KiB each, at most
    // 192 KiB have been reported by then, far from the whole body of just over 1 MiB.
    options.progress = [&](std::uint64_t, std::uint64_t) { return ++seen < 3; };
    const Response cancelled = do_get_to_file(server.url("/big"), dir / "f", options);
    EXPECT_EQ(cancelled.status, 0);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.error, "cancelled");
    EXPECT_EQ(seen, 3) << "no block after the callback said stop";
    EXPECT_LT(std::filesystem::file_size(dir / "f"), body.size());
}

TEST(HttpCancel, FlagSetBeforeTheCallStopsBeforeAnyBodyByte) {
    FaultServer server;
    server.on("/data", FaultServer::answer(200, pattern_bytes(100000)));
    server.start();
    test::TempDir dir;
    std::atomic<bool> cancel{true};
    Options options = quick_options();
    // Options holds a pointer, not a copy, so the flag must outlive the call. The client does not
    // clear it: the second request below is stopped by the same setting.
    options.cancel = &cancel;
    bool progressed = false;
    // The assignment also returns true, so the callback itself never asks to stop. Any cancel seen
    // here comes from the flag.
    options.progress = [&](std::uint64_t, std::uint64_t) { return progressed = true; };

    const Response in_memory = do_get(server.url("/data"), options);
    EXPECT_EQ(in_memory.status, 0);
    EXPECT_TRUE(in_memory.cancelled);
    EXPECT_EQ(in_memory.error, "cancelled");
    EXPECT_EQ(in_memory.body, "");

    // Without a resume offset a 200 would truncate this file. That "kept" survives shows the flag
    // is looked at before the file is opened for writing.
    write_text(dir / "f", "kept");
    const Response to_file = do_get_to_file(server.url("/data"), dir / "f", options);
    EXPECT_TRUE(to_file.cancelled);
    EXPECT_EQ(to_file.error, "cancelled");
    EXPECT_EQ(read_text(dir / "f"), "kept");
    EXPECT_FALSE(progressed);
}

TEST(HttpCancel, FlagSetDuringAStallStopsTheTransfer) {
    const std::string body = pattern_bytes(300 * 1024);
    FaultServer server;
    server.on("/stall", server.stall_in_body(body, 100 * 1024, 60s));
    server.start();
    std::atomic<bool> cancel{false};
    std::atomic<bool> stalled{false};
    Options options = quick_options();
    // Twice the 60 s stall, so the transfer limit cannot be what ends the request; only the flag
    // can.
    options.transfer_timeout_ms = 120000;
    options.cancel = &cancel;
    options.progress = [&](std::uint64_t done, std::uint64_t) {
        // The server goes quiet after 100 KiB, so reaching that count tells the other thread that
        // no more progress calls will come for now. A cancel noticed only in the callback would
        // therefore go unseen until the stall is over.
        if (done >= 100 * 1024) stalled = true;
        return true;
    };
    // Set from another thread, as the interface does, once the server went quiet.
    std::thread canceller([&] {
        while (!stalled) std::this_thread::sleep_for(1ms);
        // Gives the client time to leave the callback and settle into waiting for bytes, the state
        // in which the flag must still be noticed.
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    const Response response = do_get(server.url("/stall"), options);
    stalled = true;  // lets the canceller end even when the transfer failed early
    // The thread uses both flags by reference, so it has to end before they go out of scope.
    // Destroying a thread that was not joined would also end the whole program.
    canceller.join();
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.cancelled);
    EXPECT_EQ(response.error, "cancelled");
    // The bytes that arrived before the cancel stay in the response: exactly the 100 KiB sent
    // before the stall.
    EXPECT_EQ(response.body.size(), 100u * 1024);
}

TEST(HttpLimit, BodiesPastMaxBytesAreAbandoned) {
    const std::string body = pattern_bytes(100 * 1024);
    FaultServer server;
    server.on("/declared", FaultServer::answer(200, body));
    server.start();
    // This server sends no length and just closes at the end. The client cannot refuse such a body
    // in advance and has to count the bytes as they come.
    RawServer undeclared([&](RawServer::Connection& connection) {
        connection.read_request();
        connection.send(raw_answer("HTTP/1.1 200 OK\r\nConnection: close", body));
    });
    test::TempDir dir;

    for (const std::string& url : {server.url("/declared"), undeclared.url("/x")}) {
        Options options = quick_options();
        // One byte less than the body: 102399 allowed, 102400 sent. The declared body can be
        // refused from its header, the undeclared one when the count passes the limit.
        options.max_bytes = body.size() - 1;
        const Response in_memory = do_get(url, options);
        EXPECT_EQ(in_memory.status, 0) << url;
        EXPECT_TRUE(in_memory.too_large) << url;
        EXPECT_EQ(in_memory.error, kTooLarge) << url;
        EXPECT_LT(in_memory.body.size(), body.size()) << url;

        const Response to_file = do_get_to_file(url, dir / "f", options);
        EXPECT_TRUE(to_file.too_large) << url;
        EXPECT_EQ(to_file.error, kTooLarge) << url;

        // The limit is inclusive: a body of exactly max_bytes is accepted whole. Together with the
        // run above this pins the boundary to a single byte.
        options.max_bytes = body.size();
        const Response exact = do_get(url, options);
        EXPECT_EQ(exact.status, 200) << url;
        EXPECT_TRUE(exact.body == body) << url;
    }
    // An error page past the limit is cut off, but its status still counts.
    FaultServer pages;
    pages.on("/gone", FaultServer::answer(404, std::string(5000, 'h')));
    pages.start();
    Options small = quick_options();
    small.max_bytes = 1000;
    const Response gone = do_get(pages.url("/gone"), small);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.error, "");
    // Unlike a 200 past the limit, the cut page sets neither the flag nor an error. The caller
    // sees an ordinary 404 with at most 1000 of its 5000 bytes.
    EXPECT_FALSE(gone.too_large);
    EXPECT_LE(gone.body.size(), 1000u);

    // A declared length above the limit is refused before the file is touched.
    Options options = quick_options();
    options.max_bytes = 10;
    EXPECT_TRUE(do_get_to_file(server.url("/declared"), dir / "untouched", options).too_large);
    EXPECT_FALSE(std::filesystem::exists(dir / "untouched"));
}

// ---- Redirects ---------------------------------------------------------------------------------

TEST(HttpRedirect, FollowsAFewButNeverToPlainHttpFromHttps) {
    FaultServer plain;
    plain.on("/target", FaultServer::answer(200, "arrived"))
        .on("/loop", FaultServer::redirect("/loop"))
        .on("/hop", FaultServer::redirect("/target", 301));
    plain.start();
    // The servers start in this order because each redirect carries the full URL, port included,
    // of a server already running. The secure one points to the plain one, so the way up needs a
    // third server that starts last.
    FaultServer secure(&test::shared_test_ca());
    secure.on("/down", FaultServer::redirect(plain.url("/target")))
        .on("/up", FaultServer::answer(200, "secure"));
    secure.start();
    FaultServer plain_to_secure;
    plain_to_secure.on("/go", FaultServer::redirect(secure.url("/up")));
    plain_to_secure.start();
    // Needed for the redirect tests to mean anything: without trust in the test authority, the
    // requests to the secure server would fail in the handshake and its redirect would not be
    // seen.
    test::TrustTestCa trust;
    test::TempDir dir;

    const Response hop = do_get_to_file(plain.url("/hop"), dir / "f", quick_options());
    EXPECT_EQ(hop.status, 200);
    EXPECT_EQ(read_text(dir / "f"), "arrived") << "the redirect's own body is not written";

    const Response loop = do_get(plain.url("/loop"), quick_options());
    EXPECT_EQ(loop.status, 0);
    EXPECT_FALSE(loop.error.empty());
    // The hop above made two requests, to "/hop" and "/target". The other six are the allowance
    // for the loop: its first request and up to five redirects.
    EXPECT_LE(plain.requests().size(), 2u + 6u) << "only a few redirects are followed";

    // Taken after the hop and the loop, which also asked this server. An unchanged count then
    // proves that the redirect was refused before a request went out in the clear, not merely
    // reported as an error afterwards.
    const std::size_t plain_before = plain.requests().size();
    const Response down = do_get(secure.url("/down"), quick_options());
    EXPECT_EQ(down.status, 0);
    EXPECT_EQ(down.error, "unsupported URL scheme");
    EXPECT_EQ(plain.requests().size(), plain_before) << "the plain server must not be asked";

    // The opposite direction is allowed: going from http to https loses no protection.
    const Response up = do_get(plain_to_secure.url("/go"), quick_options());
    EXPECT_EQ(up.status, 200);
    EXPECT_EQ(up.body, "secure");
}

// ---- TLS ---------------------------------------------------------------------------------------

TEST(HttpTls, TrustsOnlyTheNamedAuthorityAndChecksTheHostName) {
    test::TempDir root;
    write_text(root / "doc.json", "{\"a\":1}");
    test::NginxServer nginx(root.path());

    {
        // The trust lasts for this block only, so that the check further down starts without it.
        test::TrustTestCa trust;
        const Response trusted = do_get(nginx.https_url() + "doc.json", quick_options());
        EXPECT_EQ(trusted.status, 200);
        EXPECT_EQ(trusted.body, "{\"a\":1}");
    }
    // The skip ends the whole test, so the host name checks at the end do not run there either.
    if (test::wine_winhttp()) {
        GTEST_SKIP() << "wine's WinHTTP keeps the trust it first saw for the whole process";
    }
    {
        // The system's store does not know the test authority.
        test::ScopedEnv system_store("SSL_CERT_FILE", std::nullopt);
        const Response untrusted = do_get(nginx.https_url() + "doc.json", quick_options());
        EXPECT_EQ(untrusted.status, 0);
        EXPECT_EQ(untrusted.error, "the secure (TLS) connection failed");
    }

    // This certificate names "localhost" and nothing else, and its authority is trusted below.
    // Both requests reach the same server, so the failure by address can only come from the name
    // check.
    const test::TestCa other_name({"localhost"});
    FaultServer server(&other_name);
    server.on("/x", FaultServer::answer(200, "named"));
    server.start();
    test::TrustTestCa trust(other_name);
    const std::string port = std::to_string(server.port());
    const Response by_name = do_get("https://localhost:" + port + "/x", quick_options());
    EXPECT_EQ(by_name.status, 200);
    const Response by_address = do_get("https://127.0.0.1:" + port + "/x", quick_options());
    EXPECT_EQ(by_address.status, 0);
    EXPECT_EQ(by_address.error, "the secure (TLS) connection failed");
}

// ---- A real server -----------------------------------------------------------------------------

TEST(HttpNginx, LargeFileWithRealRangesOverHttpAndHttps) {
    test::TempDir root;
    const std::string body = pattern_bytes(12 * 1024 * 1024 + 333);
    write_text(root / "objects" / "big.bin", body);
    test::NginxServer nginx(root.path());
    test::TrustTestCa trust;
    test::TempDir dir;

    for (const std::string& base : {nginx.http_url(), nginx.https_url()}) {
        const std::string url = base + "objects/big.bin";
        const Response whole = do_get_to_file(url, dir / "whole", quick_options());
        EXPECT_EQ(whole.status, 200) << base << whole.error;
        EXPECT_EQ(whole.content_length, body.size());
        EXPECT_TRUE(read_text(dir / "whole") == body) << base;

        // The second round puts the head back over the complete file of the first. The odd offset,
        // 5 MiB plus 1, starts the range away from any block boundary, where an error of one byte
        // would shift everything after it.
        write_text(dir / "part", body.substr(0, 5 * 1024 * 1024 + 1));
        Options options = quick_options();
        options.resume_offset = 5 * 1024 * 1024 + 1;
        const Response resumed = do_get_to_file(url, dir / "part", options);
        EXPECT_EQ(resumed.status, 206) << base;
        // content_length describes what this answer carries, not the whole object: 12583245 -
        // 5242881 = 7340364 bytes. A caller that wants the full size has to add the offset.
        EXPECT_EQ(resumed.content_length, body.size() - options.resume_offset);
        EXPECT_TRUE(read_text(dir / "part") == body) << base;

        // Ten bytes past the end there is nothing to send. The file is complete by now, and the
        // refused range must neither cut it nor stretch it to the offset.
        options.resume_offset = body.size() + 10;
        const Response past_end = do_get_to_file(url, dir / "part", options);
        EXPECT_EQ(past_end.status, 416) << base;
        EXPECT_TRUE(read_text(dir / "part") == body) << base;
    }
}

TEST(HttpNginx, ManyTransfersAtOnceShareNothing) {
    test::TempDir root;
    constexpr int kFiles = 24;
    for (int i = 0; i < kFiles; ++i) {
        // Sizes run from 1000 bytes for f0 to 852000 for f23, and each file has its own seed.
        // Bytes that strayed from one transfer into another would not compare equal.
        write_text(root / ("f" + std::to_string(i)), pattern_bytes(1000 + 37000 * i, i + 1));
    }
    test::NginxServer nginx(root.path());
    test::TrustTestCa trust;
    test::TempDir dir;

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // shared by reference and stays alive until the join below.
        threads.emplace_back([&, t] {
            // Steps of eight give each thread its own files, for example 3, 11 and 19 for thread
            // 3, so no two threads write to the same path.
            for (int i = t; i < kFiles; i += 8) {
                const std::string name = "f" + std::to_string(i);
                // The step is even, so a thread keeps to one scheme: four threads use https while
                // the other four use http.
                const std::string base = i % 2 ? nginx.https_url() : nginx.http_url();
                const Response to_file = do_get_to_file(base + name, dir / name, quick_options());
                const Response in_memory = do_get(base + name, quick_options());
                const std::string expected = pattern_bytes(1000 + 37000 * i, i + 1);
                if (to_file.status != 200 || in_memory.status != 200 ||
                    in_memory.body != expected || read_text(dir / name) != expected) {
                    ++failures;
                }
            }
        });
    }
    // All threads must be done before the counter is read and before the server, the folders and
    // the trust they use are destroyed.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace emw::http
