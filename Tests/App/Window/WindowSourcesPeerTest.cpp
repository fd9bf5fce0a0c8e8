// ctest-labels: threaded peers
// Android auto-connect against Debian's real adb server on a free loopback port: a server that
// knows no device gives the "no ready device" line and connects nothing.
#include <gtest/gtest.h>

#include "../Sources/AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Support/GuiActor.hpp"
#include "Platform/SystemLog.hpp"
#include "Window/WindowSources.hpp"

namespace window_sources_peer_test {

TEST(WindowSourcesPeerTest, AServerWithoutDevicesConnectsNothing) {
    AndroidTesting::RealADBServer server;
    if (const std::string reason = server.start(); !reason.empty()) GTEST_SKIP() << reason;
    SystemLog::Recorder log;
    QObject window;
    std::vector<std::string> connected;
    bool done = false;
    GuiActor::spawn([](WindowSources::AutoConnectWindow target, uint16_t port, bool& done) -> asio::awaitable<void> {
        co_await WindowSources::autoConnectAndroid(std::move(target), "127.0.0.1", port);
        done = true;
    }({&window, [] { return true; }, [&](const std::string& serial) { connected.push_back(serial); }}, server.port(),
                                                                                           done));
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return done; }, std::chrono::seconds(15)));
    EXPECT_TRUE(connected.empty());
    const auto lines = log.matching("android auto-connect");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "android auto-connect: no ready device on the adb server");
    EXPECT_EQ(lines[0].category, "ui");
    EXPECT_TRUE(server.stop()) << "the adb server is still running";
}

}  // namespace window_sources_peer_test
