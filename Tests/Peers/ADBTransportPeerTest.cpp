// The adb client against Debian's real adb server, started here on a free loopback port with
// its own home and temporary folders, emulator scanning off, and stopped again at the end.
#include <gtest/gtest.h>

#include "Support/ADBServers.hpp"
#include "transports/ADBTransport.hpp"

namespace adb_transport_peer_test {

namespace {

using ADBTransport::ADBError;

class ADBTransportPeerTest : public TestSupport::RealADBServerTest {};

TEST_F(ADBTransportPeerTest, ListsNoDevicesAndNamesTheMissingOne) {
    const auto devices = ADBTransport::devices("127.0.0.1", adbPort());
    ASSERT_TRUE(devices) << devices.error().message();
    EXPECT_TRUE(devices->empty());
    EXPECT_EQ(ADBTransport::pickTarget(*devices, std::nullopt), std::nullopt);

    for (const std::string serial : {"emulator-5554", "R58M12ABCDE"}) {
        const auto stream = ADBTransport::connectLogcat(serial, "127.0.0.1", adbPort());
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().kind, ADBError::Kind::deviceNotFound) << stream.error().message();
        EXPECT_NE(stream.error().message().find(serial), std::string::npos) << stream.error().message();
    }
}

}  // namespace

}  // namespace adb_transport_peer_test
