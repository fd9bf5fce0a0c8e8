// ctest-labels: threaded
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include "transports/ADBTransport.hpp"
#include "Support/ADBServers.hpp"
#include "Support/LoopbackServer.hpp"

namespace adb_transport_test {

namespace {

using ADBTransport::ADBError;
using ADBTransport::Device;
using TestSupport::LoopbackServer;
namespace Wire = TestSupport::Wire;

using TestSupport::FakeADBServer;
using Script = FakeADBServer::Script;

// Puts the length in front as four hex digits, the framing used by adb: "closed" becomes
// "0006closed". The count is in bytes, so a multi-byte character adds more than one.
std::string prefixed(std::string_view text) { return fmt::format("{:04x}{}", text.size(), text); }

// The optional values go in the order product, model, name, where name is what the line calls
// device:. One left out is nullopt, which differs from an empty string.
Device device(std::string serial, std::string state, std::optional<std::string> product = {},
              std::optional<std::string> model = {}, std::optional<std::string> name = {}) {
    return Device{std::move(serial), std::move(state), std::move(product), std::move(model), std::move(name)};
}

// Each case runs against a fake server that answers with a fixed payload, so the length digits,
// the line splitting and the key:value pairs are tested together through devices().
TEST(ADBTransportTest, ReadsTheDeviceListLines) {
    struct Case {
        std::string label;
        std::string payload;  // what follows OKAY, length digits included
        std::vector<Device> devices;
    };
    // The usb: and transport_id: pairs have no counterpart in the expected Device, so they must be
    // skipped without disturbing the pairs around them.
    const std::string unauthorized =
        "R58M12ABCDE\tunauthorized usb:1-1 product:beyond1 model:SM_G973F device:beyond1 transport_id:3";
    // The lengths are real byte counts: 20 characters and six newlines make 26, which is 001a and
    // gives a hex letter to test in both cases, and "+00d" stands for 13. A pair splits at its
    // first colon, so model:Pixel:7 gives "Pixel:7" and replaces the empty model: before it.
    // "device:" gives an empty name, not a missing one, and a line with a serial but no state
    // yields no device.
    const Case cases[] = {
        {"empty payload", "0000", {}},
        {"lower-case length digits",
         "001a" + std::string("emulator-5554\tdevice\n\n\n\n\n\n"),
         {device("emulator-5554", "device")}},
        {"upper-case length digits",
         "001A" + std::string("emulator-5554\tdevice\n\n\n\n\n\n"),
         {device("emulator-5554", "device")}},
        {"signed length digits", "+00d" + std::string("a device\nb c\n"), {device("a", "device"), device("b", "c")}},
        {"pairs of a full line",
         prefixed(unauthorized),
         {device("R58M12ABCDE", "unauthorized", "beyond1", "SM_G973F", "beyond1")}},
        {"serial alone is skipped", prefixed("lonely\nemulator-5556 offline\n"), {device("emulator-5556", "offline")}},
        {"every newline separates",
         prefixed("a device\r\nb device\rc device\vd device\fe device\xC2\x85"
                  "f device\xE2\x80\xA8g device\xE2\x80\xA9h device"),
         {device("a", "device"), device("b", "device"), device("c", "device"), device("d", "device"),
          device("e", "device"), device("f", "device"), device("g", "device"), device("h", "device")}},
        {"runs of spaces and tabs, odd pairs",
         prefixed("  x \t\t device  model:  model:Pixel:7 device: usb:1 noColon product:p:q\n"),
         {device("x", "device", "p:q", "Pixel:7", "")}},
        {"invalid UTF-8 is repaired",
         prefixed("dev\xFF device model:M\xC3\n"),
         {device("dev\xEF\xBF\xBD", "device", std::nullopt, "M\xEF\xBF\xBD")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeADBServer server(Script{{"OKAY" + c.payload}, {}});
        const auto listed = ADBTransport::devices("127.0.0.1", server.port());
        // Must be an ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(listed) << listed.error().message();
        EXPECT_EQ(*listed, c.devices);
        // 000e is 14, the length of "host:devices-l". Exactly one request may be sent for a list.
        EXPECT_EQ(server.requests(), std::vector<std::string>{"000ehost:devices-l"});
    }
}

TEST(ADBTransportTest, DeviceListFailures) {
    struct Case {
        std::string label;
        std::vector<std::string> replies;  // empty: the server accepts and closes at once
        ADBError expected;
    };
    // {port} is a placeholder, because the port is known only once the server of the case is
    // running. A status cut short counts as an unreachable server, while a bad or unfulfilled
    // length after OKAY is a protocol failure: 00ff announces 255 bytes, but only the 8 of
    // "emulator" follow.
    const Case cases[] = {
        {"closed at once", {}, ADBError::serverUnreachable("No response from the adb server at 127.0.0.1:{port}.")},
        {"failure with a reason", {"FAIL" + prefixed("nope, try later")}, ADBError::protocolFailure("nope, try later")},
        {"failure without a readable reason",
         {"FAILzz"},
         ADBError::protocolFailure("adb server rejected host:devices-l")},
        {"status cut short",
         {"OK"},
         ADBError::serverUnreachable("No response from the adb server at 127.0.0.1:{port}.")},
        {"list shorter than announced",
         {"OKAY00ffemulator"},
         ADBError::protocolFailure("truncated device list from the adb server")},
        {"negative length", {"OKAY-001"}, ADBError::protocolFailure("truncated device list from the adb server")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Declared before the server, whose handler refers to it, so that it is destroyed after
        // the server.
        auto replies = c.replies;
        LoopbackServer server([&replies](int fd) {
            if (replies.empty()) return;
            // Takes the whole request, 4 length digits and 14 characters, before replying. Closing
            // a socket that still has unread input can reset the connection, and the client could
            // then lose the reply.
            Wire::readExactly(fd, 18);
            Wire::writeAll(fd, replies.front());
        });
        ADBError expected = c.expected;
        // fmt::runtime is needed because the text is not known at compile time. Texts without the
        // placeholder pass through unchanged.
        expected.text = fmt::format(fmt::runtime(expected.text), fmt::arg("port", server.port()));
        const auto listed = ADBTransport::devices("127.0.0.1", server.port());
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), expected);
    }
    // The factory stores the bare reason and message() adds the prefix, so the cases above compare
    // the reason alone.
    EXPECT_EQ(ADBError::protocolFailure("nope").message(), "adb protocol error: nope");
}

TEST(ADBTransportTest, ASilentServerIsAnsweredWithAnErrorWithinTheLimit) {
    // A server that accepts, reads the requests and then says nothing (or stops halfway)
    // until the client gives up and closes.
    struct Case {
        std::string label;
        std::string saysFirst;  // before falling silent
    };
    const Case cases[] = {
        {"nothing at all", ""},
        {"half a status", "OK"},
        {"status, then no list", "OKAY"},
        {"status, then half the list's length", "OKAY00"},
    };
    // Short, to keep the test quick, yet long enough to measure. The expected message quotes it as
    // "0.3 s", so the two must change together.
    constexpr double limit = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The time limit has to hold for both entry points, the device list and the logcat stream.
        for (const bool stream : {false, true}) {
            LoopbackServer server([&](int fd) {
                Wire::writeAll(fd, c.saysFirst);
                // Keeps the connection open until the client closes it. Returning here would close
                // the socket, and the client would see a lost connection instead of silence.
                Wire::readAll(fd, 20'000);
            });
            const auto started = std::chrono::steady_clock::now();
            const std::string expected = fmt::format(
                "The adb server at 127.0.0.1:{} did not answer within 0.3 s. Restart it (`adb kill-server`, then "
                "`adb start-server`) and try again.",
                server.port());
            if (stream) {
                // With "OKAY" the transport request succeeds and the silence falls on the shell
                // request. The "00" of the longer case would be taken as the start of the shell's
                // status, so that case is left to the device list.
                if (c.saysFirst.size() > 4) continue;  // the transport request gets no list
                const auto fd = ADBTransport::connectLogcat("abc", "127.0.0.1", server.port(), "logcat", limit);
                ASSERT_FALSE(fd);
                EXPECT_EQ(fd.error(), ADBError::serverUnreachable(expected));
            } else {
                const auto listed = ADBTransport::devices("127.0.0.1", server.port(), limit);
                ASSERT_FALSE(listed);
                EXPECT_EQ(listed.error(), ADBError::serverUnreachable(expected));
            }
            const auto took = std::chrono::steady_clock::now() - started;
            // The lower bound leaves 50 ms of slack below the limit and shows that the client
            // really waited. The upper bound is generous for a slow machine but still under the
            // default of 10 s, so a limit that was ignored would fail here.
            EXPECT_GE(took, std::chrono::milliseconds(250));
            EXPECT_LT(took, std::chrono::seconds(5));
        }
    }
    EXPECT_EQ(ADBTransport::defaultReplyLimit, 10.0);
}

TEST(ADBTransportTest, NoServerListeningNamesTheFix) {
    uint16_t port;
    {
        // Opening and closing a server yields a port that was free a moment ago and now has no
        // listener, so connecting to it is refused.
        LoopbackServer gone([](int) {});
        port = gone.port();
    }  // its port is closed again
    const auto listed = ADBTransport::devices("127.0.0.1", port);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, ADBError::Kind::serverUnreachable);
    EXPECT_EQ(listed.error().message(),
              fmt::format("No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio "
                          "launches the adb server automatically), or run `adb start-server`.",
                          port));
    const auto stream = ADBTransport::connectLogcat("emulator-5554", "127.0.0.1", port);
    ASSERT_FALSE(stream);
    // Both entry points report a refused connection with the same kind and text.
    EXPECT_EQ(stream.error(), listed.error());
}

TEST(ADBTransportTest, StreamsTheShellCommandOutput) {
    const std::string logcat = "12-16 06:08:08.123  1234  1250 I ActivityManager: Start proc 4321\n"
                               "12-16 06:08:08.456  4321  4321 E AndroidRuntime: FATAL EXCEPTION: main\n";
    // Two statuses, one for choosing the device and one for the shell command; the log text
    // follows the second.
    FakeADBServer server(Script{{"OKAY", "OKAY"}, logcat});
    auto fd = ADBTransport::connectLogcat("emulator-5554", "127.0.0.1", server.port(), "logcat -v threadtime");
    ASSERT_TRUE(fd) << fd.error().message();
    // Comparing the full text shows that no byte of the log is swallowed along with the status
    // before it, even if both arrive together.
    EXPECT_EQ(Wire::readAll(fd->get()), logcat);
    fd->reset();
    // Each request carries its own length: 001c is 28 for the transport request and 001a is 26 for
    // the shell command. The device must be chosen first, because the shell command goes to the
    // device selected on that connection.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"001chost:transport:emulator-5554", "001ashell:logcat -v threadtime"}));
}

TEST(ADBTransportTest, TransportAndShellFailuresCloseTheSocket) {
    struct Case {
        std::string label;
        std::vector<std::string> replies;
        ADBError expected;
    };
    // The reason in a FAIL reply decides the kind: a missing device or an empty device list gives
    // deviceNotFound, and other reasons give protocolFailure. When the reason has no readable
    // length, the text names the rejected request instead.
    const Case cases[] = {
        {"device not found",
         {"FAIL" + prefixed("device 'abc' not found")},
         ADBError::deviceNotFound("device 'abc' not found")},
        {"no devices",
         {"FAIL" + prefixed("no devices/emulators found")},
         ADBError::deviceNotFound("no devices/emulators found")},
        {"other reason",
         {"FAIL" + prefixed("more than one device/emulator")},
         ADBError::protocolFailure("more than one device/emulator")},
        {"unreadable reason", {"FAILxyz!"}, ADBError::protocolFailure("adb rejected 'host:transport:abc'")},
        {"shell refused", {"OKAY", "FAIL" + prefixed("closed")}, ADBError::protocolFailure("closed")},
        {"shell unanswered",
         {"OKAY", "OK"},
         ADBError::serverUnreachable("No response to 'shell:logcat -v threadtime' from the adb server.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeADBServer server(Script{c.replies, {}});
        const auto fd = ADBTransport::connectLogcat("abc", "127.0.0.1", server.port(), "logcat -v threadtime");
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error(), c.expected);
        // For this kind message() is the server's reason as it stands, without the prefix that a
        // protocol failure gets.
        if (c.expected.kind == ADBError::Kind::deviceNotFound) {
            EXPECT_EQ(fd.error().message(), c.expected.text);
        }
        // One request for each scripted reply: after a refused transport the shell command must
        // not be sent.
        EXPECT_EQ(server.requests().size(), c.replies.size());
        // The caller gets no descriptor on failure, so connectLogcat has to close the socket
        // itself or it would leak.
        EXPECT_TRUE(server.clientClosed());
    }
}

TEST(ADBTransportTest, PicksTheDeviceToRead) {
    // The phone comes before the emulator in the lists below, so choosing the emulator there
    // cannot be the result of list order.
    const Device phone = device("R58M12ABCDE", "device", "beyond1", "SM_G973F");
    const Device emulator = device("emulator-5554", "device", "sdk_car", "AAOS");
    const Device offlineEmulator = device("emulator-5556", "offline");
    const Device unauthorized = device("ZX1", "unauthorized");
    struct Case {
        std::string label;
        std::vector<Device> list;
        std::optional<std::string> serial;
        std::optional<Device> picked;
    };
    // Without a serial the order of choice is a ready emulator, another ready device, then the
    // first entry even if it is not ready. A named serial is matched exactly, whatever its state,
    // and never falls back to another device: "emulator-9999" picks nothing although two ready
    // devices are listed.
    const Case cases[] = {
        {"empty list", {}, std::nullopt, std::nullopt},
        {"ready emulator before a ready phone", {phone, emulator}, std::nullopt, emulator},
        {"empty serial is no serial", {phone, emulator}, "", emulator},
        {"ready phone before unready emulator", {offlineEmulator, phone}, std::nullopt, phone},
        {"only unready devices: the first", {unauthorized, offlineEmulator}, std::nullopt, unauthorized},
        {"named serial, even unready", {emulator, unauthorized}, "ZX1", unauthorized},
        {"named serial that matches nothing", {phone, emulator}, "emulator-9999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ADBTransport::pickTarget(c.list, c.serial), c.picked);
    }

    EXPECT_TRUE(emulator.isEmulator() && emulator.isReady());
    EXPECT_FALSE(phone.isEmulator());
    EXPECT_FALSE(unauthorized.isReady());
    // The model comes first with the serial in parentheses; a device without a model shows its
    // serial alone.
    EXPECT_EQ(phone.displayName(), "SM_G973F (R58M12ABCDE)");
    EXPECT_EQ(unauthorized.displayName(), "ZX1");
    EXPECT_EQ(ADBError::deviceNotReady("X", "offline").message(),
              "Device X is 'offline', not ready to stream. Wait for it to finish booting (state should be 'device').");
    EXPECT_EQ(ADBError::noDevices().message(),
              "No Android devices or emulators are attached. Start an AAOS emulator and try again.");
}

}  // namespace

}  // namespace adb_transport_test
