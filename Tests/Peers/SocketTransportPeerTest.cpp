// A real dlt-daemon on loopback (no UDP, its files in a temporary folder): the socket that
// SocketTransport returns carries what an application logs through the daemon, and a stopped
// daemon reads as refused with the DLT wording.
#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "Support/DLTDaemon.hpp"
#include "transports/SocketTransport.hpp"
#include "Support/TestSupport.hpp"

namespace socket_transport_peer_test {

namespace {

using namespace std::chrono_literals;
using SocketTransport::ConnectError;

TEST(SocketTransportPeerTest, CarriesADLTDaemonsStream) {
    TestSupport::TempDir dir;
    std::optional<TestSupport::DLTDaemon> daemon;
    daemon.emplace(dir);
    const uint16_t port = daemon->port();

    auto fd = SocketTransport::connect("127.0.0.1", port, 5);
    ASSERT_TRUE(fd) << fd.error().message() << "\n" << daemon->output();

    // Under load the daemon can take the connection in after the adaptor's line has gone by, so
    // the line goes again until it arrives.
    const std::string line = "lumivane socket transport check";
    std::string received;
    bool closed = false;
    for (int attempt = 0; attempt < 10 && !closed && received.find(line) == std::string::npos; ++attempt) {
        ASSERT_EQ(daemon->sendLines({line}, "LMVT", "SOCK"), 0) << TestSupport::readFile(dir.file("adaptor.out"));
        for (auto deadline = std::chrono::steady_clock::now() + 1s;
             received.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
            pollfd wanted{fd->get(), POLLIN, 0};
            if (::poll(&wanted, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
            if (n <= 0) {
                closed = true;
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(received.find(line), std::string::npos) << TestSupport::readFile(dir.file("adaptor.out"));
    fd->reset();

    daemon.reset();
    const auto refused = SocketTransport::connect("127.0.0.1", port, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ConnectError::Kind::refused);
    EXPECT_EQ(refused.error().message(), "Connection refused — no DLT daemon is listening on that host:port.");
}

}  // namespace

}  // namespace socket_transport_peer_test
