// ctest-labels: threaded
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>

#include "mcp/MCPServer.hpp"
#include "MainActor.hpp"
#include "TestSupport.hpp"
#include "mcp/UnavailableToolDispatcher.hpp"

namespace {

using TestSupport::TempDir;

/// Feeds `input` to a server's stdio loop (as one write) and returns everything it wrote.
std::string runLoop(MCPServer& server, std::string_view input) {
    TempDir dir;
    TestSupport::writeFile(dir.file("in"), input);
    const int in = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    server.runStdioLoop(in, out);
    ::close(in);
    ::close(out);
    return TestSupport::readFile(dir.file("out"));
}

std::string runLoop(std::string_view input) {
    MCPServer server(std::make_shared<UnavailableToolDispatcher>());
    return runLoop(server, input);
}

const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
const std::string initializeReply =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
    R"("serverInfo":{"name":"Lumivane","version":")" LUMIVANE_VERSION R"("}}})";

TEST(MCPServerTest, GoldenRequestsAndReplies) {
    const struct {
        const char* what;
        std::string request;
        std::string reply;  // empty: no reply at all
    } cases[] = {
        {"initialize", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"t"}}})",
         initializeReply},
        {"initialize with a client version and odd clientInfo",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01","clientInfo":"x"}})",
         initializeReply},
        {"client name that is a number", R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":5}}})",
         initializeReply},
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"string id", R"({"jsonrpc":"2.0","id":"a/b","method":"ping"})", R"({"jsonrpc":"2.0","id":"a\/b","result":{}})"},
        {"whole-number id", R"({"id":7.0,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {"ping without id", R"({"jsonrpc":"2.0","method":"ping"})", ""},
        {"null id is a notification", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ""},
        {"unknown method", R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"},
        {"method differing in case", R"({"jsonrpc":"2.0","id":3,"method":"Initialize"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"},
        {"unknown notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", ""},
        {"initialized notification with an id", R"({"jsonrpc":"2.0","id":4,"method":"notifications/initialized"})", ""},
        {"malformed line", R"({"jsonrpc":"2.0","id":5,"method":)", parseError},
        {"not an object", R"("ping")", parseError},
        {"batch array", R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])", parseError},
        {"method missing", R"({"jsonrpc":"2.0","id":5})", parseError},
        {"method not a string", R"({"jsonrpc":"2.0","id":5,"method":5})", parseError},
        {"id true", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", parseError},
        {"id fraction", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", parseError},
        {"id object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", parseError},
        {"params not an object", R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[1]})", parseError},
        {"limit as a string", R"({"id":6,"method":"tools/call","params":{"name":"search_logs","arguments":{"query":"x","limit":"5"}}})",
         parseError},
        {"port as a fraction", R"({"id":6,"method":"tools/call","params":{"name":"connect_dlt_daemon","arguments":{"host":"h","port":1.5}}})",
         parseError},
        {"host as a number", R"({"id":6,"method":"tools/call","params":{"name":"connect_dlt_daemon","arguments":{"host":1}}})",
         parseError},
        {"arguments as an array", R"({"id":6,"method":"tools/call","params":{"name":"clear_logs","arguments":[]}})", parseError},
        {"tool name as a number", R"({"id":6,"method":"tools/call","params":{"name":1}})", parseError},
        {"unknown tool", R"({"id":8,"method":"tools/call","params":{"name":"Search_Logs","arguments":{"limit":null}}})",
         R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"Unknown tool: Search_Logs"}],"isError":true}})"},
        {"tool call without params", R"({"id":8,"method":"tools/call"})",
         R"~({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"Unknown tool: (none)"}],"isError":true}})~"},
        {"known tool without an engine", R"({"id":9,"method":"tools/call","params":{"name":"capture_status"}})",
         R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"capture_status is not available in this build of lumivane yet: the capture engine is not part of it. Nothing was captured or changed."}],"isError":true}})"},
        {"tool call as a notification", R"({"method":"tools/call","params":{"name":"list_devices"}})", ""},
        {"invalid UTF-8 becomes U+FFFD", "{\"id\":\"\xFF\",\"method\":\"ping\"}",
         "{\"jsonrpc\":\"2.0\",\"id\":\"\xEF\xBF\xBD\",\"result\":{}}"},
        {"non-ASCII stays UTF-8", "{\"id\":\"caf\\u00e9 \xE2\x80\x94\",\"method\":\"ping\"}",
         "{\"jsonrpc\":\"2.0\",\"id\":\"caf\xC3\xA9 \xE2\x80\x94\",\"result\":{}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runLoop(c.request + "\n"), c.reply.empty() ? "" : c.reply + "\n");
    }
}

