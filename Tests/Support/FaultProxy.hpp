#pragma once
// A TCP proxy on a free loopback port in front of a loopback peer, for suites that need a
// connection to misbehave on cue: pass bytes through, cut every connection, stall (hold bytes
// without closing) or throttle to a byte rate. The mode applies at once to open connections and
// to new ones; bytes held by a stall flow again when the mode goes back to forwarding.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace TestSupport {

class FaultProxy {
public:
    enum class Mode { forward, cut, stall, throttle };

    /// Listens on 127.0.0.1 at a free port and forwards to `targetHost` (a loopback address)
    /// and `targetPort`.
    FaultProxy(std::string targetHost, uint16_t targetPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    uint16_t port() const { return port_; }

    /// Bytes pass both ways as they come (the start mode).
    void forward() { setMode(Mode::forward); }
    /// Every open connection is closed; new ones are accepted and closed at once.
    void cut() { setMode(Mode::cut); }
    /// Nothing passes either way and nothing is closed: peers see a silent connection. New
    /// connections are accepted (so a TCP connect succeeds) and stall likewise.
    void stall() { setMode(Mode::stall); }
    /// At most `bytesPerSecond` pass each way, per connection.
    void throttle(uint64_t bytesPerSecond) {
        rate_ = bytesPerSecond == 0 ? 1 : bytesPerSecond;
        setMode(Mode::throttle);
    }
    Mode mode() const { return mode_.load(); }

    /// Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    /// Bytes passed on so far, both ways together.
    uint64_t forwarded() const { return forwarded_.load(); }

private:
    struct Connection;
    /// Once it returns no pump is passing bytes under the old mode.
    void setMode(Mode mode) {
        std::lock_guard lock(sendMutex_);
        mode_ = mode;
    }
    void acceptLoop(std::stop_token stop);
    void pump(std::stop_token stop, int from, int to, Connection& connection);
    int connectTarget() const;

    std::string targetHost_;
    uint16_t targetPort_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<Mode> mode_{Mode::forward};
    std::atomic<uint64_t> rate_{1};
    std::atomic<int> accepted_{0};
    std::atomic<uint64_t> forwarded_{0};
    std::mutex sendMutex_;  // held by a pump while it checks the mode and sends
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;  // under mutex_
    std::jthread acceptor_;
};

}  // namespace TestSupport
