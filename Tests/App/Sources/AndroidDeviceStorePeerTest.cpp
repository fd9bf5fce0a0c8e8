// ctest-labels: threaded peers
// The device store and the logcat source against Debian's real adb server, started here on a
// free loopback port with its own home and temporary folders and emulator scanning off.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "AppTestSupport.hpp"
#include "PeerProcess.hpp"
#include "SourceTesting.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "TestSupport.hpp"

namespace android_device_store_peer_test {

namespace {

using namespace std::chrono_literals;
using AppTestSupport::runUntil;

class AndroidDeviceStorePeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server would open any USB device with an adb interface: leave such machines alone.
        std::error_code ignored;
        if (std::filesystem::exists("/dev/bus/usb", ignored) && !std::filesystem::is_empty("/dev/bus/usb", ignored)) {
            skipReason_ = "this machine has USB devices; the real adb server is not started near them";
            return;
        }
        dir_ = new TestSupport::TempDir();
        port_ = TestSupport::freeLoopbackPort();
        const int code = TestSupport::runToEnd({"adb", "-P", std::to_string(port_), "start-server"}, environment(),
                                               dir_->file("adb.out"));
        if (code != 0) skipReason_ = "adb start-server failed: " + TestSupport::readFile(dir_->file("adb.out"));
    }

    static void TearDownTestSuite() {
        if (!dir_) return;
        TestSupport::runToEnd({"adb", "-P", std::to_string(port_), "kill-server"}, environment(), dir_->file("adb.out"));
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             TestSupport::acceptsOnLoopback(port_) && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(TestSupport::acceptsOnLoopback(port_)) << "the adb server is still running";
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }

    static std::vector<std::string> environment() {
        return {"HOME=" + dir_->path(), "ANDROID_SDK_HOME=" + dir_->path(), "ANDROID_USER_HOME=" + dir_->path(),
                "TMPDIR=" + dir_->path(), "ADB_EMU=0", "ADB_LOCAL_TRANSPORT_MAX_PORT=0", "ADB_MDNS=0"};
    }

    static inline TestSupport::TempDir* dir_ = nullptr;
    static inline uint16_t port_ = 0;
    static inline std::string skipReason_;
};

TEST_F(AndroidDeviceStorePeerTest, TheServerListsNoDeviceAndACaptureOfAnUnknownSerialFails) {
    AndroidDeviceStore store("127.0.0.1", port_);
    store.refresh();
    ASSERT_TRUE(runUntil([&] { return !store.isRefreshing(); }, 10s));
    EXPECT_TRUE(store.devices().empty());
    EXPECT_EQ(store.lastError(), std::nullopt);

    SourceTesting::WindowStore window(SourceDescriptor::logcat());
    AndroidLogcatSource source("emulator-5554", window.store.path(), nullptr, "127.0.0.1", port_);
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
