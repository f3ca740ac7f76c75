// The HTTP client on WinHTTP: a session handle per call, or the session handle of the caller's
// Session, whose connections WinHTTP keeps open between calls (keep-alive).
//
// [SECTIONS]
//   Error texts      - WinHTTP error codes to the client's fixed texts
//   Addresses        - checking a URL the way the request will use it
//   Locks            - the system's own lock and condition variable
//   Kept handles     - what a Session keeps: its session handle, connection handles, its thread
//   The exchange     - the WinHTTP calls, made on a thread of their own
//   One request      - the caller's side: status, size limit, blocks, cancel, the outcome
//
// Why a thread of its own: a synchronous WinHTTP call blocks until data arrives or its time-out
// passes, and closing the handle does not end such a wait everywhere (wine keeps waiting). So the
// WinHTTP calls run on an exchange thread, and the calling thread waits in short slices, looking
// at the cancel flag. A cancelled caller returns at once; the exchange thread finishes its current
// call (bounded by the time-outs), sees that nobody waits any more and lets go of its handles.
// Only the calling thread ever touches the destination, so nothing is written after the call has
// returned.
//
// The exchange thread reads ahead: it fills one of two buffers with what WinHTTP has at hand (up
// to 256 KiB; wine hands out 8 KiB at a time) while the caller writes the other one out in blocks
// of at most 64 KiB (the cancel flag is looked at before each block, the progress callback called
// after each). The two threads meet once per piece, and through the system's SRW lock and
// condition variable: under wine a meeting costs tens of microseconds that way, where the C++
// library's (winpthreads) costs milliseconds.
//
// A request without a Session starts a thread of its own. A Session keeps one exchange thread,
// fed request after request (starting a thread costs about 13 ms under wine), and its own handles.
// WinHTTP keeps a connection open in the session handle's pool when a request handle is closed
// after its whole answer was read, and the next request to the same server takes it from there.
// A request that does not end whole closes the Session (a later request makes new handles and a
// new thread, so a connection that failed is never used again); the old thread finishes the call
// it is in, lets go of the old handles and ends, and nothing else ever sees them.
#include <winsock2.h>
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "depot/file_util.h"
#include "depot/http.h"
#include "depot/http_sink.h"

namespace emw::http {
namespace {

// What the caller writes and reports at a time, and what the exchange thread hands over at most.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kPieceBytes = 256 * 1024;
constexpr DWORD kMaxRedirects = 5;
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// Not an error of WinHTTP: the answer's Location names a scheme the client may not follow.
constexpr DWORD kRefusedRedirect = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;

// ---- Error texts -------------------------------------------------------------------------------

std::string error_text(DWORD code) {
    switch (code) {
        // Some systems (wine among them) pass the socket's own code through instead of WinHTTP's.
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return "the connection timed out";
        case ERROR_WINHTTP_INVALID_URL:
            return "invalid URL";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "unsupported URL scheme";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case WSAHOST_NOT_FOUND:
            return "the server name could not be resolved (offline?)";
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return "cancelled";
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case WSAECONNREFUSED:
            return "could not connect to the server";
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
        // A secure connection that ended in the middle of a TLS record (wine passes the TLS
        // layer's code through).
        case static_cast<DWORD>(SEC_E_INCOMPLETE_MESSAGE):
            return "the connection was reset";
        // Every failure of the certificate or the handshake is the same to the user; which code a
        // system reports for one varies (wine says 12157 where Windows says 12175).
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return "the secure (TLS) connection failed";
        default:
            return "network error " + std::to_string(code);
    }
}

// ---- Addresses ---------------------------------------------------------------------------------

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    }
    return out;
}

// What a request needs of its URL.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query, "/" when both are empty
    bool secure = false;
};

bool host_is_plain(std::wstring_view host) {
    if (host.empty()) return false;
    if (host.front() == L'[') return host.size() > 2 && host.back() == L']';
    return std::all_of(host.begin(), host.end(), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
               c == L'-' || c == L'.' || c == L'_' || c == L'~' || c >= 0x80;
    });
}

