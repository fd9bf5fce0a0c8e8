// ctest-labels: threaded
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "mcp/MCPServer.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "mcp/UnavailableToolDispatcher.hpp"

namespace mcp_server_test {

namespace {

using TestSupport::TempDir;

/// Feeds `input` to a server's stdio loop (as one write) and returns everything it wrote.
std::string runLoop(MCPServer& server, std::string_view input) {
    // Regular files stand in for the pipes: the loop meets the end of input right after the last
    // byte, so no second thread is needed to feed it or to close anything.
    TempDir dir;
    TestSupport::writeFile(dir.file("in"), input);
    const int in = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Returns once the input has ended. The descriptors stay with the caller, which closes them
    // afterwards, and the output file is read only then, when the replies have been written.
    server.runStdioLoop(in, out);
    ::close(in);
    ::close(out);
    return TestSupport::readFile(dir.file("out"));
}

// Each call makes a new server, so no case can depend on what an earlier one sent.
std::string runLoop(std::string_view input) {
    MCPServer server(std::make_shared<UnavailableToolDispatcher>());
    return runLoop(server, input);
}

// The id is null even where the line held a readable one, as in the "method missing" case with its
// id 5.
const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
// The id is fixed at 1, so a request that expects this reply has to use it. The version is joined
// in as a string literal, and the instructions pass through the server's own encoder, which adds
// their quotes and escapes.
const std::string initializeReply =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
    R"("serverInfo":{"name":"Lumivane","version":")" LUMIVANE_VERSION R"("},"instructions":)" +
    MCPServer::encode(MCPServer::instructions()) + "}}";

// An absent or null id makes a request a notification, which gets no reply. 7.0 is taken as the
// whole number 7, but 1.5, true and an object are parse errors. The method is checked before the
// types of its params: "resources/read" with an array is "Method not found", while "ping" with an
// array is "Invalid params". An unknown tool is no protocol error but a normal result with isError
// true.
TEST(MCPServerTest, GoldenRequestsAndReplies) {
    // One reply is written with the raw-string delimiter ~ because its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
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
        {"string id", R"({"jsonrpc":"2.0","id":"a/b","method":"ping"})",
         R"({"jsonrpc":"2.0","id":"a\/b","result":{}})"},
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
        // Members of the wrong JSON type: the request is answered by its id, so the client is
        // not left waiting for it.
        {"params not an object", R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[1]})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: params must be a JSON object"}})"},
        {"limit as a string",
         R"({"id":"s","method":"tools/call","params":{"name":"search_logs","arguments":{"query":"x","limit":"5"}}})",
         R"({"jsonrpc":"2.0","id":"s","error":{"code":-32602,"message":"Invalid params: arguments.limit must be a whole JSON number"}})"},
        {"port as a fraction",
         R"({"id":6,"method":"tools/call","params":{"name":"connect_dlt_daemon","arguments":{"host":"h","port":1.5}}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: arguments.port must be a whole JSON number"}})"},
        {"path as a number", R"({"id":6,"method":"tools/call","params":{"name":"load_file","arguments":{"path":7}}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: arguments.path must be a JSON string"}})"},
        {"arguments as an array", R"({"id":6,"method":"tools/call","params":{"name":"clear_logs","arguments":[]}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: params.arguments must be a JSON object"}})"},
        {"tool name as a number", R"({"id":6,"method":"tools/call","params":{"name":1}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: params.name must be a JSON string"}})"},
        {"wrong type in a notification", R"({"method":"tools/call","params":{"name":1}})", ""},
        {"wrong type for an unknown method", R"({"id":6,"method":"resources/read","params":[]})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found"}})"},
        {"a cancel notification of no running call", R"({"method":"notifications/cancelled","params":{"requestId":3}})",
         ""},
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
        // A reply ends in exactly one line feed. When none is expected the output has to be
        // completely empty, so a stray blank line fails too.
        EXPECT_EQ(runLoop(c.request + "\n"), c.reply.empty() ? "" : c.reply + "\n");
    }
}

