// A real dlt-daemon on loopback (no UDP, its files in a temporary folder): the socket that
// SocketTransport returns carries what an application logs through the daemon, and a stopped
// daemon reads as refused with the DLT wording.
#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "PeerProcess.hpp"
#include "SocketTransport.hpp"
#include "TestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using SocketTransport::ConnectError;
using TestSupport::PeerProcess;

TEST(SocketTransportPeerTest, CarriesADLTDaemonsStream) {
    TestSupport::TempDir dir;
    const uint16_t port = TestSupport::freeLoopbackPort();
    TestSupport::writeFile(dir.file("dlt.conf"), "ECUId = LUMI\n"
                                                 "SendContextRegistration = 0\n"
                                                 "UDPConnectionSetup = 0\n"
                                                 "BindAddress = ::ffff:127.0.0.1\n"  // the daemon binds IPv6 sockets
                                                 "LoggingMode = 2\n"
                                                 "LoggingFilename = " + dir.file("daemon.log") + "\n"
                                                 "PersistanceStoragePath = " + dir.path() + "\n"
                                                 "ControlSocketPath = " + dir.file("ctrl.sock") + "\n");
    std::optional<PeerProcess> daemon;
    daemon.emplace(std::vector<std::string>{"dlt-daemon", "-c", dir.file("dlt.conf"), "-t", dir.path(), "-p",
                                            std::to_string(port)},
                   std::vector<std::string>{}, dir.file("daemon.out"));

    std::expected<int, ConnectError> fd = std::unexpected(ConnectError::refused());
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !fd && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms))
        fd = SocketTransport::connect("127.0.0.1", port, 5);
    ASSERT_TRUE(fd) << fd.error().message() << "\n" << TestSupport::readFile(dir.file("daemon.out"));

    const std::string line = "lumivane socket transport check";
    TestSupport::writeFile(dir.file("input.txt"), line + "\n");
    {
        PeerProcess adaptor({"sh", "-c", "exec dlt-adaptor-stdin -a LMVT -c SOCK -t 2000 < " + dir.file("input.txt")},
                            {"DLT_PIPE_DIR=" + dir.path(), "DLT_INITIAL_LOG_LEVEL=::6"}, dir.file("adaptor.out"));
        ASSERT_TRUE(adaptor.wait(10s));
    }
    std::string received;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         received.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        pollfd wanted{*fd, POLLIN, 0};
        if (::poll(&wanted, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(received.find(line), std::string::npos) << TestSupport::readFile(dir.file("adaptor.out"));
    ::close(*fd);

    daemon.reset();
    const auto refused = SocketTransport::connect("127.0.0.1", port, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ConnectError::Kind::refused);
    EXPECT_EQ(refused.error().message(), "Connection refused — no DLT daemon is listening on that host:port.");
}

}  // namespace
