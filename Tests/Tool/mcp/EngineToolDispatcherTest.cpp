// ctest-labels: threaded
// The tool calls through the MCP server's handling of a request line: name dispatch, argument
// rules, refusals as error results, status results, the activity stamp, the source tools.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "Support/AwaitSupport.hpp"
#include "Support/EngineHarness.hpp"
#include "mcp/EngineToolDispatcher.hpp"
#include "Support/LoopbackServer.hpp"
#include "mcp/MCPServer.hpp"
#include "Support/PeerProcess.hpp"
#include "store/EventStore.hpp"

namespace engine_tool_dispatcher_test {

using namespace EngineHarness;
using TestSupport::ScopedEnv;

namespace {

// Stands in for a device scan: one host name, one note and no devices. Both come back in the
// list_devices reply, which ListDevicesAnswersTheListingAlsoWithoutAnEngine compares as raw text,
// so a change here changes that expected string.
asio::awaitable<DeviceSnapshot> emptySnapshot() {
    co_return DeviceSnapshot{{}, {}, "host", std::nullopt, {}, {"a note"}};
}

/// The result of one request line, decoded.
nlohmann::json call(MCPServer& server, const std::string& line) {
    // handle() may give no reply. That is recorded as a failure with the request line, and the
    // "{}" fallback keeps parse from throwing on an empty string.
    const auto reply = TestSupport::runAwaitable(server.handle(line));
    EXPECT_TRUE(reply.has_value()) << line;
    return nlohmann::json::parse(reply.value_or("{}"));
}

// The id is fixed at 7, which is what the raw replies and the id check below expect. dump()
// escapes control characters, so an argument holding a tab still makes a single request line.
std::string toolCall(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object()) {
    return nlohmann::json{
        {"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}}
        .dump();
}

/// The capture status in a status result.
nlohmann::json statusIn(const nlohmann::json& result) {
    // This check does not stop the test. If the result is a refusal, its plain text goes on to
    // parse, which throws, and GoogleTest reports that as a second failure.
    EXPECT_EQ(result["isError"], false);
    return nlohmann::json::parse(result["content"][0]["text"].get<std::string>());
}

// Each test gets its own engine and a server that reaches it through the dispatcher. The tests act
// by sending request lines to the server, and use the engine directly only to read its state,
// change its options or reset its activity stamp.
class EngineToolDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = makeEngine(fakes.storePath());
        server = std::make_unique<MCPServer>(std::make_shared<EngineToolDispatcher>(emptySnapshot, engine));
    }
    void TearDown() override {
        // The server goes first because its dispatcher was handed the engine; dropEngine then runs
        // with no server left that could pass it a call.
        server.reset();
        dropEngine(engine);
    }
    // Declared first, so it is destroyed last: the store path the engine was made with comes from
    // here.
    FakeLogTools fakes;
    std::shared_ptr<LogCaptureEngine> engine;
    std::unique_ptr<MCPServer> server;
};

TEST_F(EngineToolDispatcherTest, RefusalsAreErrorResultsThatSayWhatToDo) {
    // Tool names match by exact case, so Capture_Status is unknown, and a request without params
    // is answered as a call of "(none)". A host of spaces and tabs counts as missing, and so does
    // a path made of U+3000, the ideographic space, so blankness goes beyond ASCII.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})", "Unknown tool: (none)"},
        {toolCall("Capture_Status"), "Unknown tool: Capture_Status"},
        {toolCall("connect_dlt_daemon", {{"host", " \t "}}),
         "connect_dlt_daemon requires a 'host' (an IP or hostname)."},
        {toolCall("connect_remote_mac"), "connect_remote_mac requires a 'host' (an IP or hostname)."},
        {toolCall("load_file", {{"path", "\u3000"}}),
         "load_file requires a 'path' to a .logarchive, .dlt, or .logcat file."},
    };
    for (const auto& [line, text] : cases) {
        SCOPED_TRACE(line);
        const auto reply = call(*server, line);
        EXPECT_EQ(reply["id"], 7);
        EXPECT_EQ(reply["result"]["isError"], true);
        // Asserted rather than expected, since reading element 0 of an empty const array is
        // undefined in nlohmann::json.
        ASSERT_EQ(reply["result"]["content"].size(), 1u);
        EXPECT_EQ(reply["result"]["content"][0]["type"], "text");
        EXPECT_EQ(reply["result"]["content"][0]["text"], text);
    }
    // A call without a tool name still counts as activity.
    onMainSync([&] { Probe::setLastActivityAt(*engine, 0); });
    call(*server, R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})");
    // The stamp was set to 0 just before the call, so a value above 0 can only have been written
    // since then. It is read through onMainSync, the same way it was set.
    EXPECT_GT(onMainSync([&] { return Probe::lastActivityAt(*engine); }), 0);
}

