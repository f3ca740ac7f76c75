// The latency proxy on the portable test sockets (support/net.h): the same code runs in the Linux
// tests and benchmarks and in the Windows tests under wine.
#include "support/latency_proxy.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <vector>

#include "support/net.h"
#include "support/nginx_process.h"

namespace emw::test {

namespace {

using Clock = std::chrono::steady_clock;

// The most that one read takes and the upper bound of one paced write; each connection's thread
// has one buffer of this size.
constexpr std::size_t kReadBytes = 64 * 1024;
// How often a quiet connection looks at the stop and close flags.
constexpr auto kTick = std::chrono::milliseconds(20);

// A connected socket to 127.0.0.1:port that never waits, or kNoSocket.
net::Socket connect_to(int port) {
    // The connect may still wait, because the socket turns non-blocking only after it has
    // succeeded. The caller owns the socket returned; on failure it is closed here.
    const net::Socket socket = net::open_socket();
    if (socket == net::kNoSocket) return net::kNoSocket;
    if (!net::connect_loopback(socket, port)) {
        net::close_socket(socket);
        return net::kNoSocket;
    }
    net::send_without_delay(socket);
    net::make_nonblocking(socket);
    return socket;
}

// Sends the end of stream, reads away whatever the peer still had on its way (closing with
// unread bytes would send a reset), and closes.
void close_orderly(net::Socket socket) {
    net::shutdown_sending(socket);
    char sink[4096];
    // Zero is the end of stream and the negative results are kWouldWait or an error, so this takes
    // what has already arrived and does not wait for more. On a blocking socket it could hang.
    while (net::receive_now(socket, sink, sizeof sink) > 0) {
    }
    net::close_socket(socket);
}

// Rounded up, so that a wake 0.3 ms away gives 1 and not 0; rounding down would spin through zero
// time-outs until the moment came.
int poll_timeout_ms(Clock::time_point now, Clock::time_point wake) {
    if (wake <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    return static_cast<int>(wait.count());
}

// The bytes of one read, which all fall due together. A write may take only part of them; sent
// marks where the next one goes on.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::size_t sent = 0;
};

}  // namespace

// A bandwidth cap shared by every connection for one direction: the time at which the line is
// free again.
struct LatencyProxy::Pace {
    explicit Pace(std::uint64_t rate) : bytes_per_second(rate) {}

    // How many bytes may go at `now` (0: none before *retry_at).
    std::size_t allowed(Clock::time_point now, Clock::time_point* retry_at) {
        // Without a cap free_at stays untouched and the lock is not needed.
        if (bytes_per_second == 0) return kReadBytes;
        std::lock_guard lock(mutex);
        if (now < free_at) {
            *retry_at = free_at;
            // The line is still paying for earlier bytes, perhaps those of another connection.
            return 0;
        }
        // About 10 ms worth at a time keeps the flow smooth.
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes_per_second / 100, 1024,
                                                                  kReadBytes));
    }

    // Books the line for the time the bytes take at the capped rate: at 1,000,000 bytes per
    // second, allowed() grants 10,000 bytes and charging them moves free_at on by 10 ms. Two
    // connections may both be granted bytes before either is charged; their costs then add up, so
    // the average rate still holds.
    void charge(std::size_t bytes, Clock::time_point now) {
        if (bytes_per_second == 0) return;
        std::lock_guard lock(mutex);
        const auto cost = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) /
                                          static_cast<double>(bytes_per_second)));
        // Starting from now when the line has been idle keeps unused time from being saved up for
        // a later burst.
        free_at = std::max(free_at, now) + cost;
    }

    const std::uint64_t bytes_per_second;
    std::mutex mutex;
    Clock::time_point free_at{};
};

// One proxied connection. Its thread closes both sockets at the end of run_link and then sets
// finished, after which the acceptor may join the thread and drop the entry.
struct LatencyProxy::Link {
    net::Socket client = net::kNoSocket;
    net::Socket server = net::kNoSocket;
    std::atomic<bool> finished{false};
    std::thread thread;
};

namespace {

// One direction of a connection: what was read from `from` and waits to be written to `to`.
struct Direction {
    Direction(net::Socket source, net::Socket sink, bool to_client)
        : from(source), to(sink), towards_client(to_client) {}

    net::Socket from;
    net::Socket to;
    bool towards_client;
    std::deque<Chunk> line;
    // Bytes in line not yet sent, the part of a half-sent chunk included; read_from adds to it and
    // write_to takes away.
    std::size_t held = 0;
    Clock::time_point last_due{};    // chunks keep their order
    Clock::time_point not_before{};  // nothing arrives earlier (the handshake's round trip)
    // Set by an end or a reset of the source. It stops further reads, while the chunks before it
    // still go out.
    bool source_ended = false;
    bool source_reset = false;
    Clock::time_point end_due{};
    bool end_passed = false;
    // Bytes written to `to` so far, compared with cut_after_bytes.
    std::uint64_t carried = 0;

