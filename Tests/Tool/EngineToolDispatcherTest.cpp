// ctest-labels: threaded
// The tool calls through the MCP server's handling of a request line: name dispatch, argument
// rules, refusals as error results, status results, the activity stamp.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AwaitSupport.hpp"
#include "EngineHarness.hpp"
#include "EngineToolDispatcher.hpp"
#include "MCPServer.hpp"

using namespace EngineHarness;
using TestSupport::ScopedEnv;

namespace {

// The name "host" and the note "a note" come back in the expected text of the list_devices test.
asio::awaitable<DeviceSnapshot> emptySnapshot() { co_return DeviceSnapshot{{}, {}, "host", std::nullopt, {}, {"a note"}}; }

/// The result of one request line, decoded.
nlohmann::json call(MCPServer& server, const std::string& line) {
    const auto reply = TestSupport::runAwaitable(server.handle(line));
    EXPECT_TRUE(reply.has_value()) << line;
    // The whole reply is returned, so that tests can check the id too. Without a reply, "{}" keeps
    // the parse from throwing after the failed expectation.
    return nlohmann::json::parse(reply.value_or("{}"));
}

// Only builds the line, so that call can also take handwritten requests, such as one without
// params. Left-out arguments are sent as an empty object, not as null.
std::string toolCall(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object()) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                          {"params", {{"name", name}, {"arguments", arguments}}}}
        .dump();
}

class EngineToolDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = makeEngine(fakes.storePath());
        server = std::make_unique<MCPServer>(std::make_shared<EngineToolDispatcher>(emptySnapshot, engine));
    }
    void TearDown() override {
        // Releases the dispatcher, which was given the engine, before the engine is dropped.
        server.reset();
        dropEngine(engine);
    }
    // Must outlive the engine, whose store path it supplies; members are destroyed in reverse
    // order.
    FakeLogTools fakes;
    std::shared_ptr<LogCaptureEngine> engine;
    std::unique_ptr<MCPServer> server;
};

TEST_F(EngineToolDispatcherTest, RefusalsAreErrorResultsThatSayWhatToDo) {
    // Tool names match by exact case, so Capture_Status is unknown. A host of blanks and tabs, or
    // a path that is just an ideographic space (U+3000), is refused as blank, and a host that is
    // left out gets the same kind of answer.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})", "Unknown tool: (none)"},
        {toolCall("Capture_Status"), "Unknown tool: Capture_Status"},
        {toolCall("connect_dlt_daemon", {{"host", " \t "}}), "connect_dlt_daemon requires a 'host' (an IP or hostname)."},
        {toolCall("connect_remote_mac"), "connect_remote_mac requires a 'host' (an IP or hostname)."},
        {toolCall("load_file", {{"path", "\u3000"}}), "load_file requires a 'path' to a .logarchive, .dlt, or .logcat file."},
    };
    for (const auto& [line, text] : cases) {
        SCOPED_TRACE(line);
        const auto reply = call(*server, line);
        EXPECT_EQ(reply["id"], 7);
        EXPECT_EQ(reply["result"]["isError"], true);
        // Ends the test when the count is wrong, before the first item is read below.
        ASSERT_EQ(reply["result"]["content"].size(), 1u);
        EXPECT_EQ(reply["result"]["content"][0]["type"], "text");
        EXPECT_EQ(reply["result"]["content"][0]["text"], text);
    }
    // A call without a tool name still counts as activity.
    onMainSync([&] { engine->lastActivityAt = 0; });
    // The reply was checked above; here only the stamp counts. It was set to 0 just before, so any
    // value above 0 must come from this call.
    call(*server, R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})");
    EXPECT_GT(onMainSync([&] { return engine->lastActivityAt; }), 0);
}