TEST(MCPServerTest, ToolsListIsTheFixedTable) {
    // The fixture holds the whole reply line with its line feed, since it is compared with the raw
    // output.
    const std::string golden = TestSupport::readFile(TestSupport::fixturePath("mcp/tools-list-reply.json"));
    const std::string request = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                                "\n";
    // The same before and after initialize, and however often it is asked.
    EXPECT_EQ(runLoop(request), golden);
    // Initialize comes first and the list is asked for twice in the same session, so a table that
    // changed with the session's state would show up here.
    EXPECT_EQ(runLoop(R"({"id":1,"method":"initialize"})"
                      "\n" +
                      request + request),
              initializeReply + "\n" + golden + golden);
    // Slashes travel escaped; the texts keep their own characters.
    EXPECT_NE(golden.find(R"(iPhone\/iPad)"), std::string::npos);
    EXPECT_NE(golden.find("\xE2\x80\x94"), std::string::npos);
}

TEST(MCPServerTest, LineFraming) {
    const std::string ping1 = R"({"id":1,"method":"ping"})";
    const std::string ping2 = R"({"id":2,"method":"ping"})";
    const std::string reply1 = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                               "\n";
    const std::string reply2 = R"({"jsonrpc":"2.0","id":2,"result":{}})"
                               "\n";
    // Only line feeds split the input; a carriage return before one is trimmed as white space, and
    // so are the no-break space U+00A0 and the line separator U+2028. A line that is empty after
    // trimming is skipped without a parse error, also at the end of input. The long line is about
    // 300 KB, far below the limit of 64 MiB, and has to be answered as usual.
    const struct {
        const char* what;
        std::string input;
        std::string output;
    } cases[] = {
        {"two requests in one write, answered in order", ping1 + "\n" + ping2 + "\n", reply1 + reply2},
        {"CRLF line ends", ping1 + "\r\n" + ping2 + "\r\n", reply1 + reply2},
        {"blank, white-space and lone CR lines get nothing", "\n \t \n\r\n\u00A0\u2028\n" + ping1 + "\n", reply1},
        {"surrounding white space is trimmed", " \t" + ping1 + " \n", reply1},
        {"a last line without a line feed is answered at the end of input", ping1 + "\n" + ping2, reply1 + reply2},
        {"a last line of blanks is not", ping1 + "\n \t", reply1},
        {"a long line", R"({"id":1,"method":"ping","pad":")" + std::string(300000, 'x') + "\"}\n", reply1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runLoop(c.input), c.output);
    }
}

