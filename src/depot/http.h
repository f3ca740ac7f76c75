// The HTTP client: one synchronous GET per call, into memory or into a file.
//
// Calls never throw for network failures and never retry; the outcome is always a Response.
// A call without a Session shares nothing with any other call; calls with different Sessions
// share nothing either, so any number may run at once on different threads. The back end
// (libcurl on Linux, WinHTTP on Windows) is chosen by the build.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace emw::http {

// The connections of one client that fetches many things in a row (one download worker, one
// check): kept open between its requests (HTTP keep-alive), with its TLS sessions kept for
// resumption when a connection has to be opened again. Requests made with a Session behave
// exactly like requests without one (texts, time-outs, redirects, limits, cancel); they only
// save the connection and handshake round trips.
//
// A Session belongs to its owner and is used by one thread at a time; there is no pool behind
// it and nothing it holds is seen by another Session. A request that does not end with a whole
// answer (status 0 for any reason, or a body cut off at the size limit) closes the Session's
// connections and forgets its TLS sessions, so a connection that failed is never used again.
class Session {
public:
    // What a back end keeps between requests; each back end derives its own. Created on the
    // first request, so a Session that is never used costs nothing.
    class State {
    public:
        virtual ~State() = default;
    };

    Session() = default;
    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Closes every connection and forgets the TLS sessions; the next request starts afresh.
    void close() { state_.reset(); }

    // For back ends: the state kept between requests (null before the first request and after
    // close()), and the state to keep from now on.
    State* state() const { return state_.get(); }
    void keep(std::unique_ptr<State> state) { state_ = std::move(state); }

private:
    std::unique_ptr<State> state_;
};

struct Options {
    std::int32_t connect_timeout_ms = 15000;   // name resolution and connect
    std::int32_t transfer_timeout_ms = 30000;  // sending, and each wait for more of the answer
    // Called after every block with (bytes received so far, content length); false cancels.
    std::function<bool(std::uint64_t, std::uint64_t)> progress;
    const std::atomic<bool>* cancel = nullptr;  // checked before every block
    std::uint64_t resume_offset = 0;            // above 0: "Range: bytes=<offset>-"
    // Above 0: a 2xx body that grows past this many bytes in this request is abandoned with
    // status 0 and error kTooLarge (a server is not trusted to stop). Other answers keep their
    // status; only their body is cut at the limit.
    std::uint64_t max_bytes = 0;
    // Null: the request opens its own connection and closes it before returning. Otherwise the
    // request goes over the Session's connection when it has one open to the same server.
    Session* session = nullptr;
};

struct Response {
    std::int32_t status = 0;  // 0 when no usable answer was obtained or the transfer was abandoned
    std::string error;        // why status is 0
    std::string body;         // in-memory requests only
    std::uint64_t content_length = 0;
    bool cancelled = false;
    bool too_large = false;   // max_bytes was passed
};

inline constexpr const char* kTooLarge = "the answer is larger than expected";

// "EMWUpdate/<version>".
std::string user_agent();

namespace detail {

Response do_get(const std::string& url, const Options& options);

// 2xx: the body goes to destination (appended for 206 with a resume offset, else truncated);
// any other status leaves the file untouched and unopened.
Response do_get_to_file(const std::string& url, const std::filesystem::path& destination,
                        const Options& options);

}  // namespace detail
}  // namespace emw::http
