// ctest-labels: threaded
// The source tools through the MCP server's handling of a request line: their defaults and
// argument rules, status results, and the Android listing as text or as an error result.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AwaitSupport.hpp"
#include "EngineHarness.hpp"
#include "EngineToolDispatcher.hpp"
#include "LoopbackServer.hpp"
#include "MCPServer.hpp"
#include "PeerProcess.hpp"

using namespace EngineHarness;

namespace {

// None of these tests calls list_devices, so the snapshot source the dispatcher needs can hand
// back an empty value.
asio::awaitable<DeviceSnapshot> emptySnapshot() { co_return DeviceSnapshot{}; }

// Sends one tools/call line and returns only its result member. EXPECT_TRUE doesn't stop the test,
// so a missing reply is replaced by "{}": it still parses, and the result comes back as null.
nlohmann::json call(MCPServer& server, const std::string& name, const nlohmann::json& arguments) {
    const std::string line = nlohmann::json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                                            {"params", {{"name", name}, {"arguments", arguments}}}}
                                 .dump();
    const auto reply = TestSupport::runAwaitable(server.handle(line));
    EXPECT_TRUE(reply.has_value()) << line;
    return nlohmann::json::parse(reply.value_or("{}"))["result"];
}

// The status travels as JSON inside a text item, which is why it is parsed a second time. isError
// must be false even when a connection failed, because that failure is told in the status note.
nlohmann::json statusIn(const nlohmann::json& result) {
    EXPECT_EQ(result["isError"], false);
    return nlohmann::json::parse(result["content"][0]["text"].get<std::string>());
}

class EngineToolDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = makeEngine(fakes.storePath());
        server = std::make_unique<MCPServer>(std::make_shared<EngineToolDispatcher>(emptySnapshot, engine));
    }
    void TearDown() override {
        // The server goes first, and with it the dispatcher that was handed the engine, before
        // dropEngine takes the engine itself.
        server.reset();
        dropEngine(engine);
    }
    // Declared first, so it is destroyed last: the store path that the engine was made with comes
    // from here.
    FakeLogTools fakes;
    std::shared_ptr<LogCaptureEngine> engine;
    std::unique_ptr<MCPServer> server;
};

TEST_F(EngineToolDispatcherTest, SourceToolsPassTheirArgumentsByTheRulesAndAnswerTheStatus) {
    const std::string refused = "Connection refused — no DLT daemon is listening on that host:port.";
    // Port -5 becomes 0 and 70000 becomes 65535, as the notes show. The unknown level "loud" is
    // not refused either; that call still gets as far as the connection attempt.
    const struct {
        std::string tool;
        nlohmann::json arguments;
        std::string note;
    } cases[] = {
        // Ports out of range are clamped; 0 and 65535 have nothing listening on loopback here.
        {"connect_dlt_daemon", {{"host", "127.0.0.1"}, {"port", -5}}, "Could not connect to 127.0.0.1:0 — " + refused},
        {"connect_dlt_daemon", {{"host", "127.0.0.1"}, {"port", 70000}},
         "Could not connect to 127.0.0.1:65535 — " + refused},
        {"connect_remote_mac", {{"host", "127.0.0.1"}, {"port", 70000}, {"level", "loud"}},
         "Could not connect to 127.0.0.1:65535 — Connection refused — is lumivane-relay running on that Mac (and the "
         "port right)?"},
        {"load_file", {{"path", "nowhere.dlt"}}, "No file at nowhere.dlt — check the path (it must be absolute)."},
        {"load_file", {{"path", TestSupport::fixturePath("dlt/daemon-capture.dlt")}},
         "Loaded daemon-capture.dlt (DLT capture) — 26 message(s). Query them with search_logs (fields: ecu, app, "
         "context, type, count, session, tmsp, level)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // One engine serves all cases and neighbouring notes differ, so a note left over from the
        // case before would fail here.
        EXPECT_EQ(statusIn(call(*server, c.tool, c.arguments))["note"], c.note);
    }
}

TEST_F(EngineToolDispatcherTest, AndroidToolsAnswerTheListingOrTheStatus) {
    TestSupport::LoopbackServer adb([](int fd) {
        // An adb request is four hex digits of length followed by the payload: 4 + 14 = 18 bytes
        // for "host:devices-l". They are consumed but not compared.
        TestSupport::Wire::readExactly(fd, 4 + std::string("host:devices-l").size());
        const std::string list = "emulator-5554 offline product:p/x model:m device:d transport_id:1\n";
        // The answer is OKAY, the length as four hex digits, then the list. The list here has 66
        // bytes, so the length reads 0042.
        TestSupport::Wire::writeAll(fd, fmt::format("OKAY{:04x}{}", list.size(), list));
    });
    // The port is set on the main thread, and before the first call, so that the listing goes to
    // the fake server.
    onMainSync([&] { engine->adbPort = adb.port(); });
    const auto listed = call(*server, "list_android_devices", nlohmann::json::object());
    EXPECT_EQ(listed["isError"], false);
    // Compared as raw text, which also pins the key order and the escaped slash in p\/x. The
    // transport_id from the adb line does not appear.
    EXPECT_EQ(listed["content"][0]["text"],
              R"([{"serial":"emulator-5554","state":"offline","product":"p\/x","model":"m","device":"d","isEmulator":true}])");
    // An offline device is refused through the status note, not as an error result.
    EXPECT_EQ(statusIn(call(*server, "connect_android_logcat", {{"serial", "emulator-5554"}}))["note"],
              "Device emulator-5554 is 'offline', not ready to stream. Wait for it to finish booting (state should be "
              "'device').");

    const uint16_t nothing = TestSupport::freeLoopbackPort();
    // The same engine now points at a port without a listener. A listing has no status to carry a
    // note, so this failure must come back with isError true.
    onMainSync([&] { engine->adbPort = nothing; });
    const auto failed = call(*server, "list_android_devices", nlohmann::json::object());
    EXPECT_EQ(failed["isError"], true);
    EXPECT_EQ(failed["content"][0]["text"],
              fmt::format("No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio "
                          "launches the adb server automatically), or run `adb start-server`.",
                          nothing));
}

}  // namespace