// The path with its "." and ".." segments resolved (RFC 3986, 5.2.4), as libcurl sends it: the
// server sees the same address from both back ends. Always starts with "/".
std::wstring without_dot_segments(std::wstring_view path) {
    std::vector<std::wstring_view> kept;
    bool trailing = false;
    std::size_t start = path.empty() || path.front() != L'/' ? 0 : 1;
    while (start <= path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring_view::npos) end = path.size();
        const std::wstring_view segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == L".") {
            trailing = last;
        } else if (segment == L"..") {
            if (!kept.empty()) kept.pop_back();
            trailing = last;
        } else {
            kept.push_back(segment);
            trailing = false;
        }
        start = end + 1;
    }
    std::wstring out;
    for (const std::wstring_view segment : kept) {
        out += L'/';
        out += segment;
    }
    if (out.empty() || trailing) out += L'/';
    return out;
}

// Splits url for the request; empty text on success, else the error text. Stricter than
// WinHttpCrackUrl alone, in the same places as the libcurl back end: no control character or
// space anywhere (no header can be smuggled in), a host, a port from 1 to 65535.
std::string parse_url(const std::string& url, Target& target) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return "invalid URL";
    }
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return "invalid URL";
    const std::string scheme = ascii_lower(url.substr(0, colon));
    if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos ||
        !(scheme[0] >= 'a' && scheme[0] <= 'z')) {
        return "invalid URL";
    }
    if (scheme != "http" && scheme != "https") return "unsupported URL scheme";

    // A fragment never goes to the server.
    const std::wstring text = wide(url.substr(0, url.find('#')));
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) {
        return GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ? "unsupported URL scheme"
                                                                   : "invalid URL";
    }
    target.host.assign(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
    if (!host_is_plain(target.host) || parts.nPort == 0) return "invalid URL";
    // A port the text names must fit 16 bits (a cracker may wrap it).
    const std::size_t authority_end = url.find_first_of("/?", colon + 3);
    const std::string authority = url.substr(colon + 3, authority_end - (colon + 3));
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string::npos && authority.find(']', port_colon) == std::string::npos) {
        const std::string port = authority.substr(port_colon + 1);
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            (!port.empty() && std::stoul(port) > 65535)) {
            return "invalid URL";
        }
    }
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.object = without_dot_segments(
        std::wstring_view(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength));
    target.object.append(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
    if (target.object.empty() || target.object.front() != L'/') target.object.insert(0, L"/");
    return {};
}

// ---- Locks -------------------------------------------------------------------------------------

// The system's slim reader/writer lock, used exclusively; a BasicLockable for std::lock_guard and
// std::unique_lock.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

using Guard = std::lock_guard<Lock>;
using Held = std::unique_lock<Lock>;

// The system's condition variable, waited on with a held Lock.
class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void notify_all() { WakeAllConditionVariable(&signal_); }
    // Waits until woken, or for at most `slice` when given; may wake early.
    void wait(Held& held, DWORD slice = INFINITE) {
        SleepConditionVariableSRW(&signal_, held.mutex()->native(), slice, 0);
    }
    template <typename Done>
    void wait_until(Held& held, Done done) {
        while (!done()) wait(held);
    }

private:
    CONDITION_VARIABLE signal_ = CONDITION_VARIABLE_INIT;
};

// ---- Kept handles ------------------------------------------------------------------------------

