#pragma once
// A TCP server on a free loopback port for suites that stand in for a peer (adb server, relay).
// Connections are handed to the handler one at a time on the server's own thread and closed
// when the handler returns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace TestSupport {

/// Makes the close of the connection `fd` a reset (RST) rather than an orderly end: the peer's
/// next read fails with ECONNRESET.
void resetOnClose(int fd);

/// A close-on-exec TCP socket listening on 127.0.0.1 at a free port (the caller closes `fd`);
/// throws when there is none.
struct LoopbackListener {
    int fd = -1;
    uint16_t port = 0;
};
LoopbackListener listenOnLoopback(int backlog);

class LoopbackServer {
public:
    using Handler = std::function<void(int fd)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    /// Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    /// Closes the listening socket once the running handler (if any) returns; later connects
    /// are refused. May be called from the handler.
    void stopListening() { stopListening_ = true; }

private:
    void run(std::stop_token stop);

    Handler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopListening_{false};
    std::jthread thread_;
};

/// Peer-side wire helpers; they fail the running test (and return what they have) on errors.
namespace Wire {
/// Bytes up to a line feed (not kept), or to the end of the stream.
std::string readLine(int fd);
std::string readExactly(int fd, size_t count);
/// Everything until the peer closes, or until `milliseconds` pass without data.
std::string readAll(int fd, int milliseconds = 5000);
void writeAll(int fd, std::string_view bytes);
/// True when nothing arrives on `fd` within `milliseconds` (the peer neither sent nor closed).
bool staysQuiet(int fd, int milliseconds);
}  // namespace Wire

}  // namespace TestSupport
