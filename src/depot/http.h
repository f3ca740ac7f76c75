// The HTTP client: one synchronous GET per call, into memory or into a file.
//
// Calls never throw for network failures and never retry; the outcome is always a Response.
// Nothing is shared between calls, so any number may run at once on different threads. The back
// end (libcurl on Linux, WinHTTP on Windows) is chosen by the build.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace emw::http {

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