// Walks one capture through its whole life: start, fill, clear, stop, delete, and a last look at
// the missing store. The steps depend on each other, so their order cannot be changed freely.
TEST_F(EngineToolDispatcherTest, CaptureToolsAnswerTheStatus) {
    // With this set, the fake log tool stays up after writing its records, so the capture still
    // has a process to count later. Without it a capture ends on its own, which
    // EachToolsHintsAreTrueOfWhatItDoes waits for.
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    // A capture level with a capital letter is no level: the default, info, holds.
    auto started = call(*server, toolCall("start_capture", {{"level", "Debug"}, {"maxSizeMB", 7}}));
    EXPECT_EQ(started["result"]["isError"], false);
    auto status = nlohmann::json::parse(started["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(status["capturing"], true);
    EXPECT_EQ(status["level"], "info");
    // A megabyte is 1,000,000 bytes here, not 1,048,576, so 7 gives 7,000,000.
    EXPECT_EQ(status["capBytes"], 7'000'000);
    EXPECT_EQ(status["processes"][0]["role"], "log stream");
    // Keys with nothing to say are left out of the status instead of being sent as null.
    EXPECT_FALSE(status.contains("stoppedReason"));
    EXPECT_FALSE(status.contains("note"));

    // Records arrive in the background, so the status is polled until all 20 are stored. Clearing
    // earlier would let late records land after clear_logs, and its expected count of 0 would not
    // hold.
    ASSERT_TRUE(eventually([&] {
        const auto reply = call(*server, toolCall("capture_status"));
        return nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>())["retainedRows"] == 20;
    }));

    // Each step names the one status key that shows its effect. The value is held as JSON so that
    // numbers and strings can share the table.
    const struct {
        const char* tool;
        const char* key;
        nlohmann::json value;
    } steps[] = {
        {"clear_logs", "retainedRows", 0},
        {"stop_capture", "stoppedReason", "stopped by request"},
        {"delete_store", "fileSizeBytes", 0},
        {"capture_status", "note", CaptureNotes::noStore},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tool);
        const auto reply = call(*server, toolCall(step.tool));
        EXPECT_EQ(reply["result"]["isError"], false);
        status = nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
        // status is not const, so looking up an absent key inserts null, which then differs from
        // the expected value: a missing key fails the check instead of crashing.
        EXPECT_EQ(status[step.key], step.value);
        // clear_logs empties the store while the capture runs on, so one process remains. From
        // stop_capture onwards there is none.
        EXPECT_EQ(status["processes"].size(), std::string_view(step.tool) == "clear_logs" ? 1u : 0u);
    }
}

// maxSizeMB of 0 or less is no cap, as the tool's description says; a later start with a size
// caps again.
TEST_F(EngineToolDispatcherTest, ACapOfNoSizeMeansNoCap) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    // The rounds share one engine, so the 1 after the 0 shows that a cap returns after an uncapped
    // start. 2500 gives 2,500,000,000 bytes, more than a signed 32-bit integer can hold, which is
    // why the expected value is an int64_t.
    const struct {
        std::optional<int64_t> megabytes;
        int64_t capBytes;
    } cases[] = {{0, 0}, {1, 1'000'000}, {-1, 0}, {std::nullopt, 1'000'000'000}, {2500, 2'500'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.megabytes ? std::to_string(*c.megabytes) : "absent");
        nlohmann::json arguments = nlohmann::json::object();
        // Absent and 0 are different requests: leaving the key out gives the default of
        // 1,000,000,000 bytes, while 0 lifts the cap.
        if (c.megabytes) arguments["maxSizeMB"] = *c.megabytes;
        const auto status = statusIn(call(*server, toolCall("start_capture", arguments))["result"]);
        EXPECT_EQ(status["capBytes"], c.capBytes);
        EXPECT_FALSE(status.contains("note")) << status.dump();
        // The fake tool keeps running between rounds, so a count of 1 also shows that a new start
        // replaces the running process instead of adding a second.
        EXPECT_EQ(status["processes"].size(), 1u);
    }
}