TEST(MCPServerTest, ToolsListIsTheFixedTable) {
    const std::string golden = TestSupport::readFile(TestSupport::fixturePath("mcp/tools-list-reply.json"));
    const std::string request = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
    // The same before and after initialize, and however often it is asked.
    EXPECT_EQ(runLoop(request), golden);
    EXPECT_EQ(runLoop(R"({"id":1,"method":"initialize"})" "\n" + request + request),
              initializeReply + "\n" + golden + golden);
    // Slashes travel escaped; the texts keep their own characters.
    EXPECT_NE(golden.find(R"(iPhone\/iPad)"), std::string::npos);
    EXPECT_NE(golden.find("\xE2\x80\x94"), std::string::npos);
}

TEST(MCPServerTest, LineFraming) {
    const std::string ping1 = R"({"id":1,"method":"ping"})";
    const std::string ping2 = R"({"id":2,"method":"ping"})";
    const std::string reply1 = R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n";
    const std::string reply2 = R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n";
    const struct {
        const char* what;
        std::string input;
        std::string output;
    } cases[] = {
        {"two requests in one write, answered in order", ping1 + "\n" + ping2 + "\n", reply1 + reply2},
        {"CRLF line ends", ping1 + "\r\n" + ping2 + "\r\n", reply1 + reply2},
        {"blank, white-space and lone CR lines get nothing", "\n \t \n\r\n\u00A0\u2028\n" + ping1 + "\n", reply1},
        {"surrounding white space is trimmed", " \t" + ping1 + " \n", reply1},
        {"a last line without a line feed is never answered", ping1 + "\n" + ping2, reply1},
        {"a long line", R"({"id":1,"method":"ping","pad":")" + std::string(300000, 'x') + "\"}\n", reply1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runLoop(c.input), c.output);
    }
}

