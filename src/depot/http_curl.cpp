// The HTTP client on libcurl: one easy handle per call, or the easy handle of the caller's
// Session, which keeps its connections and TLS sessions between calls.
//
// A request runs curl_easy_perform on the calling thread. Three callbacks watch it:
//   - the header callback finds the end of the final answer's headers (interim 1xx answers and
//     redirects that curl follows are skipped), reads its status and Content-Length and hands the
//     status to the body sink before any body byte;
//   - the write callback receives the body in blocks of up to 64 KiB (curl's receive buffer, one
//     per handle), checks the cancel flag and the size limit, feeds the sink and reports progress;
//   - the progress callback, which curl calls at least about once a second even when nothing
//     arrives, checks the cancel flag and the transfer time-out (no byte for that long).
// Everything a callback learns goes into one Transfer record; the Response is built from it after
// the request, so the order of the error texts does not depend on which callback saw a problem.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "depot/file_util.h"
#include "depot/http.h"
#include "depot/http_sink.h"
#include "platform/real_folders.h"

namespace emw::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kBlockBytes = 64 * 1024;
constexpr long kMaxRedirects = 5;
// HTTP/1.1 even where the server offers HTTP/2: each connection carries one request at a time
// here, so HTTP/2 saves no round trip. Measured with bench/download.sh --http2 and this set to
// CURL_HTTP_VERSION_2TLS (2000 objects over https, 4 workers), HTTP/2 was slower with no delay
// (9.7 s against 6.6 s) and no faster at 50 ms one way (54.5 s against 54.2 s).
constexpr long kHttpVersion = CURL_HTTP_VERSION_1_1;

// ---- Error texts -------------------------------------------------------------------------------

std::string error_text(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return "the connection timed out";
        case CURLE_URL_MALFORMAT:
            return "invalid URL";
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "unsupported URL scheme";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the server name could not be resolved (offline?)";
        case CURLE_ABORTED_BY_CALLBACK:
            return "cancelled";
        case CURLE_COULDNT_CONNECT:
            return "could not connect to the server";
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return "the connection was reset";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return "the secure (TLS) connection failed";
        default:
            return "network error " + std::to_string(static_cast<int>(code));
    }
}


// ---- One transfer ------------------------------------------------------------------------------

struct Transfer {
    const Options& options;
    BodySink& sink;
    CURL* curl = nullptr;

    // Headers of the answer being read.
    bool block_has_location = false;
    std::uint64_t block_content_length = 0;

    bool status_seen = false;
    std::int32_t status = 0;
    std::uint64_t content_length = 0;
    std::uint64_t received = 0;

    bool cancelled = false;
    bool too_large = false;
    bool rest_dropped = false;  // an unwanted (non-2xx) body passed the limit: its status stands
    bool sink_failed = false;
    bool stalled = false;
    std::exception_ptr failure = nullptr;  // thrown by a caller's callback or by memory allocation

    bool connected = false;  // the request is being sent or answered: the stall clock runs
    Clock::time_point last_activity{};
};

bool cancel_requested(const Transfer& t) {
    return t.options.cancel != nullptr && t.options.cancel->load(std::memory_order_relaxed);
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// A Content-Length value: an unsigned decimal number; anything else counts as absent.
std::uint64_t parse_content_length(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                              value.back() == '\n')) {
        value.remove_suffix(1);
    }
    if (value.empty() || value.size() > 19) return 0;
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

bool is_2xx(std::int32_t status) {
    return status >= 200 && status <= 299;
}