    bool wants_read() const { return !source_ended && held < LatencyProxy::kWindowBytes; }
};

enum class Step { Go, Done, Reset };

}  // namespace

LatencyProxy::LatencyProxy(int target_port, Settings settings)
    : settings_(settings),
      target_port_(target_port),
      to_server_pace_(std::make_unique<Pace>(settings.bytes_per_second)),
      to_client_pace_(std::make_unique<Pace>(settings.bytes_per_second)) {
    // A throwing constructor runs no destructor, so the failure path below closes the socket
    // itself. The thread starts last because accept_loop uses the other members.
    listen_socket_ = net::open_socket();
    if (listen_socket_ == net::kNoSocket) throw std::runtime_error("cannot create a socket");
    port_ = net::bind_loopback(listen_socket_, 0);
    if (port_ <= 0 || !net::listen_on(listen_socket_)) {
        net::close_socket(listen_socket_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

LatencyProxy::LatencyProxy(int target_port) : LatencyProxy(target_port, Settings{}) {}

LatencyProxy::~LatencyProxy() {
    // The flag must come before the joins, as both kinds of thread run until they see it. With the
    // acceptor gone nothing else changes links_, so the loop needs no lock, and the listening
    // socket is closed once nobody waits on it.
    stopping_ = true;
    acceptor_.join();
    for (const auto& link : links_) link->thread.join();
    net::close_socket(listen_socket_);
}

std::string LatencyProxy::url(const std::string& scheme) const {
    const std::string host = scheme == "https" ? https_host() : "127.0.0.1";
    return scheme + "://" + host + ":" + std::to_string(port_) + "/";
}

void LatencyProxy::retarget(int target_port) { target_port_ = target_port; }

// Each link remembers the generation it started with and ends when the number differs; links
// started later read the new number and carry on.
void LatencyProxy::close_all() { ++close_generation_; }

bool LatencyProxy::take_cut() {
    if (settings_.cut_limit <= 0) {
        ++cuts_;
        return true;
    }
    // Claims one of the limited cuts. With a limit of 1 and two connections arriving together, one
    // moves the count from 0 to 1; the other's exchange fails, reloads done as 1 and leaves the
    // loop with false.
    int done = cuts_.load();
    while (done < settings_.cut_limit) {
        if (cuts_.compare_exchange_weak(done, done + 1)) return true;
    }
    return false;
}

void LatencyProxy::reap_finished() {
    std::lock_guard lock(links_mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
        // The flag is the last thing the link's thread sets, so this join hardly waits.
        if ((*it)->finished) {
            (*it)->thread.join();
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

void LatencyProxy::accept_loop() {
    while (!stopping_) {
        reap_finished();
        if (net::wait_readable(listen_socket_, static_cast<int>(kTick.count())) <= 0) continue;
        const net::Socket client = net::accept_connection(listen_socket_);
        if (client == net::kNoSocket) continue;
        ++accepted_;
        net::send_without_delay(client);
        net::make_nonblocking(client);
        const net::Socket server = connect_to(target_port_.load());
        if (server == net::kNoSocket) {
            // The client's connect has already succeeded by now, so a reset is how it learns that
            // the target refused.
            net::reset_connection(client);
            continue;
        }
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = server;
        // The list holds pointers, so this reference stays valid while other entries come and go.
        Link& running = *link;
        std::lock_guard lock(links_mutex_);
        links_.push_back(std::move(link));
        running.thread = std::thread([this, &running] {
            run_link(running);
            running.finished = true;
        });
    }
}

void LatencyProxy::run_link(Link& link) {
    const auto delay = settings_.delay;
    const Clock::time_point accepted = Clock::now();
    Direction up{link.client, link.server, false};
    Direction down{link.server, link.client, true};
    // With a delay of 50 ms, a request read right after accepting is due at 150 ms instead of 50:
    // 100 ms for the handshake, then its own way.
    up.not_before = accepted + 2 * delay;  // SYN and SYN-ACK
    Pace* const paces[2] = {to_server_pace_.get(), to_client_pace_.get()};
    Direction* const directions[2] = {&up, &down};
    const int generation = close_generation_.load();
    bool may_cut = settings_.cut_after_bytes > 0;
    std::vector<char> buffer(kReadBytes);

    // Reads what `d.from` has: a chunk to pass on later, or its end.
    auto read_from = [&](Direction& d, Clock::time_point now) {
        // Both directions share the buffer, which works because the bytes are copied into a chunk
        // before the next read.
        const long got = net::receive_now(d.from, buffer.data(), buffer.size());
        if (got == net::kWouldWait) return;
        const Clock::time_point due = std::max({now + delay, d.last_due, d.not_before + delay});
        d.last_due = due;
        if (got > 0) {
            d.line.push_back({due, std::string(buffer.data(), static_cast<std::size_t>(got))});
            d.held += static_cast<std::size_t>(got);
            return;
        }
        // The end gets a due time like a chunk and is acted on once the line is empty, so it
        // cannot overtake data.
        d.source_ended = true;
        d.source_reset = got < 0;
        d.end_due = due;
    };

    // Writes the due part of the line to `d.to`.
    auto write_to = [&](Direction& d, Pace& pace, Clock::time_point now) -> Step {
        Clock::time_point ignored;
        // Asked again after the wait, since another connection may have used the line meanwhile.
        // The retry time is not needed here: the main loop works it out on its next pass.
        std::size_t budget = pace.allowed(now, &ignored);
        if (budget == 0 || d.line.empty()) return Step::Go;
        Chunk& chunk = d.line.front();
        std::size_t count = std::min(budget, chunk.bytes.size() - chunk.sent);
        if (d.towards_client && may_cut) {
            // Stops exactly at the limit: with cut_after_bytes at 100,000 and 98,304 carried, at
            // most 1,696 more bytes go out.
            count = static_cast<std::size_t>(
                std::min<std::uint64_t>(count, settings_.cut_after_bytes - d.carried));
        }
        const long sent = net::send_now(d.to, chunk.bytes.data() + chunk.sent, count);
        if (sent == net::kWouldWait) return Step::Go;
        if (sent < 0) return Step::Reset;
        pace.charge(static_cast<std::size_t>(sent), now);
        chunk.sent += static_cast<std::size_t>(sent);
        d.held -= static_cast<std::size_t>(sent);
        d.carried += static_cast<std::uint64_t>(sent);
        if (chunk.sent == chunk.bytes.size()) d.line.pop_front();
        if (d.towards_client && may_cut && d.carried >= settings_.cut_after_bytes) {
            if (take_cut()) return Step::Reset;
            // This also lifts the clamp above, which would otherwise allow 0 bytes from here on.
            may_cut = false;  // the cuts went to other connections
        }
        return Step::Go;
    };

    Step outcome = Step::Go;
    while (outcome == Step::Go) {
        // Looked at on every pass, and no wait is planned for longer than kTick, so a stop or
        // close_all is noticed within about 20 ms.
        if (stopping_ || close_generation_.load() != generation) {
            outcome = Step::Done;
            break;
        }
        // Both ends have been passed on; outcome is still Go, which leads to the orderly close
        // below.
        if (up.end_passed && down.end_passed) break;
        Clock::time_point now = Clock::now();
        Clock::time_point wake = now + kTick;
        net::Watch watches[2];
        watches[0].socket = link.client;
        watches[1].socket = link.server;
        // Each socket is the source of one direction and the sink of the other, so one watch may
        // collect a read from one and a write from the other.
        auto slot = [&](net::Socket s) -> net::Watch& {
            return s == link.client ? watches[0] : watches[1];
        };
        for (int i = 0; i < 2; ++i) {
            Direction& d = *directions[i];
            if (d.wants_read()) slot(d.from).read = true;
            if (!d.line.empty()) {
                Clock::time_point ready = d.line.front().due;
                // Writing is asked for only when the chunk is due and the pace allows it. A
                // writable socket would otherwise end each wait at once and keep the loop busy.
                // When the pace refuses, ready becomes the time the line is free.
                if (ready <= now && paces[i]->allowed(now, &ready) > 0) {
                    slot(d.to).write = true;
                } else {
                    wake = std::min(wake, ready);
                }
            } else if (d.source_ended && !d.end_passed) {
                if (d.end_due <= now) {
                    if (d.source_reset) {
                        outcome = Step::Reset;
                        break;
                    }
                    // Only this direction ends; the other may go on carrying an answer after the
                    // client has finished sending.
                    net::shutdown_sending(d.to);
                    d.end_passed = true;
                } else {
                    wake = std::min(wake, d.end_due);
                }
            }
        }
        if (outcome != Step::Go) break;
        if (!net::wait_sockets(watches, 2, poll_timeout_ms(now, wake))) {
            outcome = Step::Reset;
            break;
        }
        // The wait took time, and arrivals must be stamped with the moment they are read.
        now = Clock::now();
        for (int i = 0; i < 2 && outcome == Step::Go; ++i) {
            Direction& d = *directions[i];
            if (slot(d.from).readable) read_from(d, now);
            if (slot(d.to).writable) outcome = write_to(d, *paces[i], now);
        }
    }
    if (outcome == Step::Reset) {
        net::reset_connection(link.client);
        net::reset_connection(link.server);
    } else {
        close_orderly(link.client);
        close_orderly(link.server);
    }
}

}  // namespace emw::test
