/*
 * Relays each accepted connection with two pump threads, one per direction, while one acceptor
 * thread takes new connections and clears away ended ones. The threads share an atomic mode, which
 * the pumps read before each receive and again, under sendMutex_, before each send. No wait lasts
 * longer than a tick without a fresh look at the stop token, so a mode change or the destructor
 * takes hold quickly.
 */
#include "Support/FaultProxy.hpp"

#include "Support/LoopbackServer.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// The longest single wait or sleep of a proxy thread, and so about how late it notices a stop or a
// new mode.
constexpr int tickMilliseconds = 10;

// A hangup or socket error counts as ready too, so that the following call reports it. A timeout
// and a failed poll both give false, and callers just go round again.
bool waitFor(int fd, short events, int milliseconds) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

}  // namespace

// Owns both sockets and both pumps. running starts at 2 and each pump takes one off as it ends; at
// 0 the acceptor may remove the connection.
struct FaultProxy::Connection {
    int client = -1;
    int target = -1;
    std::atomic<int> running{2};
    std::jthread up;
    std::jthread down;

    ~Connection() {
        // Assigning an empty jthread requests a stop and joins. Both pumps must be gone before the
        // sockets close, or one could use a descriptor number that has since been given to
        // something else.
        up = {};  // joins
        down = {};
        if (client >= 0) ::close(client);
        if (target >= 0) ::close(target);
    }
};

FaultProxy::FaultProxy(std::string targetHost, uint16_t targetPort)
    : targetHost_(std::move(targetHost)), targetPort_(targetPort) {
    const auto listener = listenOnLoopback(64);
    listener_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

FaultProxy::~FaultProxy() {
    acceptor_.request_stop();
    // The acceptor is joined before mutex_ is taken, because its loop needs that mutex to finish a
    // round. After this no connection can be added.
    acceptor_ = {};
    std::lock_guard lock(mutex_);
    // All pumps are told to stop before any is joined, so they wind down together instead of one
    // connection after another.
    for (auto& connection : connections_) {
        connection->up.request_stop();
        connection->down.request_stop();
    }
    connections_.clear();
    ::close(listener_);
}

int FaultProxy::connectTarget() const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(targetPort_);
    // Only a numeric IPv4 address is understood; a name such as "localhost" gives -1, and the
    // caller then closes the client.
    if (::inet_pton(AF_INET, targetHost_.c_str(), &address.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void FaultProxy::acceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            // Connections whose both directions ended are closed here.
            std::lock_guard lock(mutex_);
            // Removing an entry joins its two pumps, which at a count of 0 have nothing left to do
            // but return.
            connections_.remove_if([](const auto& c) { return c->running.load() == 0; });
        }
        if (!waitFor(listener_, POLLIN, tickMilliseconds)) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before the mode and the target are looked at, so connections that are closed at
        // once count as well.
        ++accepted_;
        if (mode_.load() == Mode::cut) {
            ::close(client);
            continue;
        }
        const int target = connectTarget();
        if (target < 0) {
            ::close(client);
            continue;
        }
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        connection->client = client;
        connection->target = target;
        // The pumps keep this reference. It stays valid when the unique_ptr moves into the list,
        // since the object itself does not move.
        auto& c = *connection;
        c.up = std::jthread([this, &c](std::stop_token s) { pump(s, c.client, c.target, c); });
        c.down = std::jthread([this, &c](std::stop_token s) { pump(s, c.target, c.client, c); });
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
    }
}

void FaultProxy::pump(std::stop_token stop, int from, int to, Connection& connection) {
    using Clock = std::chrono::steady_clock;
    char buffer[16384];
    while (!stop.stop_requested()) {
        const Mode mode = mode_.load();
        if (mode == Mode::cut) {
            // Both ends see the connection end; the other direction's pump sees it too.
            ::shutdown(from, SHUT_RDWR);
            ::shutdown(to, SHUT_RDWR);
            break;
        }
        if (mode == Mode::stall) {
            // Leave the bytes in the kernel: the peer's writes block, nothing arrives, nothing closes.
            std::this_thread::sleep_for(std::chrono::milliseconds(tickMilliseconds));
            continue;
        }
        if (!waitFor(from, POLLIN, tickMilliseconds)) continue;
        size_t chunk = sizeof buffer;
        // Read once per round, so that the chunk size and the delay after it use the same rate. It
        // is never 0, which the division below relies on.
        const uint64_t rate = rate_.load();
        // About a twentieth of a second's worth, at least one byte: at 1000 bytes per second a
        // chunk is at most 51 bytes and takes 51 ms; at 1,000,000 the buffer limits it to 16384
        // bytes, about 16 ms.
        if (mode == Mode::throttle) chunk = std::max<size_t>(1, std::min<uint64_t>(chunk, rate / 20 + 1));
        const ssize_t n = ::recv(from, buffer, chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            ::shutdown(to, SHUT_WR);  // pass the end on; the other direction goes on
            break;
        }
        const auto started = Clock::now();
        size_t sent = 0;
        bool failed = false;
        while (sent < static_cast<size_t>(n) && !stop.stop_requested()) {
            // setMode() takes the same mutex, so the mode seen here holds until the send is done.
            // The send does not block, and the mutex is released before any wait, so a full socket
            // cannot hold up a mode change.
            std::unique_lock lock(sendMutex_);
            const Mode now = mode_.load();
            if (now == Mode::cut) {
                failed = true;
                break;
            }
            if (now == Mode::stall) {
                // Bytes read before the stall are held, not dropped: they go on after it.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(tickMilliseconds));
                continue;
            }
            const ssize_t w = ::send(to, buffer + sent, static_cast<size_t>(n) - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            lock.unlock();
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                waitFor(to, POLLOUT, tickMilliseconds);
                continue;
            }
            if (w <= 0) {
                failed = true;
                break;
            }
            sent += static_cast<size_t>(w);
        }
        forwarded_ += sent;
        if (failed) {
            ::shutdown(from, SHUT_RDWR);
            ::shutdown(to, SHUT_RDWR);
            break;
        }
        if (mode == Mode::throttle) {
            // Counted from before the send, so time spent sending is part of the delay and not
            // added to it.
            const auto due = started + std::chrono::microseconds(static_cast<int64_t>(sent * 1'000'000 / rate));
            // Leaving throttle mode ends the wait early. A new rate does not: it applies from the
            // next chunk.
            while (Clock::now() < due && !stop.stop_requested() && mode_.load() == Mode::throttle)
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(tickMilliseconds)));
        }
    }
    --connection.running;
}

}  // namespace TestSupport