class Internet {
public:
    explicit Internet(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Internet() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(HINTERNET handle = nullptr) {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
        handle_ = handle;
    }

private:
    HINTERNET handle_;
};

// A WinHTTP session handle and the connection handles made from it, one per server. The Session
// that keeps it and the exchange threads using it share it; the handles close when the last of
// them lets go, the connection handles first.
class Handles {
public:
    // A new session handle with its own connection pool: automatic proxy discovery where the
    // system has it, else the configured proxy; TLS 1.2 or newer. Null when WinHTTP refuses, with
    // the error code in `error`.
    static std::shared_ptr<Handles> open(DWORD& error) {
        const std::wstring agent = wide(user_agent());
        HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session == nullptr) {
            // Systems older than automatic proxy discovery: the configured proxy.
            session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        }
        if (session == nullptr) {
            error = GetLastError();
            return nullptr;
        }
        auto handles = std::make_shared<Handles>(session);
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                              sizeof protocols)) {
            protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
            WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
        }
        return handles;
    }

    explicit Handles(HINTERNET session) : session_(session) {}

    HINTERNET session() const { return session_.get(); }

    // The connection handle for the target's server, made on its first use; null when WinHTTP
    // refuses, with the error code in `error`.
    HINTERNET connection(const Target& target, DWORD& error) {
        Guard lock(mutex_);
        for (const Connection& kept : connections_) {
            if (kept.port == target.port && kept.host == target.host) return kept.handle->get();
        }
        // A client talks to one or two servers; a long row of others is not worth keeping.
        if (connections_.size() >= kMaxServers) connections_.clear();
        auto handle = std::make_unique<Internet>(
            WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
        if (!*handle) {
            error = GetLastError();
            return nullptr;
        }
        connections_.push_back({target.host, target.port, std::move(handle)});
        return connections_.back().handle->get();
    }

    // Whether an answer from the target's server was read whole over these handles: its
    // connection may be waiting in the pool, and the next request may go over it.
    bool answered(const Target& target) {
        Guard lock(mutex_);
        for (const Connection& kept : connections_) {
            if (kept.port == target.port && kept.host == target.host) return kept.answered;
        }
        return false;
    }
    void note_answered(const Target& target) {
        Guard lock(mutex_);
        for (Connection& kept : connections_) {
            if (kept.port == target.port && kept.host == target.host) kept.answered = true;
        }
    }

private:
    static constexpr std::size_t kMaxServers = 4;
    struct Connection {
        std::wstring host;
        INTERNET_PORT port = 0;
        std::unique_ptr<Internet> handle;
        bool answered = false;
    };

    Internet session_;
    Lock mutex_;
    std::vector<Connection> connections_;  // after session_: closed before it
};

// A thread that runs one job after another for a Session, for as long as the Session keeps it.
// Its owner hands a job over only when the previous one has ended.
class Exchanger {
public:
    // Null when no thread can be started.
    static std::shared_ptr<Exchanger> start() {
        auto exchanger = std::make_shared<Exchanger>();
        try {
            std::thread([exchanger] { exchanger->loop(); }).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        return exchanger;
    }

    void run(std::function<void()> job) {
        Guard guard(lock_);
        next_ = std::move(job);
        signal_.notify_all();
    }

    // The thread ends once its current job (if any) has.
    void stop() {
        Guard guard(lock_);
        stopped_ = true;
        signal_.notify_all();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                Held held(lock_);
                signal_.wait_until(held, [&] { return next_ || stopped_; });
                if (!next_) return;
                job = std::move(next_);
                next_ = nullptr;
            }
            job();
        }
    }

    Lock lock_;
    Signal signal_;
    std::function<void()> next_;
    bool stopped_ = false;
};

// What a Session keeps on this back end.
class WinHttpSessionState final : public Session::State {
public:
    ~WinHttpSessionState() override {
        if (exchanger) exchanger->stop();
    }
    std::shared_ptr<Handles> handles;
    std::shared_ptr<Exchanger> exchanger;
};

