/*
 * Forwards TCP connections from a loopback port to a target port and holds the bytes back, so that
 * the line seems slow, narrow or broken. One thread accepts connections and gives each a Link with
 * a thread of its own. There two Directions read chunks, stamp them with a due time and write them
 * once that time has come and the shared Pace has room. Stop and close requests are flags that the
 * loops look at between polls. Shutdown has to end the accepting thread before the links, since
 * that thread still adds to them.
 */
#include "support/latency_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>
#include <vector>

namespace emw::test {

bool latency_proxy_available() { return true; }

namespace {

using Clock = std::chrono::steady_clock;

// The size of one read, and also the most that a Pace grants at once.
constexpr std::size_t kReadBytes = 64 * 1024;
// How often a quiet connection looks at the stop and close flags.
constexpr auto kTick = std::chrono::milliseconds(20);

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Without this the kernel may hold small writes back until earlier ones are acknowledged, which
// would add to the configured delay.
void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connected socket to 127.0.0.1:port, or -1.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    no_delay(fd);
    return fd;
}

// Closes with a reset (RST) instead of an orderly close.
void reset_socket(int fd) {
    // Lingering switched on with a time of zero makes close drop unsent data and send the reset.
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(fd);
}

// Sends the end of stream, reads away whatever the peer still had on its way (closing with
// unread bytes would send a reset), and closes.
void close_orderly(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
}

// Rounds up, so that poll does not return just before the due time and then spin with a timeout of
// 0: 1.2 ms left becomes 2 ms.
int poll_timeout_ms(Clock::time_point now, Clock::time_point wake) {
    if (wake <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    return static_cast<int>(wait.count());
}

// Bytes from one read. They may leave in several writes, and `sent` marks where the next one
// starts.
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
        // A rate of 0 means no cap; charge() then leaves free_at alone as well.
        if (bytes_per_second == 0) return kReadBytes;
        std::lock_guard lock(mutex);
        if (now < free_at) {
            *retry_at = free_at;
            return 0;
        }
        // About 10 ms worth at a time keeps the flow smooth.
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes_per_second / 100, 1024,
                                                                  kReadBytes));
    }

    // Books bytes that were really sent. At 1,000,000 bytes per second allowed() grants 10,000
    // bytes, and charging them moves free_at on by 10 ms. Two connections may both get a grant
    // before either is charged; both costs then add up here, so the average rate still holds.
    void charge(std::size_t bytes, Clock::time_point now) {
        if (bytes_per_second == 0) return;
        std::lock_guard lock(mutex);
        const auto cost = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) /
                                          static_cast<double>(bytes_per_second)));
        // Starting from `now` after a pause keeps idle time from being saved up for a later burst.
        free_at = std::max(free_at, now) + cost;
    }

    const std::uint64_t bytes_per_second;
    std::mutex mutex;
    Clock::time_point free_at{};
};

// Owned by links_ through a pointer, so its address stays the same while its thread works on it.
// The thread sets `finished` as its last act, after closing both sockets; joining is then short.
struct LatencyProxy::Link {
    int client = -1;
    int server = -1;
    std::atomic<bool> finished{false};
    std::thread thread;
};

namespace {

// One direction of a connection: what was read from `from` and waits to be written to `to`.
struct Direction {
    Direction(int source, int sink, bool to_client)
        : from(source), to(sink), towards_client(to_client) {}

    int from;
    int to;
    bool towards_client;
    std::deque<Chunk> line;
    // Bytes read but not yet written, over all chunks in `line`.
    std::size_t held = 0;
    Clock::time_point last_due{};    // chunks keep their order
    Clock::time_point not_before{};  // nothing arrives earlier (the handshake's round trip)
    bool source_ended = false;
    bool source_reset = false;
    // When the end of the stream may be passed on; it is delayed like data.
    Clock::time_point end_due{};
    bool end_passed = false;
    std::uint64_t carried = 0;

    // A full window stops reading, so the sender is slowed by TCP itself. The check comes before
    // the read, so `held` can pass the window by less than one read.
    bool wants_read() const { return !source_ended && held < LatencyProxy::kWindowBytes; }
};

// Go keeps the connection running, Done closes it in order, and Reset breaks both sides off.
enum class Step { Go, Done, Reset };

}  // namespace