TEST(MCPServerTest, LineArrivingInPiecesIsAnsweredOnceComplete) {
    // In each pair, index 0 is the end to read from and index 1 the end to write to.
    int toServer[2], fromServer[2];
    ASSERT_EQ(::pipe2(toServer, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromServer, O_CLOEXEC), 0);
    MCPServer server(std::make_shared<UnavailableToolDispatcher>());
    // The loop needs its own thread because it blocks on reading while the test sends and waits.
    // It closes its writing end when it is done; without that the last readLine would never see
    // the end of the output.
    std::jthread loop([&] {
        server.runStdioLoop(toServer[0], fromServer[1]);
        ::close(fromServer[1]);
    });
    // ASSERT inside a lambda only returns from the lambda, so a failed write is reported but the
    // test goes on.
    auto send = [&](std::string_view bytes) {
        ASSERT_EQ(::write(toServer[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    };
    // Reads one byte at a time so that nothing after the line feed is taken out of the pipe; the
    // next call finds it there. It blocks until a line or the end of output comes.
    auto readLine = [&] {
        std::string line;
        char c;
        while (::read(fromServer[0], &c, 1) == 1 && c != '\n') line += c;
        return line;
    };
    // The cut falls inside the key "method", so neither piece can be parsed alone.
    send(R"({"id":1,"met)");
    send(R"(hod":"ping"})");
    // One write ends the first request and begins the second. The server has to answer the first
    // now and keep the rest until its line feed arrives.
    send("\n{\"id\":2,");
    EXPECT_EQ(readLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    send("\"method\":\"ping\"}\n");
    EXPECT_EQ(readLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    ::close(toServer[1]);
    // Possible only because the writing end was closed just before: the end of input is what lets
    // the loop return.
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
        // The flag is combined with its old value, so a single call from another thread leaves it
        // false for good.
        onMainActor = onMainActor && MainActor::context().get_executor().running_in_this_thread();
        hostClients.push_back(std::move(name));
    }
    asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request, std::shared_ptr<Cancellation>) override {
        {
            // The lock has a block of its own and is released before the coroutine finishes, as
            // calls may run side by side.
            std::lock_guard lock(mutex);
            calls.push_back(request);
        }
        // The slash is there on purpose: it shows that the text of a tool is escaped on its way
        // out.
        co_return ToolsCallResult::text("done / ok", false);
    }

    // Tests read the members below directly and take this lock themselves while they do.
    std::mutex mutex;
    // True as long as no call has come, so it proves something only together with a check that
    // hostClients is not empty.
    bool onMainActor = true;
    std::vector<std::string> hostClients;
    std::vector<RPCRequest> calls;
};

/// Runs the main actor on a thread of its own while it lives.
class MainActorThread {
public:
    // The work guard keeps run() from returning while nothing is queued.
    MainActorThread() : guard_(asio::make_work_guard(MainActor::context())) {
        // The context is shared by the whole process, and the destructor of an earlier instance
        // leaves it stopped. Without restart(), run() would return at once in the second test that
        // uses this class.
        MainActor::context().restart();
        thread_ = std::jthread([] { MainActor::context().run(); });
    }
    // Stopping makes run() return even if handlers are still queued. The thread is joined after
    // this body, when the members are destroyed.
    ~MainActorThread() {
        guard_.reset();
        MainActor::context().stop();
    }

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    // Declared after the guard and so destroyed before it: the jthread joins while the guard
    // object still exists.
    std::jthread thread_;
};

/// Throws from every call: a std::exception for the tool "std", anything else otherwise.
class ThrowingDispatcher final : public ToolCallDispatcher {
public:
    bool hasEngine() const override { return true; }
    void setHostClient(std::string) override { throw std::length_error("host name"); }
    asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request, std::shared_ptr<Cancellation>) override {
        // The params and the name are optional; the test for params comes first because a request
        // may have none.
        if (request.params && request.params->name == "std") throw std::runtime_error("boom");
        throw 42;
        // Never reached, but the co_return makes this function a coroutine. The exceptions above
        // therefore leave through the awaitable, when the server awaits it, and not from the plain
        // call that creates it.
        co_return ToolsCallResult::text("", false);
    }
};

// An exception out of a tool call or a protocol request is answered "Internal error", and the
// log says what was thrown.
TEST(MCPServerTest, AnExceptionIsAnsweredAsInternalErrorAndLogged) {
    // The agent's name is handed over on the main actor, so a thread has to run that context for
    // the initialize request.
    MainActorThread mainActor;
    // Made before the server handles anything and kept to the end of the test, so that it sees
    // what is logged in between.
    SystemLog::Recorder log;
    MCPServer server(std::make_shared<ThrowingDispatcher>());
    const std::string output = runLoop(server, R"({"id":1,"method":"tools/call","params":{"name":"std"}})"
                                               "\n"
                                               R"({"id":2,"method":"tools/call","params":{"name":"int"}})"
                                               "\n"
                                               R"({"id":3,"method":"initialize","params":{"clientInfo":{"name":"a"}}})"
                                               "\n");
    // The same fixed text answers ids 1, 2 and 3, so the comparison holds in whatever order the
    // two tool calls finish.
    const std::string internal(MCPServer::internalErrorText);
    EXPECT_EQ(output, internal + "\n" + internal + "\n" + internal + "\n");
    std::vector<std::string> logged;
    for (const auto& entry : log.matching("mcp:")) {
        EXPECT_EQ(entry.level, SystemLog::Level::error);
        logged.push_back(entry.message);
    }
    std::ranges::sort(logged);  // tool calls run side by side
    // A std::exception is logged with its type and its message; the thrown int has neither and
    // becomes "unknown exception". The type shown is the one thrown: length_error, not its base
    // class.
    EXPECT_EQ(logged, (std::vector<std::string>{"mcp: initialize failed: std::length_error: host name",
                                                "mcp: tools/call failed: std::runtime_error: boom",
                                                "mcp: tools/call failed: unknown exception"}));
}

TEST(MCPServerTest, InitializeRecordsTheAgentHostOnTheMainActor) {
    MainActorThread mainActor;
    auto dispatcher = std::make_shared<RecordingDispatcher>();
    MCPServer server(dispatcher);
    // 70 characters, of which the first 64 are kept: the sixty a's and "0123".
    const std::string seventy = std::string(60, 'a') + "0123456789";
    // 70 visible characters of three bytes and two code points each, 210 bytes in all. The
    // expected cut leaves 64 * 3 = 192 bytes, so the limit counts whole characters and never parts
    // a letter from its accent.
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += "e\xCC\x81";  // e + combining acute: one character each
        return s;
    }();
    // Without an id the request is a notification: it gets no reply, but its client name still has
    // to be recorded.
    auto initialize = [](const std::string& clientInfo, bool withId = true) {
        return std::string(R"({"method":"initialize",)") + (withId ? R"("id":1,)" : "") + R"("params":{"clientInfo":)" +
               clientInfo + "}}\n";
    };
    const std::string output = runLoop(
        server, initialize(R"({"name":"Claude Code"})") + initialize(R"({"name":")" + seventy + R"("})") +
                    initialize(R"({"name":""})") + initialize(R"({"name":7})") + initialize(R"("text")") +
                    initialize(R"({"name":")" + accents + R"("})") + initialize(R"({"name":"quiet"})", false));
    // Seven requests give six replies, since the last one has no id. The empty name, the number
    // and the clientInfo that is a string are answered like the others.
    EXPECT_EQ(output, initializeReply + "\n" + initializeReply + "\n" + initializeReply + "\n" + initializeReply +
                          "\n" + initializeReply + "\n" + initializeReply + "\n");
    std::lock_guard lock(dispatcher->mutex);
    // Four names from seven requests, in the order sent: the empty name, the number and the plain
    // string leave no entry.
    EXPECT_EQ(dispatcher->hostClients,
              (std::vector<std::string>{"Claude Code", seventy.substr(0, 64), accents.substr(0, 64 * 3), "quiet"}));
    EXPECT_TRUE(dispatcher->onMainActor);
}