TEST_F(EngineToolDispatcherTest, BadSearchInputGetsAnAnswerAndTheCaptureGoesOn) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    const auto started = nlohmann::json::parse(
        call(*server, toolCall("start_capture"))["result"]["content"][0]["text"].get<std::string>());
    // Kept for the end of the test: the same pid there shows that the bad requests neither ended
    // nor restarted the capture.
    const auto pid = started["processes"][0]["pid"];
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));

    // Builds the complete reply line, because it is compared as text, key order included. -32602
    // is the JSON-RPC code for invalid params.
    const auto invalid = [](std::string_view what) {
        return R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: )" + std::string(what) +
               "\"}}";
    };
    // A case sets exactly one of the three optionals. The loop looks at reply, then errorText, and
    // otherwise dereferences matched without a check, so a case with none set would read an empty
    // optional.
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> reply;      // the whole reply, when fixed
        std::optional<int64_t> matched;        // else a search answer with this count
        std::optional<std::string> errorText;  // or a refusal
    };
    // Two kinds of refusal are kept apart. An argument of the wrong JSON type, such as a limit of
    // "5" or 2.5, is a protocol error; a well-typed value that cannot be served, such as the level
    // 'bogus', is a tool result with isError true. Odd query text is neither: "!!!" finds 0 rows,
    // and "(fake OR" still finds all 20.
    const Case cases[] = {
        {"a limit sent as text",
         toolCall("search_logs", {{"query", "fake"}, {"limit", "5"}}),
         invalid("arguments.limit must be a whole JSON number"),
         {},
         {}},
        {"a query sent as a number",
         toolCall("search_logs", {{"query", 5}}),
         invalid("arguments.query must be a JSON string"),
         {},
         {}},
        {"a fractional limit",
         toolCall("search_logs", {{"limit", 2.5}}),
         invalid("arguments.limit must be a whole JSON number"),
         {},
         {}},
        {"a level that names none",
         toolCall("search_logs", {{"level", "bogus"}}),
         {},
         {},
         "level 'bogus' names no level. Use one of debug, info, warning, error or fault (that level and the ones above "
         "it are kept), or leave level out."},
        {"an unknown tool", toolCall("search_log"), {}, {}, "Unknown tool: search_log"},
        {"another device's id",
         toolCall("search_logs", {{"deviceId", "AB12"}}),
         {},
         {},
         "The index holds the log of 'local' (this computer), not of 'AB12'. One source is captured at a time: omit "
         "deviceId, or call start_capture with deviceId 'AB12' first — that empties the index."},
        // An empty query has no condition of its own: the last 24 hours answer.
        {"an empty query", toolCall("search_logs", {{"query", ""}}), {}, 20, {}},
        // Punctuation alone leaves the full-text index no word to look for.
        {"a query the full-text index cannot run", toolCall("search_logs", {{"query", "!!!"}}), {}, 0, {}},
        {"an unbalanced query", toolCall("search_logs", {{"query", "(fake OR"}}), {}, 20, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls handle() directly instead of through call(), since the protocol errors are
        // compared as raw text and parsing would lose their exact form.
        const auto replyText = TestSupport::runAwaitable(server->handle(c.line));
        ASSERT_TRUE(replyText);
        if (c.reply) {
            EXPECT_EQ(*replyText, *c.reply);
            // A protocol error carries no "result", so the checks below do not apply to it.
            continue;
        }
        const auto reply = nlohmann::json::parse(*replyText);
        const std::string text = reply["result"]["content"][0]["text"];
        if (c.errorText) {
            EXPECT_EQ(reply["result"]["isError"], true);
            EXPECT_EQ(text, *c.errorText);
        } else {
            EXPECT_EQ(reply["result"]["isError"], false);
            EXPECT_EQ(nlohmann::json::parse(text)["matched"], *c.matched);
        }
    }
    // A plain request with another id shows that the server still answers normally after all the
    // bad ones.
    EXPECT_EQ(TestSupport::runAwaitable(server->handle(R"({"jsonrpc":"2.0","id":9,"method":"ping"})")),
              R"({"jsonrpc":"2.0","id":9,"result":{}})");
    const CaptureStatus after = statusOf(engine);
    EXPECT_TRUE(after.capturing);
    ASSERT_EQ(after.processes.size(), 1u);
    EXPECT_EQ(after.processes[0].pid, pid);
}