// Port 0 lets the kernel pick a free port, which getsockname then reports. The thread starts last
// because it uses the listening socket at once.
LatencyProxy::LatencyProxy(int target_port, Settings settings)
    : settings_(settings),
      target_port_(target_port),
      to_server_pace_(std::make_unique<Pace>(settings.bytes_per_second)),
      to_client_pace_(std::make_unique<Pace>(settings.bytes_per_second)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("cannot create a socket");
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 128) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LatencyProxy::LatencyProxy(int target_port) : LatencyProxy(target_port, Settings{}) {}

// After the acceptor is joined nothing adds to links_, so the loop can walk it without the lock.
// The link threads see stopping_ too and end by themselves. The listening socket must stay open
// until the acceptor has stopped polling it.
LatencyProxy::~LatencyProxy() {
    stopping_ = true;
    acceptor_.join();
    for (const auto& link : links_) link->thread.join();
    ::close(listen_fd_);
}

std::string LatencyProxy::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
}

// Takes effect for connections accepted later; running links keep the server socket they have.
void LatencyProxy::retarget(int target_port) { target_port_ = target_port; }

// A link ends when the number differs from the one it read at its start. Unlike a flag, this needs
// no clearing before new connections can run.
void LatencyProxy::close_all() { ++close_generation_; }

// Claims one cut for the calling link; without a positive limit it succeeds each time. With a
// limit of 2 and one cut done, two links may race from 1 to 2: one wins, the other reloads 2 and
// gets false.
bool LatencyProxy::take_cut() {
    if (settings_.cut_limit <= 0) {
        ++cuts_;
        return true;
    }
    int done = cuts_.load();
    while (done < settings_.cut_limit) {
        if (cuts_.compare_exchange_weak(done, done + 1)) return true;
    }
    return false;
}

// Joins and drops links whose thread is done, so a long-lived proxy does not collect them.
// accept_loop calls it on each turn.
void LatencyProxy::reap_finished() {
    std::lock_guard lock(links_mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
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
        pollfd wait{listen_fd_, POLLIN, 0};
        // The short timeout is what lets the loop see stopping_ while no client comes.
        if (::poll(&wait, 1, static_cast<int>(kTick.count())) <= 0) continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++accepted_;
        no_delay(client);
        const int server = connect_to(target_port_.load());
        if (server < 0) {
            // The client is already connected here, so a target that cannot be reached shows up as
            // a broken connection, not as a refused one.
            reset_socket(client);
            continue;
        }
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = server;
        // Refers to the object on the heap, so it stays valid when the pointer moves into links_.
        Link& running = *link;
        std::lock_guard lock(links_mutex_);
        links_.push_back(std::move(link));
        running.thread = std::thread([this, &running] {
            run_link(running);
            running.finished = true;
        });
    }
}