// The Session's handles and thread, made on its first request or after close(). Null when WinHTTP
// or the system refuses, with the error code in `error`.
WinHttpSessionState* state_for(Session& session, DWORD& error) {
    if (auto* kept = dynamic_cast<WinHttpSessionState*>(session.state())) return kept;
    auto fresh = std::make_unique<WinHttpSessionState>();
    fresh->handles = Handles::open(error);
    if (!fresh->handles) return nullptr;
    fresh->exchanger = Exchanger::start();
    if (!fresh->exchanger) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    WinHttpSessionState* kept = fresh.get();
    session.keep(std::move(fresh));
    return kept;
}

// ---- The exchange ------------------------------------------------------------------------------

// What the exchange thread and the calling thread share. Every member is guarded by lock.
struct Exchange {
    // Connecting until the status is known (Headers). Then Block while a piece waits for the
    // caller, Taken once the caller has written it out, until End or Failed, which come only
    // when no piece waits any more.
    enum class Stage { Connecting, Headers, Block, Taken, End, Failed };

    Lock lock;
    Signal changed;

    // Written by the exchange thread.
    Stage stage = Stage::Connecting;
    // The connection brought bytes past the answer's end: it must not carry another request.
    bool connection_unfit = false;
    DWORD error = 0;
    std::int32_t status = 0;
    std::uint64_t content_length = 0;
    const char* piece = nullptr;  // in one of buffers, while Block
    std::size_t piece_size = 0;
    // Two buffers that the exchange thread fills in turn: while the caller writes one out, the
    // next piece arrives in the other. Made when the body begins, as large as it needs.
    std::unique_ptr<char[]> buffers[2];

    // Written by the calling thread: it waits for nothing any more.
    bool abandoned = false;
};

std::wstring header_text(HINTERNET request, DWORD which) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