TEST(MCPServerTest, LineArrivingInPiecesIsAnsweredOnceComplete) {
    int toServer[2], fromServer[2];
    ASSERT_EQ(::pipe2(toServer, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromServer, O_CLOEXEC), 0);
    MCPServer server(std::make_shared<UnavailableToolDispatcher>());
    std::jthread loop([&] {
        server.runStdioLoop(toServer[0], fromServer[1]);
        ::close(fromServer[1]);
    });
    auto send = [&](std::string_view bytes) { ASSERT_EQ(::write(toServer[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); };
    auto readLine = [&] {
        std::string line;
        char c;
        while (::read(fromServer[0], &c, 1) == 1 && c != '\n') line += c;
        return line;
    };
    send(R"({"id":1,"met)");
    send(R"(hod":"ping"})");
    send("\n{\"id\":2,");
    EXPECT_EQ(readLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    send("\"method\":\"ping\"}\n");
    EXPECT_EQ(readLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    ::close(toServer[1]);
    loop.join();
    EXPECT_EQ(readLine(), "");  // end of output after end of input
    ::close(toServer[0]);
    ::close(fromServer[0]);
}

/// A dispatcher with an engine that records what the server hands it.
class RecordingDispatcher final : public ToolCallDispatcher {
public:
    bool hasEngine() const override { return true; }
    void setHostClient(std::string name) override {
        std::lock_guard lock(mutex);
        onMainActor = onMainActor && MainActor::context().get_executor().running_in_this_thread();
        hostClients.push_back(std::move(name));
    }
    asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request) override {
        {
            std::lock_guard lock(mutex);
            calls.push_back(request);
        }
        co_return ToolsCallResult::text("done / ok", false);
    }

    std::mutex mutex;
    bool onMainActor = true;
    std::vector<std::string> hostClients;
    std::vector<RPCRequest> calls;
};

/// Runs the main actor on a thread of its own while it lives.
class MainActorThread {
public:
    MainActorThread() : guard_(asio::make_work_guard(MainActor::context())) {
        MainActor::context().restart();
        thread_ = std::jthread([] { MainActor::context().run(); });
    }
    ~MainActorThread() {
        guard_.reset();
        MainActor::context().stop();
    }

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::jthread thread_;
};

TEST(MCPServerTest, InitializeRecordsTheAgentHostOnTheMainActor) {
    MainActorThread mainActor;
    auto dispatcher = std::make_shared<RecordingDispatcher>();
    MCPServer server(dispatcher);
    const std::string seventy = std::string(60, 'a') + "0123456789";
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += "e\xCC\x81";  // e + combining acute: one character each
        return s;
    }();
    auto initialize = [](const std::string& clientInfo, bool withId = true) {
        return std::string(R"({"method":"initialize",)") + (withId ? R"("id":1,)" : "") +
               R"("params":{"clientInfo":)" + clientInfo + "}}\n";
    };
    const std::string output = runLoop(
        server, initialize(R"({"name":"Claude Code"})") + initialize(R"({"name":")" + seventy + R"("})") +
                    initialize(R"({"name":""})") + initialize(R"({"name":7})") + initialize(R"("text")") +
                    initialize(R"({"name":")" + accents + R"("})") + initialize(R"({"name":"quiet"})", false));
    EXPECT_EQ(output, initializeReply + "\n" + initializeReply + "\n" + initializeReply + "\n" + initializeReply +
                          "\n" + initializeReply + "\n" + initializeReply + "\n");
    std::lock_guard lock(dispatcher->mutex);
    EXPECT_EQ(dispatcher->hostClients,
              (std::vector<std::string>{"Claude Code", seventy.substr(0, 64), accents.substr(0, 64 * 3), "quiet"}));
    EXPECT_TRUE(dispatcher->onMainActor);
}

TEST(MCPServerTest, ToolCallsReachTheDispatcherWithTheirArguments) {
    auto dispatcher = std::make_shared<RecordingDispatcher>();
    MCPServer server(dispatcher);
    const std::string output = runLoop(
        server,
        R"({"id":"c1","method":"tools/call","params":{"name":"connect_dlt_daemon","arguments":{"host":" 10.0.0.2 ","port":70000,"extra":true,"limit":null}}})"
        "\n"
        R"({"method":"tools/call","params":{"name":"clear_logs"}})"
        "\n");
    EXPECT_EQ(output,
              R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"text","text":"done \/ ok"}],"isError":false}})"
              "\n");
    std::lock_guard lock(dispatcher->mutex);
    ASSERT_EQ(dispatcher->calls.size(), 2u);  // the notification ran too, without a reply
    const auto& first = dispatcher->calls[0];
    EXPECT_EQ(first.id, RPCID{std::string("c1")});
    ASSERT_TRUE(first.params && first.params->arguments);
    EXPECT_EQ(first.params->name, "connect_dlt_daemon");
    EXPECT_EQ(first.params->arguments->host, " 10.0.0.2 ");
    EXPECT_EQ(first.params->arguments->port, 70000);
    EXPECT_EQ(first.params->arguments->limit, std::nullopt);
    EXPECT_EQ(dispatcher->calls[1].params->name, "clear_logs");
}

}  // namespace
