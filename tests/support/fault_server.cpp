/*
 * Runs a small web server on its own thread and lets each path misbehave as its handler says. One
 * catch-all GET route leads to dispatch, which records the request and then looks up the handler
 * by exact path. The stalling handlers wait in pause(), which shares mutex_ and wake_ with the
 * destructor so that shutdown can cut a wait short. handlers_ is read without a lock, which is why
 * it must be filled before start().
 */
#include "support/fault_server.h"

#include <stdexcept>

#include "support/nginx_process.h"
#include "support/nginx_server.h"
#include "support/test_ca.h"

namespace emw::test {

std::string SeenRequest::header(const std::string& name) const {
    const auto it = headers.find(name);  // httplib compares header names case-insensitively
    return it == headers.end() ? std::string() : it->second;
}

// https_ decides the form of the URLs, while tls_ tells start() whether an nginx front is needed.
// When the library can do TLS itself, tls_ goes back to null and https_ stays true.
FaultServer::FaultServer(const TestCa* tls) : https_(tls != nullptr), tls_(tls) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    if (tls != nullptr) {
        server_ = std::make_unique<httplib::SSLServer>(tls->cert_file().string().c_str(),
                                                       tls->key_file().string().c_str());
        tls_ = nullptr;
    }
#endif
    if (!server_) server_ = std::make_unique<httplib::Server>();
    if (!server_->is_valid()) throw std::runtime_error("cannot set up the test server");
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    });
}

FaultServer::~FaultServer() {
    {
        // Set under the mutex so that a handler in pause() cannot check stopping_, miss the
        // notification and then sleep for its full duration.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    tls_front_.reset();
    server_->stop();
    // The listening thread ends only after its running handlers return, so they have to be woken
    // first. It is not joinable if start() was never called.
    if (thread_.joinable()) thread_.join();
}

FaultServer& FaultServer::on(const std::string& path, Handler handler) {
    handlers_[path] = std::move(handler);
    return *this;
}

void FaultServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens already; wait for the loop too, so that stop() cannot come before it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (tls_ != nullptr) {
        NginxOptions options;
        options.ca = tls_;
        // Takes the plain server's port before port_ is replaced by the front's: with 40001 behind
        // and 40002 in front, clients are given 40002.
        options.proxy_to_port = port_;
        tls_front_ = std::make_unique<NginxServer>(front_root_.path(), options);
        port_ = tls_front_->https_port();
    }
}

std::string FaultServer::base_url() const {
    if (https_) return "https://" + https_host() + ":" + std::to_string(port_) + "/";
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string FaultServer::url(std::string_view path) const {
    std::string base = base_url();
    base.pop_back();
    return base + std::string(path);
}

std::vector<SeenRequest> FaultServer::requests() const {
    // Returns a copy made under the lock, so a test can walk it while requests still arrive.
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FaultServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, true meaning that the server is stopping, hence the
    // negation. If it is stopping already, this returns false at once.
    return !wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void FaultServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    {
        // Released before the handler runs: pause() locks the same mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        requests_.push_back({request.target, request.headers});
    }
    // Handlers answer ranges themselves (or ignore them, or refuse them): switch off the
    // library's own Range handling, which would otherwise cut every answer to the range. The
    // request object is the server's own and not const; only the reference handed here is.
    const_cast<httplib::Request&>(request).ranges.clear();
    // The path has no query: "/a?b=1" is recorded in full as the target but looked up as "/a".
    const auto it = handlers_.find(request.path);
    if (it == handlers_.end()) {
        response.status = 404;
        response.set_content("<html>not here</html>", "text/html");
        return;
    }
    it->second(request, response);
}

FaultServer::Handler FaultServer::answer(int status, std::string body) {
    return [status, body](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/octet-stream");
    };
}

FaultServer::Handler FaultServer::ranged(std::string body) {
    return [body](const httplib::Request& request, httplib::Response& response) {
        const std::string range = request.get_header_value("Range");
        std::size_t start = 0;
        if (range.rfind("bytes=", 0) == 0) start = std::stoull(range.substr(6));
        // Without a Range header an empty body still gets 200. With one it ends here, so size() -
        // 1 below cannot wrap around.
        if (start >= body.size() && !range.empty()) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
            return;
        }
        response.status = range.empty() ? 200 : 206;
        if (!range.empty()) {
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(body.size() - 1) + "/" +
                                                     std::to_string(body.size()));
        }
        response.set_content(body.substr(start), "application/octet-stream");
    };
}

FaultServer::Handler FaultServer::redirect(std::string location, int status) {
    return [location, status](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(location, status);
    };
}

FaultServer::Handler FaultServer::stall_before_answer(std::chrono::milliseconds delay,
                                                      std::string body) {
    return [this, delay, body](const httplib::Request&, httplib::Response& response) {
        // The result is not needed: if the server is stopping, the wait ends early and the answer
        // is sent without further delay.
        pause(delay);
        response.set_content(body, "application/octet-stream");
    };
}

FaultServer::Handler FaultServer::stall_in_body(std::string body, std::size_t sent,
                                                std::chrono::milliseconds delay) {
    return [this, body, sent, delay](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [this, body, sent, delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The library calls this again until the whole body is out, with offset counting
                // the bytes sent. For 100 bytes and sent 40, the first call writes 40, the next
                // waits and writes 60. sent must not exceed the body's size, as this write is not
                // clamped.
                if (offset < sent) return sink.write(body.data() + offset, sent - offset);
                if (!pause(delay)) return false;
                return sink.write(body.data() + offset, body.size() - offset);
            });
    };
}

FaultServer::Handler FaultServer::trickle(std::string body, std::size_t piece_size,
                                          std::chrono::milliseconds interval) {
    return [this, body, piece_size, interval](const httplib::Request&,
                                              httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [this, body, piece_size, interval](std::size_t offset, std::size_t,
                                               httplib::DataSink& sink) {
                // Returning false breaks off the answer when the server stops. A body of 10 with
                // piece_size 4 goes out as 4, 4 and 2 bytes, each after a wait; piece_size must be
                // above 0 or offset would never advance.
                if (!pause(interval)) return false;
                return sink.write(body.data() + offset, std::min(piece_size, body.size() - offset));
            });
    };
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // A xorshift generator whose low byte is used at each step. The multiplier is odd, so
    // different seeds give different starting states, and the same seed gives the same bytes, a
    // shorter result being the beginning of a longer one.
    std::uint32_t state = 2463534242u ^ (seed * 0x9E3779B9u);
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

}  // namespace emw::test