TEST(MCPServerTest, ToolCallsReachTheDispatcherWithTheirArguments) {
    auto dispatcher = std::make_shared<RecordingDispatcher>();
    MCPServer server(dispatcher);
    // Arguments are checked for their JSON type, not for their meaning: port 70000 is above the
    // largest TCP port and the host has blanks around it, yet both arrive unchanged. The unknown
    // member "extra" is ignored, and a null limit counts as absent.
    const std::string output = runLoop(
        server,
        R"({"id":"c1","method":"tools/call","params":{"name":"connect_dlt_daemon","arguments":{"host":" 10.0.0.2 ","port":70000,"extra":true,"limit":null}}})"
        "\n"
        R"({"method":"tools/call","params":{"name":"clear_logs"}})"
        "\n");
    EXPECT_EQ(
        output,
        R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"text","text":"done \/ ok"}],"isError":false}})"
        "\n");
    std::lock_guard lock(dispatcher->mutex);
    ASSERT_EQ(dispatcher->calls.size(), 2u);  // the notification ran too, without a reply
    // Tool calls run side by side: find each by its name.
    std::ranges::sort(dispatcher->calls, std::greater<>(), [](const RPCRequest& r) { return *r.params->name; });
    const auto& first = dispatcher->calls[0];
    EXPECT_EQ(first.id, RPCID{std::string("c1")});
    // Has to come before the lines below, which reach through both optionals.
    ASSERT_TRUE(first.params && first.params->arguments);
    EXPECT_EQ(first.params->name, "connect_dlt_daemon");
    EXPECT_EQ(first.params->arguments->host, " 10.0.0.2 ");
    EXPECT_EQ(first.params->arguments->port, 70000);
    EXPECT_EQ(first.params->arguments->limit, std::nullopt);
    EXPECT_EQ(dispatcher->calls[1].params->name, "clear_logs");
}

