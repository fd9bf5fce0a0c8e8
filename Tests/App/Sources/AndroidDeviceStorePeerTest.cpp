// ctest-labels: threaded peers
// The device store and the logcat source against Debian's real adb server, started here on a
// free loopback port with its own home and temporary folders and emulator scanning off.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "SourceTesting.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Support/TestSupport.hpp"

namespace android_device_store_peer_test {

namespace {

using namespace std::chrono_literals;
using AppTestSupport::runUntil;

class AndroidDeviceStorePeerTest : public TestSupport::RealADBServerTest {};

TEST_F(AndroidDeviceStorePeerTest, TheServerListsNoDeviceAndACaptureOfAnUnknownSerialFails) {
    AndroidDeviceStore store("127.0.0.1", adbPort());
    store.refresh();
    ASSERT_TRUE(runUntil([&] { return !store.isRefreshing(); }, 10s));
    EXPECT_TRUE(store.devices().empty());
    EXPECT_EQ(store.lastError(), std::nullopt);

    SourceTesting::WindowStore window(SourceDescriptor::logcat());
    AndroidLogcatSource source("emulator-5554", window.store.path(), nullptr, "127.0.0.1", adbPort());
    source.start();
    ASSERT_TRUE(runUntil([&] { return source.status().kind == AndroidLogcatSource::Status::Kind::failed; }, 10s));
    // The server's own words for a serial it does not know.
    EXPECT_NE(source.status().text.find("'emulator-5554' not found"), std::string::npos) << source.status().text;
    EXPECT_FALSE(source.isRunning());
}

TEST_F(AndroidDeviceStorePeerTest, APortWithoutAServerGivesTheNotListeningText) {
    const uint16_t nobody = TestSupport::freeLoopbackPort();
    AndroidDeviceStore store("127.0.0.1", nobody);
    store.refresh();
    ASSERT_TRUE(runUntil([&] { return !store.isRefreshing(); }, 10s));
    EXPECT_TRUE(store.devices().empty());
    EXPECT_EQ(store.lastError(),
              fmt::format("No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio "
                          "launches the adb server automatically), or run `adb start-server`.",
                          nobody));
}

}  // namespace

}  // namespace android_device_store_peer_test
