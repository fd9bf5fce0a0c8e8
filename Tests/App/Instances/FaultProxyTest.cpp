// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Support/FaultProxy.hpp"
#include "Support/LoopbackServer.hpp"

namespace fault_proxy_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::FaultProxy;
namespace Wire = TestSupport::Wire;

// An echo peer behind the proxy.
struct Echo {
    // The handler echoes whatever arrives until read returns 0 (the client's end) or an error, and
    // returning ends its work on that connection.
    TestSupport::LoopbackServer server{[](int fd) {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            Wire::writeAll(fd, std::string_view(buffer, static_cast<size_t>(n)));
        }
    }};
    // Must stay declared after `server`: members are built in declaration order, and this
    // initializer asks the server for its port.
    FaultProxy proxy{"127.0.0.1", server.port()};
};

int connectTo(uint16_t port);

TEST(FaultProxyTest, ForwardsBothWaysAndStallsWithoutClosing) {
    Echo echo;
    const int fd = connectTo(echo.proxy.port());
    ASSERT_GE(fd, 0);
    Wire::writeAll(fd, "hello\n");
    EXPECT_EQ(Wire::readLine(fd), "hello");

    // The echo above has already come back, so the connection is known to run through the proxy to
    // the peer before the stall starts.
    echo.proxy.stall();
    Wire::writeAll(fd, "held\n");
    EXPECT_TRUE(Wire::staysQuiet(fd, 300));  // neither data nor an end
    echo.proxy.forward();
    EXPECT_EQ(Wire::readLine(fd), "held");  // nothing was lost
    ::close(fd);
}

TEST(FaultProxyTest, CutClosesOpenConnectionsAndRefusesNewOnes) {
    Echo echo;
    const int fd = connectTo(echo.proxy.port());
    ASSERT_GE(fd, 0);
    // A round trip comes first because connect can return before the proxy has accepted the
    // connection; the reply proves there is an open one to cut.
    Wire::writeAll(fd, "x\n");
    EXPECT_EQ(Wire::readLine(fd), "x");
    echo.proxy.cut();
    EXPECT_EQ(Wire::readAll(fd, 5000), "");  // the end arrives (well before 5 s)
    ::close(fd);

    const int again = connectTo(echo.proxy.port());
    ASSERT_GE(again, 0);  // TCP accepts; the proxy closes at once
    EXPECT_EQ(Wire::readAll(again, 5000), "");
    ::close(again);
    echo.proxy.forward();
    const int third = connectTo(echo.proxy.port());
    Wire::writeAll(third, "back\n");
    EXPECT_EQ(Wire::readLine(third), "back");
    ::close(third);
}

TEST(FaultProxyTest, ThrottlePacesBytes) {
    Echo echo;
    echo.proxy.throttle(2000);
    const int fd = connectTo(echo.proxy.port());
    ASSERT_GE(fd, 0);
    const std::string payload(1000, 'p');
    // The clock starts before the write, so the time covers both directions. 1001 / 2000 is about
    // 0.5 s for one of them, so the 400 ms bound holds even if the echo flows back while the
    // payload is still being sent.
    const auto start = std::chrono::steady_clock::now();
    Wire::writeAll(fd, payload + "\n");
    EXPECT_EQ(Wire::readLine(fd), payload);
    // 1001 bytes each way at 2000 B/s take about half a second per direction.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    ::close(fd);
}

// Makes a blocking IPv4 connection to a port on this machine, given in host byte order. The caller
// owns the returned descriptor and must close it; on failure it is closed here and -1 is returned.
int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

}  // namespace fault_proxy_test