// A Content-Length value: an unsigned decimal number (blanks around it allowed); false for
// anything else.
bool parse_content_length(std::wstring_view value, std::uint64_t& number) {
    while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.remove_suffix(1);
    if (value.empty() || value.size() > 19) return false;
    number = 0;
    for (const wchar_t c : value) {
        if (c < L'0' || c > L'9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return true;
}

bool starts_with_nocase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (towlower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// A redirect WinHTTP did not follow because it leaves for a scheme the client refuses: from
// https to http, or to anything but http(s). Relative locations keep the scheme and are followed.
bool refused_redirect(std::int32_t status, std::wstring_view location, bool final_secure) {
    if (status < 300 || status > 399 || location.empty()) return false;
    const std::size_t colon = location.find(L':');
    const std::size_t slash = location.find(L'/');
    if (colon == std::wstring_view::npos || (slash != std::wstring_view::npos && slash < colon)) {
        return false;
    }
    if (starts_with_nocase(location, L"https:")) return false;
    if (starts_with_nocase(location, L"http:")) return final_secure;
    return true;
}

// What the exchange thread needs of the caller's Options (none of the caller's callbacks or
// flags: the thread may outlive the call).
struct ExchangeOptions {
    std::int32_t connect_timeout_ms = 0;
    std::int32_t transfer_timeout_ms = 0;
    std::uint64_t resume_offset = 0;
    bool session_kept = false;  // the handles are a Session's, kept for its next request
};

// One request's WinHTTP calls, run on an exchange thread.
class ExchangeJob {
public:
    ExchangeJob(std::shared_ptr<Exchange> shared, std::shared_ptr<Handles> handles, Target target,
                ExchangeOptions options)
        : shared_(std::move(shared)),
          handles_(std::move(handles)),
          target_(std::move(target)),
          options_(std::move(options)) {}

    void operator()() {
        DWORD error = 0;
        try {
            error = run();
        } catch (const std::exception&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        Held held(shared_->lock);
        // The end is told once the caller has taken the last piece.
        shared_->changed.wait_until(held, [&] {
            return shared_->stage != Exchange::Stage::Block || shared_->abandoned;
        });
        if (error != 0) {
            shared_->stage = Exchange::Stage::Failed;
            shared_->error = error;
        } else {
            shared_->stage = Exchange::Stage::End;
        }
        shared_->changed.notify_all();
    }

private:
    // The whole exchange; 0 when the body ended normally, else the error code. The request
    // handle is closed on return, before the outcome is published: a connection whose answer was
    // read whole is back in the session handle's pool by the time the caller sees the end.
    DWORD run() {
        DWORD error = 0;
        const HINTERNET connection = handles_->connection(target_, error);
        if (connection == nullptr) return error;
        // A kept connection may have been closed by the server while it waited in the pool, or
        // be closed when this request arrives; WinHTTP does not always try again on a new one
        // (wine reports the closed connection). Nothing of an answer has come then, so the
        // request is sent once more, on a new connection.
        const bool may_reuse = options_.session_kept && handles_->answered(target_);
        for (int attempt = 1;; ++attempt) {
            Internet request;
            error = send_request(connection, request);
            if (error == 0) break;
            if (attempt > 1 || !may_reuse || answer_started_ || !closed_by_server(error)) {
                return error;
            }
        }
        return error;
    }

    // A failure that a server closing a kept connection causes.
    static bool closed_by_server(DWORD error) {
        return error == ERROR_WINHTTP_CONNECTION_ERROR ||
               error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || error == WSAECONNRESET ||
               error == WSAECONNABORTED;
    }

    // Sends the request and reads its answer. 0 when the body ended normally, else the error
    // code. Closes the request handle before it returns.
    DWORD send_request(HINTERNET connection, Internet& request) {
        // The time-outs belong to the request: requests over one Session may set others. They
        // go on the session handle too (used by one request at a time), which a request takes
        // them from when it is made: wine applies the request handle's own only in part.
        const int connect = std::max(options_.connect_timeout_ms, 0);
        const int transfer = std::max(options_.transfer_timeout_ms, 0);
        if (!WinHttpSetTimeouts(handles_->session(), connect, connect, transfer, transfer)) {
            return GetLastError();
        }
        request.reset(WinHttpOpenRequest(connection, L"GET", target_.object.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         target_.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return GetLastError();
        if (!WinHttpSetTimeouts(request.get(), connect, connect, transfer, transfer)) {
            return GetLastError();
        }
        // Waiting for the answer's headers has a time-out of its own (90 s by default); it is
        // the same silence as waiting for the body.
        DWORD answer_timeout = static_cast<DWORD>(transfer);
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer_timeout,
                         sizeof answer_timeout);
        // A few redirects, as the libcurl back end follows; WinHTTP's default policy already
        // refuses to go from https to http.
        DWORD redirects = kMaxRedirects;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                         sizeof redirects);
        if (!options_.session_kept) {
            // A request of its own leaves no connection behind: wine's WinHTTP pools the idle
            // connections of every session handle of the process together.
            DWORD features = WINHTTP_DISABLE_KEEP_ALIVE;
            WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                             sizeof features);
        }
        if (options_.resume_offset > 0) {
            const std::wstring range =
                L"Range: bytes=" + std::to_wstring(options_.resume_offset) + L"-\r\n";
            if (!WinHttpAddRequestHeaders(request.get(), range.c_str(),
                                          static_cast<DWORD>(range.size()),
                                          WINHTTP_ADDREQ_FLAG_ADD)) {
                return GetLastError();
            }
        }
        sent_at_ = std::chrono::steady_clock::now();
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr)) {
            DWORD error = GetLastError();
            // Some systems (wine) refuse a redirect from https to http themselves, with the
            // error they give for too many redirects as well, and forget the redirect before it
            // can be looked at. From a secure address the refusal is by far the likelier one.
            if (error == ERROR_WINHTTP_REDIRECT_FAILED && target_.secure) error = kRefusedRedirect;
            request.reset();
            return error;
        }
        answer_started_ = true;
        const DWORD error = read_answer(request.get());
        // Closing the request handle after the whole body puts the connection back in the pool.
        request.reset();
        if (error == 0 && read_to_end_ && !unfit_) handles_->note_answered(target_);
        return error;
    }

    DWORD read_answer(HINTERNET request) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            status = 0;
        }
        // A status line that is not HTTP, or a length that is not a number, is not an answer
        // this client can trust (the libcurl back end refuses them too).
        if (status < 100 || status > 999) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        const std::wstring length_text = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
        std::uint64_t length = 0;
        if (!length_text.empty() && !parse_content_length(length_text, length)) {
            return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        }
        const std::wstring location = header_text(request, WINHTTP_QUERY_LOCATION);
        std::wstring final_url(2048, L'\0');
        DWORD url_bytes = static_cast<DWORD>(final_url.size() * sizeof(wchar_t));
        const bool final_secure =
            WinHttpQueryOption(request, WINHTTP_OPTION_URL, final_url.data(), &url_bytes)
                ? starts_with_nocase(final_url, L"https:")
                : target_.secure;
        if (refused_redirect(static_cast<std::int32_t>(status), location, final_secure)) {
            return kRefusedRedirect;
        }
        if (!publish_headers(static_cast<std::int32_t>(status), length)) return 0;

        const bool has_length = !length_text.empty();
        // No piece larger than the declared body is needed: one more byte would be unasked.
        const std::size_t buffer_size =
            has_length ? static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kPieceBytes))
                       : kPieceBytes;
        for (auto& buffer : shared_->buffers) {
            buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
        }
        std::uint64_t delivered = 0;
        for (int turn = 0;; turn ^= 1) {
            if (abandoned()) return 0;
            // The caller has taken the piece this buffer held before (publishing the one after it
            // waited for that) and looks at it again only once it is published: it is filled
            // without the lock.
            char* buffer = shared_->buffers[turn].get();
            DWORD got = 0;
            const DWORD error = read_piece(request, buffer, buffer_size, got);
            if (has_length && delivered + got > length) {
                // Bytes past the declared length belong to no answer of this request (a server
                // that sends more, or something unasked behind the answer, which wine hands out
                // with the body): they are dropped, and the connection carries nothing more.
                got = static_cast<DWORD>(length - delivered);
                mark_unfit();
            }
            delivered += got;
            // What arrived before a failure is the caller's all the same (a later request may
            // resume behind it).
            if (got > 0 && !publish_piece(buffer, got)) return 0;
            if (error != 0) return error;
            // The answer is whole; whatever else waits on the connection is nobody's to read.
            if (unfit_) return 0;
            if (got == 0) break;
        }
        read_to_end_ = true;
        return 0;
    }

    // Reads what has arrived, up to `size` bytes, waiting (within the time-outs) only while
    // nothing has: a piece is handed over as soon as it holds anything. 0, or the error code of a
    // failed read, with `got` telling what was read before it; `got` is 0 at the end.
    DWORD read_piece(HINTERNET request, char* buffer, std::size_t size, DWORD& got) {
        got = 0;
        while (got < size) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request, &available)) return GetLastError();
            if (available == 0) return 0;
            // No count that large is real. Wine reports it when the answer's head was cut off by
            // a failed receive (its own buffer is a few KiB), and reading then would copy from
            // past that buffer: the receive failed, by a time-out when it waited that long.
            if (available == MAXDWORD) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - sent_at_);
                return waited.count() >= options_.transfer_timeout_ms ? ERROR_WINHTTP_TIMEOUT
                                                               : ERROR_WINHTTP_CONNECTION_ERROR;
            }
            DWORD read = 0;
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, size - got));
            if (!WinHttpReadData(request, buffer + got, wanted, &read)) return GetLastError();
            got += read;
            // Only what WinHTTP said had arrived is asked for: asking for more could wait.
            if (read == 0 || read >= available) return 0;
        }
        return 0;
    }

    bool abandoned() {
        Guard guard(shared_->lock);
        return shared_->abandoned;
    }

    void mark_unfit() {
        unfit_ = true;
        Guard guard(shared_->lock);
        shared_->connection_unfit = true;
    }

    // Hands the status over; false when the caller has gone.
    bool publish_headers(std::int32_t status, std::uint64_t length) {
        Guard guard(shared_->lock);
        if (shared_->abandoned) return false;
        shared_->status = status;
        shared_->content_length = length;
        shared_->stage = Exchange::Stage::Headers;
        shared_->changed.notify_all();
        return true;
    }

    // Hands a piece over once the caller has taken the one before; false when it has gone.
    bool publish_piece(const char* data, DWORD size) {
        Held held(shared_->lock);
        shared_->changed.wait_until(held, [&] {
            return shared_->stage != Exchange::Stage::Block || shared_->abandoned;
        });
        if (shared_->abandoned) return false;
        shared_->piece = data;
        shared_->piece_size = size;
        shared_->stage = Exchange::Stage::Block;
        shared_->changed.notify_all();
        return true;
    }

    std::shared_ptr<Exchange> shared_;
    std::shared_ptr<Handles> handles_;
    Target target_;
    ExchangeOptions options_;
    std::chrono::steady_clock::time_point sent_at_;
    bool answer_started_ = false;  // an answer came: the request is never sent again
    bool read_to_end_ = false;     // the answer was read until WinHTTP had no more
    bool unfit_ = false;
};

