// An in-process HTTP or HTTPS server (cpp-httplib) on 127.0.0.1 whose handlers inject faults on
// demand: any status, stalls, slow trickles, redirects, range answers of every kind. Where the
// library was built without TLS (the Windows tests), an nginx in front of the plain server
// answers https and passes everything on unbuffered.
//
// Register handlers with on(), then start(). The destructor wakes handlers that wait in pause()
// and stops the server. Every request is recorded for the test to inspect.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace emw::test {

class TestCa;
class NginxServer;

struct SeenRequest {
    std::string target;  // path and query as sent, e.g. "/a?b=1"
    httplib::Headers headers;
    std::string header(const std::string& name) const;  // "" when absent
};

class FaultServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // tls: serve HTTPS with that authority's server certificate; plain HTTP when null.
    explicit FaultServer(const TestCa* tls = nullptr);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // Answers GET requests for exactly this path (without the query). Call before start().
    FaultServer& on(const std::string& path, Handler handler);
    // Starts listening on a free port; paths without a handler answer 404.
    void start();

    // The port clients connect to.
    int port() const { return port_; }
    // "http://127.0.0.1:<port>/", or "https://<host>:<port>/" with the host the certificate names
    // and the client checks (see NginxServer::https_url).
    std::string base_url() const;
    // base_url() without its last '/' + path, for example url("/a.bin").
    std::string url(std::string_view path) const;
    std::vector<SeenRequest> requests() const;

    // Waits up to duration; false when the server began stopping in the meantime. For handlers
    // and content providers that stall.
    bool pause(std::chrono::milliseconds duration);

    // ---- Ready-made handlers ----
    // A fixed status and body (Content-Length set).
    static Handler answer(int status, std::string body);
    // body with range support as a file server has it: "Range: bytes=N-" gives 206 with the rest
    // (and Content-Range), a start at or past the end gives 416; no Range gives 200.
    static Handler ranged(std::string body);
    // A redirect to location.
    static Handler redirect(std::string location, int status = 302);
    // Waits for delay before answering at all, then answers 200 with body.
    Handler stall_before_answer(std::chrono::milliseconds delay, std::string body);
    // Declares body's length, sends its first `sent` bytes, then waits for delay and sends the
    // rest (unless the server is stopping).
    Handler stall_in_body(std::string body, std::size_t sent, std::chrono::milliseconds delay);
    // Sends body in pieces of piece_size bytes with a wait of interval before each.
    Handler trickle(std::string body, std::size_t piece_size, std::chrono::milliseconds interval);

private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    bool https_;
    const TestCa* tls_ = nullptr;
    std::unique_ptr<NginxServer> tls_front_;  // when the library has no TLS of its own
    TempDir front_root_;
    int port_ = 0;
    std::map<std::string, Handler> handlers_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<SeenRequest> requests_;
};

// Test data: size bytes of a fixed pseudo-random pattern, different for each seed.
std::string pattern_bytes(std::size_t size, unsigned seed = 1);

}  // namespace emw::test