TEST_F(EngineToolDispatcherTest, SearchAnswersTheNewestMatchesWithTheStatus) {
    call(*server, toolCall("start_capture"));
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));
    // The limit cuts only what is returned: matched still counts all 8 hits, while returned is 3.
    const auto reply = call(*server, toolCall("search_logs", {{"query", "level:error"}, {"limit", 3}}));
    EXPECT_EQ(reply["result"]["isError"], false);
    const auto answer = nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(answer["matched"], 8);  // every fourth and fifth of the fake's 20 records: error, fault
    EXPECT_EQ(answer["returned"], 3);
    EXPECT_EQ(answer["status"]["retainedRows"], 20);
    std::vector<std::string> seen;
    for (const auto& row : answer["logs"])
        seen.push_back(row["id"].get<std::string>() + " " + row["level"].get<std::string>());
    // Newest first, and level:error keeps fault as well. The matches are rows 4, 5, 9, 10, 14, 15,
    // 19 and 20, so the top three are 20, 19 and 15.
    EXPECT_EQ(seen, (std::vector<std::string>{"20 fault", "19 error", "15 fault"}));
    // Row ids start at 1 while the fake numbers its records from 0, so row 20 holds "fake record
    // 19".
    EXPECT_EQ(answer["logs"][0]["message"], "fake record 19");
    EXPECT_EQ(answer["logs"][0]["process"], "fakeapp");
    EXPECT_EQ(answer["logs"][0]["deviceId"], "local");
}