// ---- One request -------------------------------------------------------------------------------

bool is_2xx(std::int32_t status) { return status >= 200 && status <= 299; }

bool cancel_requested(const Options& options) {
    return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

// What the calling thread learned, turned into a Response at the end (the same order of
// precedence as the libcurl back end).
struct Outcome {
    std::int32_t status = 0;
    std::uint64_t content_length = 0;
    std::uint64_t received = 0;
    bool status_seen = false;
    bool ended = false;  // the body ended normally
    DWORD error = 0;     // the exchange failed with this code
    bool cancelled = false;
    bool too_large = false;
    bool rest_dropped = false;
    bool sink_failed = false;
};

// Waits until the exchange leaves stage `from` (and `also`, when given); false when cancelled
// meanwhile.
bool wait_for_change(Exchange& shared, Held& held, Exchange::Stage from, const Options& options,
                     Exchange::Stage also = Exchange::Stage::Connecting) {
    while (shared.stage == from || shared.stage == also) {
        if (cancel_requested(options)) return false;
        shared.changed.wait(held, static_cast<DWORD>(kWaitSlice.count()));
    }
    return true;
}

// Writes one piece out into the sink block by block; false when the body ends here (cancelled,
// too large, the sink failed).
bool take_piece(const char* data, std::size_t size, const Options& options, BodySink& sink,
                Outcome& out) {
    for (std::size_t at = 0; at < size;) {
        if (cancel_requested(options)) {
            out.cancelled = true;
            return false;
        }
        const std::size_t n = std::min(kBlockBytes, size - at);
        if (options.max_bytes > 0 && out.received + n > options.max_bytes) {
            // A wanted body that large is refused. An error page that large is cut off, but its
            // status still says what happened (a 404 stays a 404).
            (is_2xx(out.status) ? out.too_large : out.rest_dropped) = true;
            return false;
        }
        if (!sink.write(data + at, n)) {
            out.sink_failed = true;
            return false;
        }
        at += n;
        out.received += n;
        if (options.progress && !options.progress(out.received, out.content_length)) {
            out.cancelled = true;
            return false;
        }
    }
    return true;
}

// The body, piece by piece, into the sink. Called with the status known and the sink begun.
void receive_body(Exchange& shared, Held& held, const Options& options, BodySink& sink,
                  Outcome& out) {
    for (;;) {
        if (cancel_requested(options)) {
            out.cancelled = true;
            return;
        }
        if (!wait_for_change(shared, held, Exchange::Stage::Headers, options,
                             Exchange::Stage::Taken)) {
            out.cancelled = true;
            return;
        }
        if (shared.stage == Exchange::Stage::End) {
            out.ended = true;
            return;
        }
        if (shared.stage == Exchange::Stage::Failed) {
            out.error = shared.error;
            return;
        }
        // The piece stays put until it is marked as taken; the exchange thread fills the other
        // buffer meanwhile. The sink and the caller's callback run without the lock.
        const char* const data = shared.piece;
        const std::size_t size = shared.piece_size;
        held.unlock();
        const bool go_on = take_piece(data, size, options, sink, out);
        held.lock();
        if (!go_on) return;
        shared.stage = Exchange::Stage::Taken;
        shared.changed.notify_all();
    }
}

void finish_response(const Outcome& out, Response& response) {
    response.content_length = out.content_length;
    response.status = out.status;
    if (out.cancelled) {
        response.cancelled = true;
        response.error = "cancelled";
    } else if (out.too_large) {
        response.too_large = true;
        response.error = kTooLarge;
    } else if (out.sink_failed) {
        response.error = "write failed";
    } else if (out.rest_dropped) {
        // The status stands; the body holds what came up to the limit.
    } else if (out.error != 0) {
        response.error = error_text(out.error);
    } else if (is_2xx(out.status) && out.content_length > 0 && out.received != out.content_length) {
        response.error = "the download was cut short";
    }
    if (!response.error.empty()) response.status = 0;
}

void run_request(const std::string& url, const Options& options, BodySink& sink,
                 Response& response) {
    Target target;
    response.error = parse_url(url, target);
    if (!response.error.empty()) {
        if (options.session != nullptr) options.session->close();
        return;
    }

    DWORD open_error = 0;
    WinHttpSessionState* kept = nullptr;
    std::shared_ptr<Handles> handles;
    if (options.session != nullptr) {
        kept = state_for(*options.session, open_error);
        if (kept != nullptr) handles = kept->handles;
    } else {
        handles = Handles::open(open_error);
    }
    if (!handles) {
        response.error = error_text(open_error);
        if (options.session != nullptr) options.session->close();
        return;
    }
    auto shared = std::make_shared<Exchange>();
    ExchangeOptions exchange_options;
    exchange_options.connect_timeout_ms = options.connect_timeout_ms;
    exchange_options.transfer_timeout_ms = options.transfer_timeout_ms;
    exchange_options.resume_offset = options.resume_offset;
    exchange_options.session_kept = options.session != nullptr;
    ExchangeJob job(shared, std::move(handles), std::move(target), exchange_options);
    if (kept != nullptr) {
        kept->exchanger->run(std::move(job));
    } else {
        try {
            std::thread(std::move(job)).detach();
        } catch (const std::system_error&) {
            response.error = error_text(ERROR_NOT_ENOUGH_MEMORY);
            return;
        }
    }

    Outcome out;
    bool unfit = false;
    {
        Held held(shared->lock);
        if (!wait_for_change(*shared, held, Exchange::Stage::Connecting, options)) {
            out.cancelled = true;
        } else if (shared->stage == Exchange::Stage::Failed) {
            out.error = shared->error;
        } else {
            out.status_seen = true;
            out.status = shared->status;
            out.content_length = shared->content_length;
            if (is_2xx(out.status) && options.max_bytes > 0 &&
                out.content_length > options.max_bytes) {
                out.too_large = true;
            } else {
                held.unlock();
                sink.begin(out.status, out.content_length);
                held.lock();
                receive_body(*shared, held, options, sink, out);
            }
        }
        unfit = shared->connection_unfit;
        // Whatever the exchange thread is doing, it stops at its next look.
        shared->abandoned = true;
        shared->changed.notify_all();
    }
    finish_response(out, response);
    // Only an answer read to its end leaves the connection fit for the next request; after
    // anything else the Session starts afresh (the exchange thread lets go of the old handles
    // when it is done with them).
    if (options.session != nullptr && (unfit || !(out.ended && response.error.empty()))) {
        options.session->close();
    }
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