/// A server's stdio loop on pipes, run by a thread of its own, with reads that give up.
class PipedLoop {
public:
    // The server is held by reference and must outlive this object, so tests declare it first.
    // EXPECT is used for the pipes because googletest's ASSERT returns from the function, which a
    // constructor does not allow.
    explicit PipedLoop(MCPServer& server) {
        EXPECT_EQ(::pipe2(toServer_, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(fromServer_, O_CLOEXEC), 0);
        // Started only after both pipes are open, since the thread uses their descriptors at once.
        loop_ = std::jthread([this, &server] {
            server.runStdioLoop(toServer_[0], fromServer_[1]);
            ::close(fromServer_[1]);
        });
    }
    // The order matters: the loop returns only when its input ends, so joining first would wait
    // for ever. The reading ends are closed after the join, when the thread no longer uses the
    // pipes.
    ~PipedLoop() {
        endInput();
        loop_.join();
        ::close(toServer_[0]);
        ::close(fromServer_[0]);
    }
    // write() may take only a part of the bytes, so the rest is sent in further rounds. It blocks
    // while the pipe is full, until the server has read some of it.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(toServer_[1], bytes.data(), bytes.size());
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
    // May be called more than once: the -1 marks the end as closed, so the destructor does not
    // close a number that may belong to another file by then.
    void endInput() {
        if (toServer_[1] >= 0) ::close(toServer_[1]);
        toServer_[1] = -1;
    }
    /// The next reply line; empty when none comes within `seconds` or the output ended.
    std::string readLine(double seconds = 5) {
        // One deadline for the whole call: bytes that trickle in without a line feed do not extend
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // The kept bytes are searched before anything is read, because one read can bring
            // several lines. Waiting first could time out with a complete reply already at hand.
            if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd ready{fromServer_[0], POLLIN, 0};
            // Waits only for the time that is left. A timeout and a failed poll both give the
            // empty line.
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            const ssize_t n = ::read(fromServer_[0], chunk, sizeof chunk);
            // Zero is the end of the output, reached when the loop's thread has closed its end. An
            // unfinished line stays in pending_ and is not returned.
            if (n <= 0) return {};
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int toServer_[2] = {-1, -1};
    int fromServer_[2] = {-1, -1};
    std::string pending_;
    std::jthread loop_;
};

/// Tools that take their time: "slow" runs until it is cancelled (or 20 s pass), "quick" answers
/// at once; both run in order, "stop" cancels the one that runs, "peek" runs alongside.
class SlowDispatcher final : public ToolCallDispatcher {
public:
    bool hasEngine() const override { return false; }
    void setHostClient(std::string) override {}
    // An absent name equals none of these strings, so such a call runs alongside the others.
    CallOrder order(const std::optional<std::string>& name) const override {
        if (name == "stop") return CallOrder::stopsRunning;
        if (name == "slow" || name == "quick") return CallOrder::inOrder;
        return CallOrder::alongside;
    }
    asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request,
                                              std::shared_ptr<Cancellation> cancel) override {
        const std::string name = request.params && request.params->name ? *request.params->name : "?";
        record("start " + name);
        if (name == "slow") {
            // The timer uses the coroutine's own executor, and each wait suspends the coroutine,
            // so the thread is free for other requests while "slow" runs.
            asio::steady_timer timer(co_await asio::this_coro::executor);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Looks at the flag about every 5 ms. The limit of 20 s ends the call even if no
            // cancel arrives, so a failing test does not hang.
            while (!cancel->cancelled() && std::chrono::steady_clock::now() < deadline) {
                timer.expires_after(std::chrono::milliseconds(5));
                co_await timer.async_wait(asio::use_awaitable);
            }
        }
        record("end " + name);
        // The flag is read again here, so the text tells whether this very call was cancelled.
        // "stop" is expected to answer "stop done", as it cancels the running call and not itself.
        co_return ToolsCallResult::text(name + (cancel && cancel->cancelled() ? " cancelled" : " done"), false);
    }
    // Returns a copy made under the lock, so a test can compare it while calls are still being
    // recorded.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The name is put in without escaping, so it must not contain quotes or backslashes.
std::string call(int id, std::string_view tool) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           std::string(tool) + "\"}}\n";
}
// Has no line feed at the end, because readLine strips it, and the text is not escaped: "a/b"
// would not match what the server writes.
std::string answer(int id, std::string_view text) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"content":[{"type":"text","text":")" +
           std::string(text) + R"("}],"isError":false}})";
}
std::string pingReply(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})"; }
std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"ping"})"
           "\n";
}