// A store that cannot be read is an error for the agent that carries SQLite's reason, never an
// answer of "0 matches" or an empty capture.
TEST_F(EngineToolDispatcherTest, AStoreThatCannotBeReadIsAnErrorNotAnEmptyAnswer) {
    call(*server, toolCall("start_capture"));
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));
    // With the capture stopped, no new rows come in while the test locks and overwrites the store
    // behind the engine's back.
    call(*server, toolCall("stop_capture"));
    const std::string path = fakes.storePath();
    // Opens a second connection to the same store file, separate from the engine's. The unique_ptr
    // closes it, so its lifetime decides how long its locks last.
    const auto connect = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        return std::unique_ptr<sqlite3, decltype(&sqlite3_close)>(db, &sqlite3_close);
    };
    const auto exec = [](sqlite3* db, const char* sql) {
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    const auto search = [&] { return call(*server, toolCall("search_logs", {{"query", "fake"}}))["result"]; };
    // The text must open with the engine's own sentence and carry SQLite's message somewhere after
    // it, so that the two causes below can be told apart.
    const auto expectFailure = [](const nlohmann::json& result, const std::string& reason) {
        EXPECT_EQ(result["isError"], true);
        const std::string text = result["content"][0]["text"];
        EXPECT_TRUE(text.starts_with("The log store could not be read (")) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    };
    // The baseline: the store reads well before anything is done to it, so the failures that
    // follow come from the blocks below.
    ASSERT_EQ(nlohmann::json::parse(search()["content"][0]["text"].get<std::string>())["matched"], 20);

    {
        SCOPED_TRACE("another connection holds the store locked");
        auto holder = connect();
        // In SQLite's WAL mode BEGIN EXCLUSIVE alone still lets other connections read. The
        // exclusive locking mode, set first, is what shuts out the search too.
        exec(holder.get(), "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM events WHERE seq = 1;");
        expectFailure(search(), "database is locked");
        // Undoes the DELETE, so the count below is 20 again and not 19. In exclusive locking mode
        // the end of a transaction does not release the file lock; closing the connection at the
        // end of this block does.
        exec(holder.get(), "ROLLBACK;");
    }
    // Released, the store answers as before.
    ASSERT_EQ(nlohmann::json::parse(search()["content"][0]["text"].get<std::string>())["matched"], 20);

    {
        SCOPED_TRACE("pages overwritten");
        // Rows still in the write-ahead log would be read from there and hide the damage done to
        // the main file. The temporary connection is closed by the end of this statement, before
        // the file is opened for writing.
        exec(connect().get(), "PRAGMA wal_checkpoint(TRUNCATE);");  // every row into the main file
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const auto size = static_cast<int64_t>(file.tellg());
        // Makes sure there is more than a single page's worth of data after the first 16384 bytes
        // to overwrite.
        ASSERT_GT(size, 2 * 16384);
        file.seekp(16384);  // page 1, the schema, stays: the rows' pages go
        // Exactly as long as the part being replaced, so the file keeps its size: one of 65,536
        // bytes would get 49,152 bytes of garbage. The pages are damaged, not cut off.
        const std::string garbage(static_cast<size_t>(size - 16384), '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        // Flushes the stream's buffer to the file; otherwise the search below could still read the
        // old pages.
        file.close();
        expectFailure(search(), "database disk image is malformed");
        // The status takes its figures from the store too, so it has to report the same failure
        // instead of showing an empty capture.
        expectFailure(call(*server, toolCall("capture_status"))["result"], "database disk image is malformed");
    }
}

TEST_F(EngineToolDispatcherTest, ListDevicesAnswersTheListingAlsoWithoutAnEngine) {
    MCPServer engineless(std::make_shared<EngineToolDispatcher>(emptySnapshot, nullptr));
    for (MCPServer* s : {server.get(), &engineless}) {
        const auto reply = call(*s, toolCall("list_devices"));
        EXPECT_EQ(reply["result"]["isError"], false);
        // The whole text is compared, so key order counts. With no devices in the snapshot, the
        // list still holds this computer as 'local', under the snapshot's host name.
        EXPECT_EQ(
            reply["result"]["content"][0]["text"],
            R"({"devices":[{"id":"local","name":"host","type":"macos","status":"connected","capturable":true}],"notes":["a note"]})");
    }
    // Without an engine the engine's refusal comes before any argument is looked at.
    const auto refused = call(engineless, toolCall("connect_dlt_daemon"));
    EXPECT_EQ(refused["result"]["content"][0]["text"], "capture engine is not available in this context");
    EXPECT_EQ(refused["result"]["isError"], true);
}

TEST(EngineToolDispatcherRulesTest, PortLevelAndBlankRules) {
    // The default of 3490 is used only when no port is given. Given values are clamped to
    // 0..65535: -5 becomes 0, 70000 becomes 65535, and an explicit 0 stays 0.
    const std::pair<std::optional<int64_t>, uint16_t> ports[] = {
        {std::nullopt, 3490}, {-5, 0}, {0, 0}, {70000, 65535}, {21570, 21570}};
    for (const auto& [value, port] : ports) EXPECT_EQ(EngineToolDispatcher::port(value, 3490), port);

    // Names match by exact case, and unknown ones fall back to the level passed in, so "Debug" and
    // "trace" both give info. "default" is itself the name of a level and does not mean the
    // fallback.
    const std::pair<std::optional<std::string>, CaptureLevel> levels[] = {{std::nullopt, CaptureLevel::info},
                                                                          {"debug", CaptureLevel::debug},
                                                                          {"Debug", CaptureLevel::info},
                                                                          {"default", CaptureLevel::default_},
                                                                          {"trace", CaptureLevel::info}};
    for (const auto& [text, level] : levels) EXPECT_EQ(EngineToolDispatcher::level(text, CaptureLevel::info), level);

    // Spaces, tabs and the no-break space are blank, but a newline is not. Blanks around other
    // text do not make it blank.
    const std::pair<std::optional<std::string>, bool> blanks[] = {
        {std::nullopt, true}, {"", true}, {" \t ", true}, {"\u00a0", true}, {"\n", false}, {" host ", false}};
    for (const auto& [text, blank] : blanks)
        EXPECT_EQ(EngineToolDispatcher::isBlank(text), blank) << text.value_or("(none)");
}

TEST_F(EngineToolDispatcherTest, SourceToolsPassTheirArgumentsByTheRulesAndAnswerTheStatus) {
    const std::string refused = "Connection refused — no DLT daemon is listening on that host:port.";
    // The cases run in order on one engine. The missing file must come before the real one, since
    // its note says that the index still holds this computer's log.
    const struct {
        std::string tool;
        nlohmann::json arguments;
        std::string note;
    } cases[] = {
        // Ports out of range are clamped; 0 and 65535 have nothing listening on loopback here.
        {"connect_dlt_daemon", {{"host", "127.0.0.1"}, {"port", -5}}, "Could not connect to 127.0.0.1:0 — " + refused},
        {"connect_dlt_daemon",
         {{"host", "127.0.0.1"}, {"port", 70000}},
         "Could not connect to 127.0.0.1:65535 — " + refused},
        {"connect_remote_mac",
         {{"host", "127.0.0.1"}, {"port", 70000}, {"level", "loud"}},
         "Could not connect to 127.0.0.1:65535 — Connection refused — is lumivane-relay running on that computer (and the "
         "port right)?"},
        {"load_file",
         {{"path", "nowhere.dlt"}},
         "No file at nowhere.dlt — check the path (it must be absolute). The figures of this answer (retainedRows and "
         "the retained times) are of the log the index still holds (this computer), not of nowhere.dlt."},
        {"load_file",
         {{"path", TestSupport::fixturePath("dlt/daemon-capture.dlt")}},
         "Loaded daemon-capture.dlt (DLT capture) — 26 message(s). Query them with search_logs (fields: ecu, app, "
         "context, type, count, session, tmsp, level)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // A connection or load that fails is still a status result with isError false, which
        // statusIn checks; the reason is found only in the note.
        EXPECT_EQ(statusIn(call(*server, toolCall(c.tool, c.arguments))["result"])["note"], c.note);
    }
}

// The hints each tool carries hold for what it does to a store that holds a loaded file: a
// read-only tool leaves its rows, a destructive one removes them, an idempotent one called again
// leaves what its first call made, and one that reaches the network reaches it.
TEST_F(EngineToolDispatcherTest, EachToolsHintsAreTrueOfWhatItDoes) {
    // Accepts connections and does nothing with them. It serves to show that connect_dlt_daemon
    // reached the network, and to give that capture a quick end.
    TestSupport::LoopbackServer daemon([](int) {});
    changeOptions(engine, [](LogCaptureEngine::Options& options) {
        options.adbPort = TestSupport::freeLoopbackPort();  // no adb server: the listing says so
    });
    const std::string dlt = TestSupport::fixturePath("dlt/daemon-capture.dlt");
    const nlohmann::json none = nlohmann::json::object();
    enum class Effect { keepsRows, removesRows, notRunHere };
    // The four flags are read-only, destructive, idempotent and open-world, in that order. The
    // effect column says what should become of the 26 loaded rows, and the loop checks both
    // against what the tool does.
    const struct {
        std::string tool;
        nlohmann::json arguments;
        ToolAnnotations hints;
        Effect effect;
    } cases[] = {
        {"list_devices", none, {true, false, true, false}, Effect::keepsRows},
        {"start_capture", none, {false, true, true, true}, Effect::removesRows},
        {"stop_capture", none, {false, false, true, false}, Effect::keepsRows},
        {"clear_logs", none, {false, true, true, false}, Effect::removesRows},
        {"delete_store", none, {false, true, true, false}, Effect::removesRows},
        {"capture_status", none, {true, false, true, false}, Effect::keepsRows},
        {"search_logs", {{"query", "level:error"}}, {true, false, true, false}, Effect::keepsRows},
        {"connect_dlt_daemon",
         {{"host", "127.0.0.1"}, {"port", daemon.port()}},
         {false, true, false, true},
         Effect::removesRows},
        // Their success needs a relay or a ready Android device.
        {"connect_remote_mac", {{"host", "127.0.0.1"}}, {false, true, false, true}, Effect::notRunHere},
        {"load_file",
         {{"path", TestSupport::fixturePath("logcat/threadtime.logcat")}},
         {false, true, true, false},
         Effect::removesRows},
        {"list_android_devices", none, {true, false, true, false}, Effect::keepsRows},
        {"connect_android_logcat", none, {false, true, false, true}, Effect::notRunHere},
    };
    // The loop below reads both tables with one index, so they must have the same length and
    // order. A tool added to toolTable() fails here until it gets a case.
    ASSERT_EQ(std::size(cases), toolTable().size());
    // What counts as unchanged between two calls: the source, the row count and the note, all
    // compared by the defaulted operator.
    struct State {
        std::string descriptor;
        int64_t rows = 0;
        std::optional<std::string> note;
        bool operator==(const State&) const = default;
    };
    const auto state = [&] {
        const CaptureStatus status = statusOf(engine);
        return State{onMainSync([&] { return engine->descriptor().id; }), status.retainedRows, status.note};
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.tool);
        ASSERT_EQ(toolTable()[i].name, c.tool);
        EXPECT_EQ(toolTable()[i].annotations, c.hints);
        EXPECT_FALSE(toolTable()[i].title.empty());
        // Placed after the hint checks, so that tools which cannot succeed here still have their
        // declared hints and title compared.
        if (c.effect == Effect::notRunHere) continue;

        // Each round starts from the same 26 loaded rows, whatever the tool before it left behind.
        call(*server, toolCall("load_file", {{"path", dlt}}));
        const State loaded = state();
        ASSERT_EQ(loaded.rows, 26);
        call(*server, toolCall(c.tool, c.arguments));
        if (c.tool == "connect_dlt_daemon") {
            EXPECT_TRUE(eventually([&] { return daemon.accepted() >= 1; }));
        }
        // A capture ends on its own here (the fake log tool, the daemon that hangs up): its end is
        // waited for, so that what a second call finds is what the first one left.
        if (c.hints.openWorldHint) {
            EXPECT_TRUE(eventually([&] { return !statusOf(engine).capturing; }));
        }
        const State first = state();
        if (c.effect == Effect::keepsRows) {
            EXPECT_EQ(first.rows, 26);
        } else {
            // Rows count as removed when the store is empty or now holds another source. After the
            // logcat file is loaded, for instance, there may be rows again, but they no longer
            // belong to "dlt".
            EXPECT_TRUE(first.rows == 0 || first.descriptor != "dlt") << first.rows << " rows of " << first.descriptor;
        }
        if (c.hints.readOnlyHint) {
            // Stricter than the row count above: a read-only tool must leave the source and the
            // note alone as well.
            EXPECT_EQ(first, loaded);
        }
        // The repeated call must end in the same state as the first. For load_file that means the
        // same number of rows, so the file replaces its rows instead of adding them twice.
        // start_capture is left out of this comparison.
        if (c.hints.idempotentHint && c.tool != "start_capture") {
            call(*server, toolCall(c.tool, c.arguments));
            EXPECT_EQ(state(), first);
        }
    }
}

TEST_F(EngineToolDispatcherTest, AndroidToolsAnswerTheListingOrTheStatus) {
    // Speaks just enough of the adb protocol for one listing. The request is a 4-digit hex length
    // and the service name, 4 + 14 = 18 bytes. The answer is OKAY, the length in hex and the list:
    // 66 bytes here, so "0042".
    TestSupport::LoopbackServer adb([](int fd) {
        TestSupport::Wire::readExactly(fd, 4 + std::string("host:devices-l").size());
        const std::string list = "emulator-5554 offline product:p/x model:m device:d transport_id:1\n";
        TestSupport::Wire::writeAll(fd, fmt::format("OKAY{:04x}{}", list.size(), list));
    });
    changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.adbPort = adb.port(); });
    const auto listed = call(*server, toolCall("list_android_devices"))["result"];
    EXPECT_EQ(listed["isError"], false);
    // Compared as raw text, so the escaped slash in p\/x matters. The transport_id from adb's line
    // is not passed on.
    EXPECT_EQ(
        listed["content"][0]["text"],
        R"([{"serial":"emulator-5554","state":"offline","product":"p\/x","model":"m","device":"d","isEmulator":true}])");
    // An offline device is answered like a failed connection: a normal status whose note says what
    // to wait for, not an error result.
    EXPECT_EQ(
        statusIn(call(*server, toolCall("connect_android_logcat", {{"serial", "emulator-5554"}}))["result"])["note"],
        "Device emulator-5554 is 'offline', not ready to stream. Wait for it to finish booting (state should be "
        "'device').");

    const uint16_t nothing = TestSupport::freeLoopbackPort();
    changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.adbPort = nothing; });
    // Unlike the connect tools, a listing has no status to carry a note, so an adb server that
    // cannot be reached makes an error result. Its text names the port that was tried.
    const auto failed = call(*server, toolCall("list_android_devices"))["result"];
    EXPECT_EQ(failed["isError"], true);
    EXPECT_EQ(failed["content"][0]["text"],
              fmt::format("No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio "
                          "launches the adb server automatically), or run `adb start-server`.",
                          nothing));
}

}  // namespace

}  // namespace engine_tool_dispatcher_test