TEST_F(EngineToolDispatcherTest, CaptureToolsAnswerTheStatus) {
    // Set before start_capture, because a process gets its environment when it is launched, and
    // held until the test ends.
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    // A capture level with a capital letter is no level: the default, info, holds.
    auto started = call(*server, toolCall("start_capture", {{"level", "Debug"}, {"maxSizeMB", 7}}));
    EXPECT_EQ(started["result"]["isError"], false);
    auto status = nlohmann::json::parse(started["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(status["capturing"], true);
    EXPECT_EQ(status["level"], "info");
    // Megabytes are decimal: 7 gives 7,000,000 bytes, not 7 × 1,048,576 = 7,340,032.
    EXPECT_EQ(status["capBytes"], 7'000'000);
    EXPECT_EQ(status["processes"][0]["role"], "log stream");
    // Fields without a value are left out of the status, not written as null.
    EXPECT_FALSE(status.contains("stoppedReason"));
    EXPECT_FALSE(status.contains("note"));

    // Rows arrive while the capture runs, so the status is polled until all 20 are retained.
    // Clearing sooner could let late rows spoil the count of 0 expected after clear_logs.
    ASSERT_TRUE(eventually([&] {
        const auto reply = call(*server, toolCall("capture_status"));
        return nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>())["retainedRows"] == 20;
    }));

    // The order matters, since each step works on the state left by the one before: clear while
    // capturing, stop, delete the store, then ask for the status of an engine without a store.
    const struct {
        const char* tool;
        const char* key;
        nlohmann::json value;
    } steps[] = {
        {"clear_logs", "retainedRows", 0},
        {"stop_capture", "stoppedReason", "stopped by request"},
        {"delete_store", "fileSizeBytes", 0},
        {"capture_status", "note", "log store unavailable"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tool);
        const auto reply = call(*server, toolCall(step.tool));
        EXPECT_EQ(reply["result"]["isError"], false);
        status = nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
        EXPECT_EQ(status[step.key], step.value);
        // Clearing leaves the capture running, so its one process is still listed; from
        // stop_capture on the list is empty.
        EXPECT_EQ(status["processes"].size(), std::string_view(step.tool) == "clear_logs" ? 1u : 0u);
    }
}

TEST_F(EngineToolDispatcherTest, ListDevicesAnswersTheListingAlsoWithoutAnEngine) {
    // The listing comes from the snapshot source alone, so a null engine must give the same answer
    // as a real one.
    MCPServer engineless(std::make_shared<EngineToolDispatcher>(emptySnapshot, nullptr));
    for (MCPServer* s : {server.get(), &engineless}) {
        const auto reply = call(*s, toolCall("list_devices"));
        EXPECT_EQ(reply["result"]["isError"], false);
        // The snapshot names no devices, yet the host itself is listed under the id "local".
        EXPECT_EQ(reply["result"]["content"][0]["text"],
                  R"({"devices":[{"id":"local","name":"host","type":"macos","status":"connected","capturable":true}],"notes":["a note"]})");
    }
    // Without an engine the engine's refusal comes before any argument is looked at.
    const auto refused = call(engineless, toolCall("connect_dlt_daemon"));
    // The call also lacks its host, so with an engine it would be refused for that instead.
    EXPECT_EQ(refused["result"]["content"][0]["text"], "capture engine is not available in this context");
    EXPECT_EQ(refused["result"]["isError"], true);
}

TEST(EngineToolDispatcherRulesTest, PortLevelAndBlankRules) {
    // Only an absent port takes the default 3490. A given 0 stays 0, and values outside 0 to 65535
    // move to the nearer end.
    const std::pair<std::optional<int64_t>, uint16_t> ports[] = {
        {std::nullopt, 3490}, {-5, 0}, {0, 0}, {70000, 65535}, {21570, 21570}};
    for (const auto& [value, port] : ports) EXPECT_EQ(EngineToolDispatcher::port(value, 3490), port);

    // Levels match by exact lower-case name; "Debug" and "trace" fall back to info, as an absent
    // level does.
    const std::pair<std::optional<std::string>, CaptureLevel> levels[] = {
        {std::nullopt, CaptureLevel::info}, {"debug", CaptureLevel::debug}, {"Debug", CaptureLevel::info},
        {"default", CaptureLevel::default_}, {"trace", CaptureLevel::info}};
    for (const auto& [text, level] : levels) EXPECT_EQ(EngineToolDispatcher::level(text, CaptureLevel::info), level);

    // Absent, empty, and made up of spaces, tabs or no-break spaces all count as blank. A newline
    // does not, and neither does a name with spaces around it.
    const std::pair<std::optional<std::string>, bool> blanks[] = {
        {std::nullopt, true}, {"", true}, {" \t ", true}, {"\u00a0", true}, {"\n", false}, {" host ", false}};
    for (const auto& [text, blank] : blanks) EXPECT_EQ(EngineToolDispatcher::isBlank(text), blank) << text.value_or("(none)");
}

}  // namespace