// A long call holds back nothing that does not wait for it: pings, calls that run alongside and
// the cancel notification are handled while it runs; the call the client cancelled stops and
// gets no reply.
TEST(MCPServerTest, RequestsAreAnsweredWhileALongCallRunsAndACancelledCallIsNotAnswered) {
    MainActorThread mainActor;
    auto dispatcher = std::make_shared<SlowDispatcher>();
    MCPServer server(dispatcher);
    PipedLoop loop(server);
    // All three lines go out in one write. The replies to 2 and 3 have to come although call 1
    // came first and is still running.
    loop.send(call(1, "slow") + ping(2) + call(3, "peek"));
    EXPECT_EQ(loop.readLine(), pingReply(2));
    EXPECT_EQ(loop.readLine(), answer(3, "peek done"));
    // The ping after the notification serves as a marker: if its reply is the next line, nothing
    // about call 1 was written before it.
    loop.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"no more"}})"
              "\n" +
              ping(4));
    EXPECT_EQ(loop.readLine(), pingReply(4));
    loop.endInput();
    // The empty line stands for the end of the output, but readLine also returns it when nothing
    // comes within 5 s.
    EXPECT_EQ(loop.readLine(), "") << "the cancelled call was answered";
    const auto events = dispatcher->events();
    // Only looked up, not compared in order, because the events of "peek" fall between those of
    // "slow". It shows that the cancelled tool ran on to its own end and was not just dropped.
    EXPECT_NE(std::ranges::find(events, "end slow"), events.end());
}

// Calls that change what runs keep their order; a stop first cancels the call that runs, which
// answers what it did; the end of input cancels what still runs and answers it too.
TEST(MCPServerTest, CallsInOrderWaitForEachOtherAndAStopCancelsTheRunningOne) {
    MainActorThread mainActor;
    auto dispatcher = std::make_shared<SlowDispatcher>();
    MCPServer server(dispatcher);
    {
        // The inner scope destroys the loop, and with it joins its thread, before the events are
        // compared.
        PipedLoop loop(server);
        // The stop takes effect as soon as it is read: call 1 ends early although call 2 stands
        // between them. Its own turn still comes after call 2, which was queued and not cancelled,
        // so it answers "quick done". Call 4 starts only after the stop has ended.
        loop.send(call(1, "slow") + call(2, "quick") + call(3, "stop") + call(4, "slow"));
        EXPECT_EQ(loop.readLine(), answer(1, "slow cancelled"));
        EXPECT_EQ(loop.readLine(), answer(2, "quick done"));
        EXPECT_EQ(loop.readLine(), answer(3, "stop done"));
        loop.send(ping(5));
        EXPECT_EQ(loop.readLine(), pingReply(5));
        loop.endInput();
        // Unlike a call that the client cancelled by its id, one cut short by the end of input
        // still gets its answer.
        EXPECT_EQ(loop.readLine(), answer(4, "slow cancelled"));
    }
    // Each start is followed by its own end, so no two of these calls overlapped.
    EXPECT_EQ(dispatcher->events(), (std::vector<std::string>{"start slow", "end slow", "start quick", "end quick",
                                                              "start stop", "end stop", "start slow", "end slow"}));
}

// A line of more than 64 MiB is answered with an error and skipped; the next line is read.
TEST(MCPServerTest, AnOverlongLineIsRefusedAndTheNextLineIsRead) {
    MCPServer server(std::make_shared<UnavailableToolDispatcher>());
    PipedLoop loop(server);
    // Writes from a thread of its own, so the test can read replies while the long line is still
    // being sent. It is declared after the loop and so joined before the loop is destroyed.
    std::jthread writer([&] {
        // 1 << 20 bytes are 1 MiB; the 65 blocks below make 65 MiB, just above the limit of 64
        // MiB.
        const std::string block(1 << 20, 'x');
        loop.send(R"({"id":1,"method":"ping","pad":")");
        for (int i = 0; i < 65; ++i) loop.send(block);
        // The quote and brace complete the JSON, so the length is the only reason to refuse the
        // line. The ping behind it shows that skipping stops at the line feed.
        loop.send("\"}\n" + ping(2));
    });
    // The refusal is a fixed text and does not carry the id 1 of the line. Reading gets 20 s here,
    // not the usual 5, because tens of megabytes go through the pipe.
    EXPECT_EQ(loop.readLine(20), MCPServer::lineTooLongText);
    EXPECT_EQ(loop.readLine(20), pingReply(2));
}

}  // namespace

}  // namespace mcp_server_test
