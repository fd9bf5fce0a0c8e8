// The list_android_devices answer: the server's devices in order, identity keys only when the
// server gave them, and the tool's JSON conventions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/ListAndroidDevicesTool.hpp"

namespace list_android_devices_tool_test {

namespace {

using ADBTransport::Device;
using ListAndroidDevicesTool::AndroidDevice;

// The expected flags show how the emulator flag follows the serial: "emulator-5554" gets true,
// while the bare word "emulator" with nothing after it stays false. State plays no part in the
// selection, so the "offline" entry is listed like the others. The vectors are compared whole,
// which makes a changed order fail as well.
TEST(ListAndroidDevicesToolTest, DevicesKeepTheServersOrderAndIdentity) {
    const std::vector<Device> listed = {
        {"R58M123", "device", std::nullopt, std::nullopt, std::nullopt},
        {"emulator-5554", "offline", "sdk_car_x86_64", "sdk_car", "emulator_car"},
        {"emulator", "device", std::nullopt, "m", std::nullopt},
    };
    const std::vector<AndroidDevice> expected = {
        {"R58M123", "device", std::nullopt, std::nullopt, std::nullopt, false},
        {"emulator-5554", "offline", "sdk_car_x86_64", "sdk_car", "emulator_car", true},
        {"emulator", "device", std::nullopt, "m", std::nullopt, false},
    };
    EXPECT_EQ(ListAndroidDevicesTool::devices(listed), expected);
}

TEST(ListAndroidDevicesToolTest, JsonLeavesOutWhatTheServerDidNotSay) {
    // The answers are compared as text, so the key order is part of the contract: serial, state,
    // product, model, device, isEmulator. An empty optional drops its key instead of writing null,
    // as in the "R58M123" case, while a false isEmulator is still written.
    const struct {
        std::vector<AndroidDevice> devices;
        std::string json;
    } cases[] = {
        {{}, "[]"},
        {{{"emulator-5554", "device", "sdk_car_x86_64", "sdk_car", "emulator_car", true}},
         R"([{"serial":"emulator-5554","state":"device","product":"sdk_car_x86_64","model":"sdk_car","device":"emulator_car","isEmulator":true}])"},
        {{{"R58M123", "unauthorized", std::nullopt, std::nullopt, std::nullopt, false}},
         R"([{"serial":"R58M123","state":"unauthorized","isEmulator":false}])"},
        // Slashes escaped; text outside ASCII as it is.
        {{{"10.0.2.2:5555/x", "device", std::nullopt, "Pixel·7", std::nullopt, false}},
         R"([{"serial":"10.0.2.2:5555\/x","state":"device","model":"Pixel·7","isEmulator":false}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(ListAndroidDevicesTool::jsonText(c.devices), c.json);
}

}  // namespace

}  // namespace list_android_devices_tool_test