// The final answer's headers are complete: record status and length and open the sink. Returns
// false when the declared length of a wanted body already passes the size limit.
bool begin_body(Transfer& t, std::int32_t status) {
    t.status_seen = true;
    t.status = status;
    t.content_length = t.block_content_length;
    if (is_2xx(status) && t.options.max_bytes > 0 && t.content_length > t.options.max_bytes) {
        t.too_large = true;
        return false;
    }
    t.sink.begin(status, t.content_length);
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    t.last_activity = Clock::now();
    try {
        if (starts_with_nocase(line, "http/")) {
            t.block_has_location = false;
            t.block_content_length = 0;
        } else if (starts_with_nocase(line, "location:")) {
            t.block_has_location = true;
        } else if (starts_with_nocase(line, "content-length:")) {
            t.block_content_length = parse_content_length(line.substr(15));
        } else if ((line == "\r\n" || line == "\n") && !t.status_seen) {
            long code = 0;
            curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
            const bool interim = code >= 100 && code <= 199;
            const bool followed = code >= 300 && code <= 399 && t.block_has_location;
            if (!interim && !followed && !begin_body(t, static_cast<std::int32_t>(code))) return 0;
        }
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_activity = Clock::now();
    try {
        if (!t.status_seen) {
            long code = 0;
            curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
            if (!begin_body(t, static_cast<std::int32_t>(code))) return 0;
        }
        if (cancel_requested(t)) {
            t.cancelled = true;
            return 0;
        }
        if (t.options.max_bytes > 0 && t.received + n > t.options.max_bytes) {
            // A wanted body that large is refused. An error page that large is cut off, but its
            // status still says what happened (a 404 stays a 404).
            (is_2xx(t.status) ? t.too_large : t.rest_dropped) = true;
            return 0;
        }
        if (!t.sink.write(data, n)) {
            t.sink_failed = true;
            return 0;
        }
        t.received += n;
        if (t.options.progress && !t.options.progress(t.received, t.content_length)) {
            t.cancelled = true;
            return 0;
        }
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return n;
}

int on_connected(void* user, char*, char*, int, int) {
    Transfer& t = *static_cast<Transfer*>(user);
    t.connected = true;
    t.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer& t = *static_cast<Transfer*>(user);
    if (cancel_requested(t)) {
        t.cancelled = true;
        return 1;
    }
    if (t.connected && t.options.transfer_timeout_ms > 0 &&
        Clock::now() - t.last_activity > std::chrono::milliseconds(t.options.transfer_timeout_ms)) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

// ---- Setup -------------------------------------------------------------------------------------

void init_curl_once() {
    // curl_global_init is not thread-safe in every libcurl; a function-local static is.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// CURLSH and CURL are the same type to the compiler, so the share has a deleter of its own.
struct CurlShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// What a Session keeps on this back end: an easy handle, whose connection cache keeps the open
// connection between requests (curl_easy_reset clears the options and keeps the connections),
// and a share of the Session's own that keeps the TLS sessions and resolved names, so that they
// outlive a connection that is dropped. One thread at a time uses them, so the share needs no
// locks; no other Session or handle ever sees them.
class CurlSessionState final : public Session::State {
public:
    CurlSessionState() : share_(curl_share_init()) {
        if (share_) {
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    }
    ~CurlSessionState() override { easy_.reset(); }  // before the share it uses

    // The handle for the next request, or null when libcurl cannot make one. A kept connection
    // that has something to read before anything was asked is dropped first: an answer nobody
    // asked for (or a server's farewell) must never be taken for the next request's answer.
    CURL* easy_for_next_request() {
        if (easy_ && kept_socket_ != CURL_SOCKET_BAD && has_unasked_bytes(kept_socket_)) {
            easy_.reset();
        }
        kept_socket_ = CURL_SOCKET_BAD;
        if (!easy_) easy_.reset(curl_easy_init());
        return easy_.get();
    }

    // After a request: remembers the connection libcurl keeps open (none after "Connection:
    // close").
    void remember_connection() {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
            socket = CURL_SOCKET_BAD;
        }
        kept_socket_ = socket;
    }

    CURLSH* share() const { return share_.get(); }

private:
    static bool has_unasked_bytes(curl_socket_t socket) {
        pollfd wait{socket, POLLIN, 0};
        return ::poll(&wait, 1, 0) != 0;
    }

    std::unique_ptr<CURLSH, CurlShareDeleter> share_;
    std::unique_ptr<CURL, CurlDeleter> easy_;
    curl_socket_t kept_socket_ = CURL_SOCKET_BAD;
};

// The Session's state, made on its first request (or after close()).
CurlSessionState& session_state(Session& session) {
    auto* kept = dynamic_cast<CurlSessionState*>(session.state());
    if (kept == nullptr) {
        auto fresh = std::make_unique<CurlSessionState>();
        kept = fresh.get();
        session.keep(std::move(fresh));
    }
    return *kept;
}

// Parses the URL the way the request will use it. Empty text on success, else the error text.
std::string parse_url(const std::string& url, CURLU* handle, bool& secure) {
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return "invalid URL";
    }
    char* scheme = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
        return "invalid URL";
    }
    const std::string name = ascii_lower(scheme);
    curl_free(scheme);
    if (name != "http" && name != "https") return "unsupported URL scheme";
    secure = name == "https";
    return {};
}

void set_options(CURL* curl, CURLU* url, bool secure, const std::string& agent,
                 const std::string& range, const Options& options, Transfer& transfer) {
    curl_easy_setopt(curl, CURLOPT_CURLU, url);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(kHttpVersion));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBlockBytes);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects: a few, and never from a secure address to a plain one.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (options.connect_timeout_ms > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout_ms));
    }
    // TLS 1.2 or newer; peer certificate and host name checked (curl's defaults, stated anyway).
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // SSL_CERT_FILE names the trust file to use instead of the system's store.
    const char* trust_file = std::getenv("SSL_CERT_FILE");
    if (trust_file != nullptr && *trust_file != '\0') {
        curl_easy_setopt(curl, CURLOPT_CAINFO, trust_file);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// The answer arrived whole over a connection that is still sound: nothing went wrong and no
// callback stopped the transfer (a body cut off at the limit leaves unread bytes behind).
bool ended_cleanly(const Transfer& t, CURLcode code) {
    return code == CURLE_OK && !t.cancelled && !t.too_large && !t.sink_failed && !t.rest_dropped &&
           !t.stalled && !t.failure;
}

// The outcome of a finished perform, in the order of precedence of the error texts.
// last_status: the status of the last answer curl read (a redirect's included), 0 when none.
void finish_response(const Transfer& t, CURLcode code, long last_status, Response& response) {
    response.content_length = t.content_length;
    response.status = t.status;
    if (t.cancelled) {
        response.cancelled = true;
        response.error = "cancelled";
    } else if (t.too_large) {
        response.too_large = true;
        response.error = kTooLarge;
    } else if (t.sink_failed) {
        response.error = "write failed";
    } else if (t.rest_dropped) {
        // The status stands; the body holds what came up to the limit.
    } else if (t.stalled) {
        response.error = error_text(CURLE_OPERATION_TIMEDOUT);
    } else if (code == CURLE_PARTIAL_FILE && t.status_seen) {
        // The body ended before its declared length. Only a wanted (2xx) body is worth a failure.
        if (is_2xx(t.status)) response.error = "the download was cut short";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL && last_status == 0) {
        // Not a refused redirect but an answer that is not HTTP at all.
        response.error = error_text(CURLE_WEIRD_SERVER_REPLY);
    } else if (code != CURLE_OK) {
        response.error = error_text(code);
    } else if (is_2xx(t.status) && t.content_length > 0 && t.received != t.content_length) {
        response.error = "the download was cut short";
    }
    if (!response.error.empty()) response.status = 0;
}

void run_request(const std::string& url, const Options& options, BodySink& sink,
                 Response& response) {
    init_curl_once();
    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    if (!parsed) {
        response.error = error_text(CURLE_FAILED_INIT);
        return;
    }
    bool secure = false;
    response.error = parse_url(url, parsed.get(), secure);
    if (!response.error.empty()) return;
    // A request without a Session has a handle of its own, closed with its connection below.
    std::unique_ptr<CURL, CurlDeleter> own;
    CurlSessionState* kept = options.session ? &session_state(*options.session) : nullptr;
    if (!kept) own.reset(curl_easy_init());
    CURL* const curl = kept ? kept->easy_for_next_request() : own.get();
    if (curl == nullptr) {
        response.error = error_text(CURLE_FAILED_INIT);
        return;
    }

    Transfer transfer{options, sink};
    transfer.curl = curl;
    const std::string agent = user_agent();
    const std::string range =
        options.resume_offset > 0 ? std::to_string(options.resume_offset) + "-" : std::string();
    set_options(curl, parsed.get(), secure, agent, range, options, transfer);
    if (kept && kept->share()) curl_easy_setopt(curl, CURLOPT_SHARE, kept->share());

    CURLcode code = curl_easy_perform(curl);
    long last_status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &last_status);
    if (kept) {
        kept->remember_connection();
        // The options point into this call (URL, the callbacks' record, texts): the kept handle
        // must not carry them to the next request. Its connections stay.
        curl_easy_reset(curl);
        if (!ended_cleanly(transfer, code)) options.session->close();
    }
    if (transfer.failure) std::rethrow_exception(transfer.failure);

    if (code == CURLE_OK && !transfer.status_seen) {
        // Only an answer that on_header took for a redirect but curl did not follow (a Location
        // curl could not use) ends here; it is the final answer after all.
        if (!begin_body(transfer, static_cast<std::int32_t>(last_status))) code = CURLE_WRITE_ERROR;
    }
    finish_response(transfer, code, last_status, response);
    if (options.session != nullptr && !response.error.empty()) options.session->close();
}

}  // namespace

namespace detail {

Response do_get(const std::string& url, const Options& options) {
    Response response;
    MemorySink sink(response.body);
    run_request(url, options, sink, response);
    return response;
}

Response do_get_to_file(const std::string& url, const std::filesystem::path& destination,
                        const Options& options) {
    Response response;
    FileSink sink(destination, options.resume_offset > 0);
    run_request(url, options, sink, response);
    finish_file_answer(sink, destination, response.status, response.error);
    return response;
}

}  // namespace detail
}  // namespace emw::http
