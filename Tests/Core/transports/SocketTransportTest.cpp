// ctest-labels: threaded
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Support/LoopbackServer.hpp"
#include "transports/SocketTransport.hpp"

namespace socket_transport_test {

namespace {

using SocketTransport::ConnectError;
using TestSupport::LoopbackServer;

// A loopback socket bound to a port, optionally listening with a backlog of 0.
struct BoundSocket {
    int fd = -1;
    uint16_t port = 0;
    explicit BoundSocket(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd, 0), 0);
        }
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
    }
    ~BoundSocket() { ::close(fd); }
};

// A listener that never accepts, with its accept queue filled by clients of our own, so that
// the kernel drops further connection attempts silently: a peer that never answers, on loopback.
struct SilentListener : BoundSocket {
    std::vector<int> fillers;
    SilentListener() : BoundSocket(true) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        for (int i = 0; i < 16; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers.push_back(client);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd entry{client, POLLOUT, 0};
            if (::poll(&entry, 1, 200) == 0) return;  // this one hangs: the queue is full
        }
        ADD_FAILURE() << "could not fill the accept queue";
    }
    ~SilentListener() {
        for (int client : fillers) ::close(client);
    }
};

// Runs `work` on a thread of its own inside a fresh network namespace (no interfaces up), so
// a name lookup there fails locally instead of asking the machine's resolver.
template <class F>
void inPrivateNetwork(F work) {
    bool isolated = false;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        isolated = true;
        work();
    }).join();
    if (!isolated) GTEST_SKIP() << "cannot create a network namespace here";
}

TEST(SocketTransportTest, FailuresAreClassifiedWithTheirMessages) {
    BoundSocket closedPort(false);  // bound, not listening: the kernel refuses connections
    SilentListener silent;

    const auto refused = SocketTransport::connect("127.0.0.1", closedPort.port, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ConnectError::Kind::refused);
    EXPECT_EQ(refused.error().message(), "Connection refused — no DLT daemon is listening on that host:port.");

    // A limit under a second is a limit, not "wait forever".
    const auto started = std::chrono::steady_clock::now();
    const auto timedOut = SocketTransport::connect("127.0.0.1", silent.port, 0.3);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), ConnectError::unreachable());
    EXPECT_EQ(timedOut.error().message(),
              "Host unreachable — check the address, the network, and that the target is powered on.");
    EXPECT_GE(waited, std::chrono::milliseconds(250));

    inPrivateNetwork([] {
        const auto unresolved = SocketTransport::connect("nothing-here.lumivane.invalid", 80, 1);
        ASSERT_FALSE(unresolved);
        EXPECT_EQ(unresolved.error(), ConnectError::unreachable());
    });
}

TEST(SocketTransportTest, ConnectedSocketIsBlockingAndCloseOnExec) {
    struct Case {
        std::string host;
        int family;
    };
    // Where "localhost" also names ::1 (tried first, refused here), the IPv4 address still connects.
    for (const Case& c : {Case{"127.0.0.1", AF_INET}, Case{"localhost", AF_INET}}) {
        SCOPED_TRACE(c.host);
        LoopbackServer server([](int fd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            TestSupport::Wire::writeAll(fd, "hello");
        });
        const auto fd = SocketTransport::connect(c.host, server.port(), 5);
        ASSERT_TRUE(fd) << fd.error().text;
        EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        ASSERT_EQ(::getpeername(fd->get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
        EXPECT_EQ(peer.ss_family, c.family);
        // The server writes only after a pause: a blocking read waits for it instead of failing.
        char buffer[5];
        EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 5);
        EXPECT_EQ(std::string(buffer, 5), "hello");
    }
}

TEST(SocketTransportTest, ConnectsOverIPv6Loopback) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (listener >= 0) ::close(listener);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto fd = SocketTransport::connect("::1", ntohs(address.sin6_port), 5);
    ASSERT_TRUE(fd) << fd.error().text;
    ::close(listener);
}

TEST(SocketTransportTest, TimeLimitsBecomeMilliseconds) {
    struct Case {
        double seconds;
        int milliseconds;
    };
    for (const Case& c : {Case{5, 5000}, Case{3, 3000}, Case{0.5, 500}, Case{0.0001, 1}, Case{0, 0}, Case{-2, 0},
                          Case{std::nan(""), 0}, Case{INFINITY, INT_MAX}, Case{3e9, INT_MAX}}) {
        EXPECT_EQ(SocketTransport::timeLimitMilliseconds(c.seconds), c.milliseconds) << c.seconds;
    }
}

TEST(SocketTransportTest, SendingToAClosedPeerFailsWithoutSigpipe) {
    LoopbackServer server([](int) {});  // accepts and closes at once
    const auto fd = SocketTransport::connect("127.0.0.1", server.port(), 5);
    ASSERT_TRUE(fd);
    TestSupport::Wire::readAll(fd->get());  // wait for the server's close
    const std::string chunk(64 * 1024, 'x');
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) failed = !SocketTransport::sendAll(fd->get(), chunk);
    EXPECT_TRUE(failed);  // and the process is still here: no SIGPIPE
}

}  // namespace

}  // namespace socket_transport_test