// Each turn sets up what to wait for, polls, then reads and writes at most once per direction. It
// runs until both ends have been passed on, a stop or close is asked for, or something calls for a
// reset. Both sockets are closed here in each case.
void LatencyProxy::run_link(Link& link) {
    const auto delay = settings_.delay;
    const Clock::time_point accepted = Clock::now();
    Direction up{link.client, link.server, false};
    Direction down{link.server, link.client, true};
    // With a 50 ms delay, a request read 1 ms after accept is due at 150 ms: 100 for the handshake
    // and 50 for its own trip.
    up.not_before = accepted + 2 * delay;  // SYN and SYN-ACK
    Pace* const paces[2] = {to_server_pace_.get(), to_client_pace_.get()};
    Direction* const directions[2] = {&up, &down};
    const int generation = close_generation_.load();
    bool may_cut = settings_.cut_after_bytes > 0;
    std::vector<char> buffer(kReadBytes);

    // Reads what `d.from` has: a chunk to pass on later, or its end.
    auto read_from = [&](Direction& d, Clock::time_point now) {
        const ssize_t got = ::recv(d.from, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // The latest of the three wins, so a chunk never overtakes an earlier one. `down` keeps
        // the clock's epoch as not_before, which has no effect.
        const Clock::time_point due = std::max({now + delay, d.last_due, d.not_before + delay});
        d.last_due = due;
        if (got > 0) {
            d.line.push_back({due, std::string(buffer.data(), static_cast<std::size_t>(got))});
            d.held += static_cast<std::size_t>(got);
            return;
        }
        // Zero bytes mean an orderly end and a negative result a broken connection; both wait for
        // end_due behind the queued data.
        d.source_ended = true;
        d.source_reset = got < 0;
        d.end_due = due;
    };

    // Writes the due part of the line to `d.to`.
    auto write_to = [&](Direction& d, Pace& pace, Clock::time_point now) -> Step {
        Clock::time_point ignored;
        std::size_t budget = pace.allowed(now, &ignored);
        // The budget can be gone although poll was asked for this write, because another
        // connection used the shared line meanwhile.
        if (budget == 0 || d.line.empty()) return Step::Go;
        Chunk& chunk = d.line.front();
        std::size_t count = std::min(budget, chunk.bytes.size() - chunk.sent);
        if (d.towards_client && may_cut) {
            // Stops exactly at the cut. With a cut after 100,000 bytes and 65,536 carried, at most
            // 34,464 more may go. While may_cut holds, `carried` is below the limit, so the
            // subtraction cannot wrap.
            count = static_cast<std::size_t>(
                std::min<std::uint64_t>(count, settings_.cut_after_bytes - d.carried));
        }
        const ssize_t sent = ::send(d.to, chunk.bytes.data() + chunk.sent, count,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // A full socket buffer is no failure; the chunk stays in front and is tried again on a
            // later turn.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Step::Go
                                                                             : Step::Reset;
        }
        pace.charge(static_cast<std::size_t>(sent), now);
        chunk.sent += static_cast<std::size_t>(sent);
        d.held -= static_cast<std::size_t>(sent);
        d.carried += static_cast<std::uint64_t>(sent);
        if (chunk.sent == chunk.bytes.size()) d.line.pop_front();
        if (d.towards_client && may_cut && d.carried >= settings_.cut_after_bytes) {
            if (take_cut()) return Step::Reset;
            may_cut = false;  // the cuts went to other connections
        }
        return Step::Go;
    };

    Step outcome = Step::Go;
    while (outcome == Step::Go) {
        if (stopping_ || close_generation_.load() != generation) {
            // Bytes still waiting in the lines are dropped.
            outcome = Step::Done;
            break;
        }
        // Leaves with Go, which closes in order below.
        if (up.end_passed && down.end_passed) break;
        Clock::time_point now = Clock::now();
        Clock::time_point wake = now + kTick;
        pollfd fds[2] = {{link.client, 0, 0}, {link.server, 0, 0}};
        // Compares with the link's own socket, not with the entries, because unused entries get -1
        // further down.
        auto slot = [&](int fd) -> pollfd& { return fd == link.client ? fds[0] : fds[1]; };
        for (int i = 0; i < 2; ++i) {
            Direction& d = *directions[i];
            if (d.wants_read()) slot(d.from).events |= POLLIN;
            if (!d.line.empty()) {
                // Begins as the due time and becomes the time the line is free if the Pace
                // refuses, so `wake` gets whichever holds the chunk back.
                Clock::time_point ready = d.line.front().due;
                if (ready <= now && paces[i]->allowed(now, &ready) > 0) {
                    slot(d.to).events |= POLLOUT;
                } else {
                    wake = std::min(wake, ready);
                }
            } else if (d.source_ended && !d.end_passed) {
                if (d.end_due <= now) {
                    if (d.source_reset) {
                        outcome = Step::Reset;
                        break;
                    }
                    ::shutdown(d.to, SHUT_WR);
                    // Closes just one direction; the other may go on carrying data.
                    d.end_passed = true;
                } else {
                    wake = std::min(wake, d.end_due);
                }
            }
        }
        if (outcome != Step::Go) break;
        // A socket with nothing asked of it is left out: its hang-up alone would wake every poll.
        for (pollfd& fd : fds) {
            if (fd.events == 0) fd.fd = -1;
        }
        if (::poll(fds, 2, poll_timeout_ms(now, wake)) < 0 && errno != EINTR) {
            outcome = Step::Reset;
            break;
        }
        // The poll may have slept, and due times and pacing need the time after it.
        now = Clock::now();
        for (int i = 0; i < 2 && outcome == Step::Go; ++i) {
            Direction& d = *directions[i];
            const pollfd& from = slot(d.from);
            // A hang-up or error counts as readable, so that recv can report what happened.
            if (from.fd >= 0 && (from.events & POLLIN) &&
                (from.revents & (POLLIN | POLLHUP | POLLERR))) {
                read_from(d, now);
            }
            const pollfd& to = slot(d.to);
            if (to.fd >= 0 && (to.events & POLLOUT) && (to.revents & (POLLOUT | POLLERR))) {
                outcome = write_to(d, *paces[i], now);
            }
        }
    }
    if (outcome == Step::Reset) {
        reset_socket(link.client);
        reset_socket(link.server);
    } else {
        close_orderly(link.client);
        close_orderly(link.server);
    }
}

}  // namespace emw::test
