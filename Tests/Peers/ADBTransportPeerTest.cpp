// The adb client against Debian's real adb server, started here on a free loopback port with
// its own home and temporary folders, emulator scanning off, and stopped again at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "transports/ADBTransport.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace adb_transport_peer_test {

namespace {

using namespace std::chrono_literals;
using ADBTransport::ADBError;

class ADBTransportPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server would open any USB device with an adb interface; where this machine has
        // USB devices at all, leave them alone.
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

    // Keys, logs and settings of this server stay in the test's folder; no emulator scan.
    static std::vector<std::string> environment() {
        return {"HOME=" + dir_->path(), "ANDROID_SDK_HOME=" + dir_->path(), "ANDROID_USER_HOME=" + dir_->path(),
                "TMPDIR=" + dir_->path(), "ADB_EMU=0", "ADB_LOCAL_TRANSPORT_MAX_PORT=0", "ADB_MDNS=0"};
    }

    static inline TestSupport::TempDir* dir_ = nullptr;
    static inline uint16_t port_ = 0;
    static inline std::string skipReason_;
};

TEST_F(ADBTransportPeerTest, ListsNoDevicesAndNamesTheMissingOne) {
    const auto devices = ADBTransport::devices("127.0.0.1", port_);
    ASSERT_TRUE(devices) << devices.error().message();
    EXPECT_TRUE(devices->empty());
    EXPECT_EQ(ADBTransport::pickTarget(*devices, std::nullopt), std::nullopt);

    for (const std::string serial : {"emulator-5554", "R58M12ABCDE"}) {
        const auto stream = ADBTransport::connectLogcat(serial, "127.0.0.1", port_);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().kind, ADBError::Kind::deviceNotFound) << stream.error().message();
        EXPECT_NE(stream.error().message().find(serial), std::string::npos) << stream.error().message();
    }
}

}  // namespace

}  // namespace adb_transport_peer_test
