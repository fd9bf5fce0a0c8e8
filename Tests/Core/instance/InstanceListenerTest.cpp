// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Support/AwaitSupport.hpp"
#include "Support/FakeDnsSd.hpp"
#include "Support/InstanceTesting.hpp"
#include "Platform/MainActor.hpp"
#include "Support/PeerProcess.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceListener.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"
#include "store/EventStore.hpp"

namespace instance_listener_test {

namespace {

// The shared utility pool outlives main: connections still closing on it when the suite ends
// must not meet statics (OpenSSL's among them) that exit is tearing down. So the suite ends at
// once after its last test, with its result.
class EndAtOnce : public ::testing::Environment {
public:
    void TearDown() override {
        // Read before the process ends here: _Exit comes before RUN_ALL_TESTS can return, so the
        // exit status that main would have given has to be worked out now.
        const bool failed = ::testing::UnitTest::GetInstance()->Failed();
        // _Exit does not flush the stdio buffers, so without this the last lines of the report
        // could be lost when the output goes to a pipe or a file.
        std::fflush(nullptr);
        std::_Exit(failed ? 1 : 0);
    }
};
// Registered while statics are initialised, before main runs the tests. GoogleTest owns the object
// from then on and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const endAtOnce = ::testing::AddGlobalTestEnvironment(new EndAtOnce);

using namespace std::chrono_literals;
using namespace InstanceTesting;
using Clock = std::chrono::steady_clock;
using Connection = std::shared_ptr<InstanceConnection>;

/// The serving program's side: what the handlers were asked and what they answer.
struct Served {
    // Guards the fields below. The handlers write them on the listener's side while the test body
    // reads them, so a test that reads a field directly takes this lock first.
    std::mutex lock;
    // Each count reported, in order, and not just the latest, so that a test can tell 1, 0, 1 from
    // a count that stayed at 1.
    std::vector<int64_t> watching;
    int statusCalls = 0;
    int stopCalls = 0;
    int quits = 0;
    Clock::time_point quitAt;
    std::optional<InstanceStore> store;

    // Returns a copy, so the caller can compare or print it after the lock is released.
    std::vector<int64_t> watchingSeen() {
        std::lock_guard guard(lock);
        return watching;
    }
    int quitCount() {
        std::lock_guard guard(lock);
        return quits;
    }
    // Sets what the store handler answers from now on. Until it is called the handler answers
    // nothing, which is how the plain Instance runs.
    void serveStore(std::optional<InstanceStore> place) {
        std::lock_guard guard(lock);
        store = std::move(place);
    }

    // Each handler holds the shared pointer, so the record lives as long as the listener keeps its
    // handlers, even past the test's own reference. The coroutines take the lock but never suspend
    // while they hold it, so it is released on the thread that took it.
    static InstanceListener::Handlers handlers(std::shared_ptr<Served> served) {
        InstanceListener::Handlers h;
        h.status = [served]() -> asio::awaitable<InstanceStatus> {
            std::lock_guard guard(served->lock);
            ++served->statusCalls;
            co_return statusNamed("serving");
        };
        h.stopCapture = [served]() -> asio::awaitable<InstanceStatus> {
            std::lock_guard guard(served->lock);
            ++served->stopCalls;
            co_return statusNamed("stopped");
        };
        h.quit = [served]() -> asio::awaitable<void> {
            std::lock_guard guard(served->lock);
            ++served->quits;
            // Taken under the same lock as the count, so a test that has seen the count rise reads
            // the matching time.
            served->quitAt = Clock::now();
            co_return;
        };
        h.store = [served]() -> asio::awaitable<std::optional<InstanceStore>> {
            std::lock_guard guard(served->lock);
            co_return served->store;
        };
        h.watching = [served](int64_t count) {
            std::lock_guard guard(served->lock);
            served->watching.push_back(count);
        };
        return h;
    }
};

// Shortens the two delays, so that a reopen or an announcement check falls well within the ten
// seconds that eventually waits. Both get the same length, so tests that must tell the two steps
// apart use HeldSteps instead.
InstanceListener::Timing quick() {
    InstanceListener::Timing timing;
    timing.reopenDelay = 300ms;
    timing.announcementCheck = 300ms;
    return timing;
}

struct Instance {
    // Must be declared before listener: members are initialised in this order, and the listener's
    // handlers are made from it.
    std::shared_ptr<Served> served = std::make_shared<Served>();
    std::shared_ptr<InstanceListener> listener;

    explicit Instance(InstanceListener::Options options = {}, InstanceListener::Timing timing = quick())
        : listener(InstanceListener::make("Lumivane 0000ABCD", keyOf(7), options, Served::handlers(served), timing)) {}
    // Some tests have already stopped the listener by now, so stop has to bear a second call.
    ~Instance() { listener->stop(); }
};

/// Waits (up to 10 s) until `condition` holds.
asio::awaitable<bool> eventually(std::function<bool()> condition, std::chrono::milliseconds limit = 10s) {
    // The condition is tried before the deadline is looked at, so it runs at least once. Running
    // out of time gives false, not a failure, so each caller has to check the result. The pause
    // suspends the coroutine and leaves the thread free for other work.
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) co_return false;
        co_await pause(5ms);
    }
    co_return true;
}

// Completes the encrypted handshake and sends no request, so the caller decides what the first one
// is. The default key matches the one Instance listens with; any other number makes the handshake
// fail.
asio::awaitable<Connection> viewer(uint16_t port, uint8_t key = 7) {
    InstanceEndpoint::Address to("127.0.0.1", port);
    auto connecting = InstanceConnection::establish(to, keyOf(key), 5s);
    co_return co_await std::move(connecting);
}

// The arguments are taken by value because a coroutine keeps them in its own frame; a reference to
// a caller's temporary could dangle once the send suspends.
asio::awaitable<void> sendRequest(Connection connection, InstanceRequest request) {
    auto frame = InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(request));
    auto sending = connection->sendFrame(std::move(frame));
    co_await std::move(sending);
}

// Without v the request carries no version at all, which differs from version 0. The table of
// requests below tests both.
InstanceRequest op(uint64_t id, std::string name, std::optional<int64_t> v = std::nullopt) {
    InstanceRequest request;
    request.id = id;
    request.op = std::move(name);
    request.v = v;
    return request;
}

// Reads exactly one frame. A connection that ends instead makes this throw, as does a payload that
// is no reply, so callers that expect an end wrap the call in attempt.
asio::awaitable<InstanceReply> nextReply(Connection connection) {
    auto receiving = connection->receiveFrame();
    auto frame = co_await std::move(receiving);
    EXPECT_EQ(frame.kind, InstanceWire::messageKind);
    co_return InstanceWire::readReply(frame.payload).value();
}

// Uses up request id 1 for the hello, which is why the tests number their own requests from 2 or
// higher.
asio::awaitable<Connection> greeted(uint16_t port) {
    auto connection = co_await viewer(port);
    co_await sendRequest(connection, op(1, "hello", 1));
    const auto reply = co_await nextReply(connection);
    EXPECT_TRUE(reply.ok);
    co_return connection;
}

/// True when the instance has closed the connection (the next read ends as closed).
asio::awaitable<bool> closedByInstance(Connection connection) {
    // Looks at the next read alone. A frame still waiting makes this false, so a caller must first
    // read each reply that is due.
    auto reading = attempt(connection->receiveFrame());
    auto next = co_await std::move(reading);
    co_return !next && next.error() == InstanceError::closed();
}

asio::awaitable<uint16_t> started(InstanceListener& listener) {
    auto starting = listener.start();
    co_return co_await std::move(starting);
}

// body stays alive as a parameter until the coroutine has ended. That matters because a coroutine
// made from a lambda finds its captures in the lambda object and not in its own frame.
void run(std::function<asio::awaitable<void>()> body) { TestSupport::runAwaitableVoid(body()); }

/// Starts the listener, then runs `body` with the port it listens on.
void serve(InstanceListener& listener, std::function<asio::awaitable<void>(uint16_t port)> body) {
    run([&]() -> asio::awaitable<void> { co_await body(co_await started(listener)); });
}

// ---- lifecycle -------------------------------------------------------------------------------

TEST(InstanceListenerTest, NewNameIsLumivaneAndEightUpperHexDigits) {
    // The 9 characters of the word and its space and the 8 digits make 17. With random digits, a
    // dropped leading zero would shorten about one name in 16, so 200 draws would show it.
    for (int i = 0; i < 200; ++i) {
        const auto name = InstanceListener::newName();
        ASSERT_EQ(name.size(), 17u) << name;
        EXPECT_EQ(name.substr(0, 9), "Lumivane ");
        for (char c : name.substr(9)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << name;
    }
}

TEST(InstanceListenerTest, AnyPortIsChosenReportedAndServedOnBothLoopbacks) {
    SystemLog::Recorder log;
    Instance instance;
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        EXPECT_NE(port, 0);
        EXPECT_EQ(instance.listener->port(), port);
        // The line is matched with the port filled in, so it must name the port that start()
        // answered, and it must appear once although two addresses are served.
        EXPECT_EQ(log.matching("instance endpoint listening name=Lumivane 0000ABCD port=" + std::to_string(port) +
                               " scope=loopback")
                      .size(),
                  1u);
        // 127.0.0.1 and ::1 on the same port.
        for (const char* host : {"127.0.0.1", "::1"}) {
            auto connecting = InstanceClient::connect(host, port, keyOf(7), 5);
            auto client = co_await std::move(connecting);
            auto asking = client->status(5);
            const auto status = co_await std::move(asking);
            EXPECT_EQ(status.name, "serving") << host;
            client->close();
        }
    });
}

TEST(InstanceListenerTest, TheListeningHandlerHasRunWhenStartAnswers) {
    // serve prints its port when start() answers, and `status` run right then must find the
    // entry the handler records: a slow handler still comes first.
    auto served = std::make_shared<Served>();
    auto handlers = Served::handlers(served);
    // Written by the test body and read in the handler, which may run on another thread, hence
    // atomic.
    std::atomic<bool> answered = false;
    std::optional<bool> answeredInHandler;
    handlers.listening = [&](std::optional<uint16_t> port) {
        // Lets the first report of a port count and ignores the rest, such as one without a port,
        // so that a later call cannot overwrite the answer.
        if (!port || answeredInHandler) return;
        // Widens the gap between the handler's start and its end. If start() did not wait for the
        // handler, the body would set answered during this sleep and the next line would read
        // true.
        std::this_thread::sleep_for(100ms);
        answeredInHandler = answered.load();
    };
    auto listener = InstanceListener::make("Lumivane 0000ABCD", keyOf(7), {}, std::move(handlers), quick());
    run([&]() -> asio::awaitable<void> {
        co_await started(*listener);
        answered = true;
        EXPECT_EQ(answeredInHandler, std::optional<bool>(false));
    });
    // This listener is not wrapped in an Instance, so no destructor stops it.
    listener->stop();
}

TEST(InstanceListenerTest, SecondStartAndStartAfterStopAreAlreadyStarted) {
    Instance instance;
    serve(*instance.listener, [&](uint16_t) -> asio::awaitable<void> {
        auto again = co_await attempt(instance.listener->start());
        // A second start is refused and leaves the first one serving. A listener that was stopped
        // before it ever started gives the same error below, so a listener can be started once in
        // its life.
        EXPECT_EQ(again.error(), InstanceError::listen("already started"));
    });
    Instance stoppedFirst;
    stoppedFirst.listener->stop();
    run([&]() -> asio::awaitable<void> {
        auto late = co_await attempt(stoppedFirst.listener->start());
        EXPECT_EQ(late.error(), InstanceError::listen("already started"));
        EXPECT_EQ(stoppedFirst.listener->port(), std::nullopt);
    });
}

TEST(InstanceListenerTest, StopWhileStartIsPendingEndsItAsClosed) {
    Instance instance;
    // Hold the listener's strand so that start and stop are both queued before either runs.
    std::promise<void> release;
    // Shared, because the lambda posted below keeps its own copy of the future.
    auto held = release.get_future().share();
    // Blocks the strand until release is set. Work handed to a strand runs in turn, so the start
    // and then the stop queue up behind this.
    asio::post(instance.listener->strand(), [held] { held.wait(); });
    auto starting = instance.listener->start();
    instance.listener->stop();
    // Has to come before the wait for the result: the strand cannot finish the start while it is
    // still held.
    release.set_value();
    run([&]() -> asio::awaitable<void> {
        auto result = co_await attempt(std::move(starting));
        EXPECT_EQ(result.error(), InstanceError::closed());
    });
    EXPECT_EQ(instance.listener->port(), std::nullopt);
}

TEST(InstanceListenerTest, FixedPortInUseFailsThenReopensOnceFreeAndNotAfterStop) {
    SystemLog::Recorder log;
    // Take a port on 127.0.0.1.
    int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one. getsockname then tells
    // which, and the listener below is asked for exactly that port.
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin_port);

    InstanceListener::Options options;
    options.port = taken;
    Instance instance(options);
    run([&]() -> asio::awaitable<void> {
        auto result = co_await attempt(instance.listener->start());
        // GoogleTest's ASSERT macros leave with a plain return, which a coroutine may not contain,
        // so coroutine bodies use CO_ASSERT where going on would make no sense.
        CO_ASSERT(!result);
        EXPECT_EQ(result.error().kind, InstanceError::Kind::listen);
        EXPECT_NE(result.error().text.find("in use"), std::string::npos) << result.error().text;
        EXPECT_EQ(log.matching("instance endpoint failed: " + result.error().text).size(), 1u);
        // A failed start leaves no port behind, although the listener goes on trying in the
        // background every 300 ms as quick() sets it.
        EXPECT_EQ(instance.listener->port(), std::nullopt);
        // It keeps trying: still failing while the port is taken...
        EXPECT_TRUE(co_await eventually([&] { return log.matching("instance endpoint failed: ").size() >= 2; }));
        EXPECT_EQ(instance.listener->port(), std::nullopt);
        // ...and listening once it is free, served although start() already failed.
        ::close(blocker);
        EXPECT_TRUE(co_await eventually([&] { return instance.listener->port() == taken; }));
        auto client = co_await greeted(taken);
        client->cancel();
        instance.listener->stop();
        // stop() only asks for the end, and the port goes once the listener's strand has done it,
        // hence the wait.
        EXPECT_TRUE(co_await eventually([&] { return !instance.listener->port(); }));
    });
}

// ---- requests --------------------------------------------------------------------------------

struct Exchange {
    InstanceRequest request;
    InstanceReply reply;
};

// Builds the expected reply with every field not given left absent, so comparing it with the real
// one also catches a field that should not be there. The status comes from statusNamed, as it does
// in the handlers, which makes the two equal.
InstanceReply answer(uint64_t id, bool ok, std::optional<std::string> error = std::nullopt,
                     std::optional<int64_t> v = std::nullopt, std::optional<std::string> statusName = std::nullopt) {
    InstanceReply reply;
    reply.id = id;
    reply.ok = ok;
    reply.error = std::move(error);
    reply.v = v;
    if (statusName) reply.status = statusNamed(*statusName);
    return reply;
}

struct RequestCase {
    const char* what;
    std::vector<Exchange> exchanges;
    // When true, the connection must end after the last reply. When false nothing is checked at
    // that point, but the rows with several exchanges show by their later replies that the
    // connection stayed open.
    bool closedAfter;
};

TEST(InstanceListenerTest, AnswersRequestsAsTheTableSays) {
    // The rules in the rows: hello comes first and needs a version of at least 1, and breaking
    // either rule is answered and then ends the connection. A viewer that offers 2 is told 1, the
    // version spoken. After the hello, an unknown request is refused by name and the connection
    // goes on.
    const std::vector<RequestCase> cases = {
        {"status before hello", {{op(1, "status"), answer(1, false, "hello first")}}, true},
        {"hello without v", {{op(1, "hello"), answer(1, false, "unsupported protocol version")}}, true},
        {"hello v 0", {{op(1, "hello", 0), answer(1, false, "unsupported protocol version")}}, true},
        {"hello v 2 is told 1",
         {{op(1, "hello", 2), answer(1, true, std::nullopt, 1)}, {op(2, "status"), answer(2, true, {}, {}, "serving")}},
         false},
        {"an unknown op keeps the connection",
         {{op(1, "hello", 1), answer(1, true, std::nullopt, 1)},
          {op(2, "pause"), answer(2, false, "unknown request 'pause'")},
          {op(3, "hello", 1), answer(3, true, std::nullopt, 1)},
          {op(4, "status"), answer(4, true, {}, {}, "serving")}},
         false},
        {"stopCapture answers the status after it",
         {{op(1, "hello", 1), answer(1, true, std::nullopt, 1)},
          {op(9, "stopCapture"), answer(9, true, {}, {}, "stopped")}},
         false},
        {"ops are case-sensitive",
         {{op(1, "hello", 1), answer(1, true, std::nullopt, 1)},
          {op(2, "Status"), answer(2, false, "unknown request 'Status'")}},
         false},
    };
    SystemLog::Recorder log;
    Instance instance;
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // A new connection for each row, since whether hello has been said belongs to the
            // connection.
            auto connection = co_await viewer(port);
            for (const auto& exchange : c.exchanges) {
                co_await sendRequest(connection, exchange.request);
                EXPECT_EQ(co_await nextReply(connection), exchange.reply);
            }
            if (c.closedAfter) {
                EXPECT_TRUE(co_await closedByInstance(connection));
            }
            connection->cancel();
        }
        // Counted over all rows: a single one sends stopCapture, so a second line would mean that
        // another request was taken for it.
        EXPECT_EQ(log.matching("instance endpoint: a viewer stopped the capture").size(), 1u);
    });
}

TEST(InstanceListenerTest, AFrameOfAnotherKindEndsTheConnection) {
    SystemLog::Recorder log;
    Instance instance;
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        auto connection = co_await greeted(port);
        // Notices travel from the instance to the viewer, so one that arrives from a viewer breaks
        // the protocol even though the frame itself is well formed.
        auto frame = InstanceWire::frame(InstanceWire::noticeKind, "{}");
        co_await connection->sendFrame(std::move(frame));
        EXPECT_TRUE(co_await closedByInstance(connection));
        // The viewer can see the end before the line is written, so the log is polled.
        EXPECT_TRUE(co_await eventually([&] {
            return !log.matching("instance connection ended: malformed(\"unexpected frame kind 3\")").empty();
        }));
    });
}

TEST(InstanceListenerTest, QuitRunsWhenTheViewerClosesOrAfterTheWaitAtTheLatest) {
    SystemLog::Recorder log;
    Instance instance;
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        // The viewer closes at once: quit follows at once.
        {
            auto connection = co_await greeted(port);
            co_await sendRequest(connection, op(2, "quit"));
            EXPECT_EQ(co_await nextReply(connection), answer(2, true));
            const auto closedAt = Clock::now();
            connection->cancel();
            EXPECT_TRUE(co_await eventually([&] { return instance.served->quitCount() == 1; }));
            // Taken after the last co_await of this block, so the lock is never held while the
            // coroutine is suspended, when the quit handler might wait for it.
            std::lock_guard guard(instance.served->lock);
            // Lies below the wait of about a second that applies when the viewer stays, so a quit
            // that came from the wait running out would fail here.
            EXPECT_LT(instance.served->quitAt - closedAt, 800ms);
        }
        // The viewer stays: quit after about a second, and the instance closes the connection.
        {
            auto connection = co_await greeted(port);
            co_await sendRequest(connection, op(2, "quit"));
            EXPECT_EQ(co_await nextReply(connection), answer(2, true));
            const auto repliedAt = Clock::now();
            EXPECT_TRUE(co_await closedByInstance(connection));
            EXPECT_TRUE(co_await eventually([&] { return instance.served->quitCount() == 2; }));
            std::lock_guard guard(instance.served->lock);
            // The time is taken when the viewer has read the reply, a little after the instance
            // began to wait. The bound is therefore less than the full second.
            EXPECT_GE(instance.served->quitAt - repliedAt, 800ms);
            EXPECT_LT(instance.served->quitAt - repliedAt, 5s);
        }
        EXPECT_EQ(log.matching("instance endpoint: a viewer asked the instance to quit").size(), 2u);
    });
}

// ---- row streams -----------------------------------------------------------------------------

LogRow rowNumbered(int64_t n) {
    LogRow row;
    // One second apart, so the times rise with n: row 3 gets 1700000003.
    row.timestamp = 1'700'000'000.0 + static_cast<double>(n);
    row.level = LumivaneLogLevel::Info;
    row.message = "row " + std::to_string(n);
    row.s0 = "proc";
    return row;
}

/// Rows 1 to `count`.
std::vector<LogRow> rowsNumbered(int64_t count) {
    std::vector<LogRow> rows;
    for (int64_t n = 1; n <= count; ++n) rows.push_back(rowNumbered(n));
    return rows;
}

std::shared_ptr<EventStore> makeStore(const std::string& path, const std::vector<LogRow>& rows) {
    auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    if (!rows.empty()) store->writer().insert(rows);
    return store;
}

/// A store file of the test's own. A base of ServingInstance, so that it outlives the listener.
struct StoreFile {
    // The order matters at both ends: path is built from dir, and the store, declared last, is
    // closed before dir is destroyed.
    TestSupport::TempDir dir;
    std::string path = dir.file("store.sqlite");
    std::shared_ptr<EventStore> store;
};

/// An instance whose handlers serve a store that holds `rows`.
struct ServingInstance : StoreFile, Instance {
    explicit ServingInstance(const std::vector<LogRow>& rows) {
        // The rows are written before the handler is told of the store and before the listener is
        // started, so a first stream finds all of them.
        store = makeStore(path, rows);
        served->serveStore(InstanceStore(path, SourceDescriptor::console()));
    }
};

/// What one viewer received on its stream(s), frame by frame.
struct Stream {
    std::vector<std::string> order;  ///< "notice:<event>:<reason>", "reply:<id>", "batch:<id>"
    std::vector<std::string> messages;
};

/// Reads frames until `until` says stop; records each.
asio::awaitable<void> readInto(Connection connection, Stream& into, std::function<bool(const Stream&)> until) {
    // The goal is checked before each read, so one already met reads nothing; otherwise the call
    // could wait for a frame that never comes. Results add up in into over several calls, and
    // since a batch is taken whole, more rows than asked for can arrive.
    while (!until(into)) {
        auto receiving = connection->receiveFrame();
        auto frame = co_await std::move(receiving);
        if (frame.kind == InstanceWire::noticeKind) {
            const auto notice = InstanceWire::readNotice(frame.payload).value();
            // A notice without a reason keeps its last colon: the begin of stream 6 is recorded as
            // notice:6:begin: and its end as notice:6:end:replaced.
            into.order.push_back("notice:" + std::to_string(notice.id) + ":" + notice.event + ":" +
                                 notice.reason.value_or(""));
        } else if (frame.kind == InstanceWire::messageKind) {
            const auto reply = InstanceWire::readReply(frame.payload).value();
            into.order.push_back("reply:" + std::to_string(reply.id));
        } else {
            // Whatever is neither a notice nor a message is read as a batch. Its header gives the
            // stream's id, and unpacking the same payload gives the rows.
            const auto header = RowBatch::header(frame.payload).value();
            into.order.push_back("batch:" + std::to_string(header.id));
            std::vector<LogRow> rows;
            EXPECT_TRUE(RowBatch::unpackBatch(frame.payload, rows).has_value());
            for (auto& row : rows) into.messages.push_back(row.message);
        }
    }
}

// Compares whole entries, so reply:7 does not match reply:70.
bool has(const Stream& s, const std::string& entry) {
    return std::find(s.order.begin(), s.order.end(), entry) != s.order.end();
}

TEST(InstanceListenerTest, ASecondRowsRequestEndsTheFirstAsReplacedBeforeItsReply) {
    SystemLog::Recorder log;
    ServingInstance instance(rowsNumbered(100));
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        auto connection = co_await greeted(port);
        Stream stream;
        co_await sendRequest(connection, op(5, "rows"));
        co_await readInto(connection, stream, [](const Stream& s) { return s.messages.size() >= 100; });
        EXPECT_TRUE(co_await eventually([&] { return instance.served->watchingSeen() == std::vector<int64_t>{1}; }));
        co_await sendRequest(connection, op(6, "rows"));
        // The 100 rows of the first stream are still counted, so 200 means that the second stream
        // has sent all rows from the start again.
        co_await readInto(connection, stream, [](const Stream& s) { return s.messages.size() >= 200; });
        // The old stream's end, then the reply, then the new stream.
        const auto end = std::find(stream.order.begin(), stream.order.end(), "notice:5:end:replaced");
        const auto reply = std::find(stream.order.begin(), stream.order.end(), "reply:6");
        const auto begin = std::find(stream.order.begin(), stream.order.end(), "notice:6:begin:");
        EXPECT_TRUE(end < reply && reply < begin) << testing::PrintToString(stream.order);
        EXPECT_TRUE(co_await eventually([&] {
            // The old stream is counted out before the new one is counted in, so the count touches
            // 0 in between although the viewer never left.
            return instance.served->watchingSeen() == std::vector<int64_t>{1, 0, 1};
        })) << testing::PrintToString(instance.served->watchingSeen());
        // status goes on while rows stream.
        co_await sendRequest(connection, op(7, "status"));
        co_await readInto(connection, stream, [](const Stream& s) { return has(s, "reply:7"); });
        EXPECT_EQ(log.matching("row stream ended: the viewer asked for another stream, or left rows=100").size(), 1u);
        instance.listener->stop();
        // Stopping the listener ends the second stream too, and the count must return to zero
        // without the viewer doing anything.
        EXPECT_TRUE(co_await eventually([&] { return instance.served->watchingSeen().back() == 0; }));
    });
}

TEST(InstanceListenerTest, OneViewerLeavingLowersWatchingAndTheOtherKeepsItsCopy) {
    ServingInstance instance(rowsNumbered(500));
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        auto first = co_await greeted(port);
        auto second = co_await greeted(port);
        co_await sendRequest(first, op(2, "rows"));
        // Both viewers use id 2: ids belong to a connection, so equal ones do not collide.
        co_await sendRequest(second, op(2, "rows"));
        Stream a;
        Stream b;
        co_await readInto(first, a, [](const Stream& s) { return s.messages.size() >= 500; });
        EXPECT_TRUE(co_await eventually([&] { return instance.served->watchingSeen() == std::vector<int64_t>{1, 2}; }));
        // The second viewer has read nothing of its stream yet, so the first one leaves while the
        // other's rows are still on their way.
        first->cancel();
        EXPECT_TRUE(co_await eventually([&] {
            return instance.served->watchingSeen() == std::vector<int64_t>{1, 2, 1};
        })) << testing::PrintToString(instance.served->watchingSeen());
        // More rows arrive; the remaining viewer's copy equals the source.
        std::vector<LogRow> more;
        for (int64_t n = 501; n <= 800; ++n) more.push_back(rowNumbered(n));
        // The second viewer now has rows from before its request and rows added during its stream.
        // They have to join without a gap or a repeat where the two meet.
        instance.store->writer().insert(more);
        co_await readInto(second, b, [](const Stream& s) { return s.messages.size() >= 800; });
        std::vector<std::string> expected;
        for (int64_t n = 1; n <= 800; ++n) expected.push_back("row " + std::to_string(n));
        // The full list is compared, not its length, so a lost, doubled or misplaced row fails
        // even when 800 have arrived.
        EXPECT_EQ(b.messages, expected);
    });
}

TEST(InstanceListenerTest, AReplacedStoreEndsTheStreamAsDeletedAndANewOneStartsAtItsFirstRow) {
    ServingInstance instance(rowsNumbered(50));
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        auto connection = co_await greeted(port);
        co_await sendRequest(connection, op(3, "rows"));
        Stream stream;
        co_await readInto(connection, stream, [](const Stream& s) { return s.messages.size() >= 50; });
        // The serving program replaces its store: a new file at the same path.
        instance.store.reset();
        // SQLite in WAL mode keeps these two files beside the database. All three must go, or the
        // new database would be opened next to the old one's log.
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((instance.path + suffix).c_str());
        // Kept in a local variable, so that the new store stays open while the second stream reads
        // it.
        auto replacement = makeStore(instance.path, rowsNumbered(20));
        co_await readInto(connection, stream, [](const Stream& s) { return has(s, "notice:3:end:deleted"); });
        // Clears the rows but not the order, so that the counts below cover the new stream alone.
        stream.messages.clear();
        InstanceRequest again = op(4, "rows");
        // Asks for the rows after 0, that is from the first one on. The viewer had read 50 rows of
        // the old store, and that position means nothing in the new one, which has 20.
        again.row = 0;
        co_await sendRequest(connection, again);
        co_await readInto(connection, stream, [](const Stream& s) { return s.messages.size() >= 20; });
        EXPECT_EQ(stream.messages.front(), "row 1");
        EXPECT_EQ(stream.messages.size(), 20u);
    });
}

TEST(InstanceListenerTest, StopEndsEveryStreamAndWatchingReachesZero) {
    ServingInstance instance(rowsNumbered(10));
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        std::vector<Connection> viewers;
        for (int i = 0; i < 3; ++i) {
            auto connection = co_await greeted(port);
            co_await sendRequest(connection, op(2, "rows"));
            viewers.push_back(connection);
        }
        EXPECT_TRUE(co_await eventually([&] { return instance.served->watchingSeen().size() == 3; }));
        instance.listener->stop();
        EXPECT_TRUE(co_await eventually([&] {
            const auto seen = instance.served->watchingSeen();
            // Three streams make three reports as they start and three as they end, six in all,
            // and the last one must be 0.
            return seen.size() == 6 && seen.back() == 0;
        })) << testing::PrintToString(instance.served->watchingSeen());
        for (auto& connection : viewers) {
            Stream rest;
            // The goal is never met, so the read can end only by an error. Frames sent before the
            // stop are read first and do no harm.
            auto reading = attempt(readInto(connection, rest, [](const Stream&) { return false; }));
            EXPECT_FALSE(co_await std::move(reading));
        }
        // Stopping the listener is not a viewer's request to quit, so the quit handler must not
        // run.
        EXPECT_EQ(instance.served->quitCount(), 0);
    });
}

// ---- admission -------------------------------------------------------------------------------

/// A plain TCP connection to 127.0.0.1:port that says nothing.
int silentConnection(uint16_t port) {
    // The kernel completes the TCP connection by itself, so this returns whether or not the
    // listener has accepted it yet. The caller owns the descriptor and closes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

/// True when the other end closed `fd` within `limit` without sending a byte.
bool closedWithoutAByte(int fd, std::chrono::milliseconds limit) {
    // poll also wakes for a hang-up or an error that was not asked for. A timeout gives 0, so
    // false means that the connection is still open or that a byte arrived.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    // A read of 0 bytes is an orderly end. A reset counts as well, as the other side may drop the
    // connection that way.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(InstanceListenerTest, SixteenSilentHandshakesHoldTheSeventeenthForTheGraceThenTheOldestGoes) {
    SystemLog::Recorder log;
    auto timing = quick();
    // Far longer than the test takes, so no connection goes because its handshake timed out and a
    // drop can come only from the limit.
    timing.handshakeTimeout = 20s;
    Instance instance({}, timing);
    uint16_t port = 0;
    run([&]() -> asio::awaitable<void> { port = co_await started(*instance.listener); });
    std::vector<int> silent;
    const auto firstAt = Clock::now();
    for (int i = 0; i < 16; ++i) silent.push_back(silentConnection(port));
    // Let the listener take all sixteen before the seventeenth arrives.
    run([&]() -> asio::awaitable<void> { co_await pause(50ms); });
    // Sixteen waiting connections are still admitted; it takes one more before any of them has to
    // go.
    EXPECT_TRUE(log.matching("dropped the oldest").empty());
    const int seventeenth = silentConnection(port);
    run([&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await eventually([&] { return !log.matching("dropped the oldest").empty(); }));
    });
    const auto droppedAt = Clock::now();
    // Counted from just before the first connection, which is the one to go. A drop at once,
    // without any grace, would come far sooner than this.
    EXPECT_GE(droppedAt - firstAt, 250ms);
    EXPECT_EQ(log.matching("instance endpoint: 16 connections wait for the handshake; dropped the oldest for a new one")
                  .size(),
              1u);
    EXPECT_TRUE(closedWithoutAByte(silent.front(), 5s));
    // Only the oldest makes room: the next one is still open after a further 100 ms.
    EXPECT_FALSE(closedWithoutAByte(silent[1], 100ms));
    // A real viewer still gets through once the grace of the next oldest has passed.
    run([&]() -> asio::awaitable<void> {
        // Fifteen of the first sixteen and the seventeenth still wait, so this viewer meets a full
        // set again and gets in at the cost of another silent connection.
        auto connection = co_await greeted(port);
        connection->cancel();
    });
    for (int fd : silent) ::close(fd);
    ::close(seventeenth);
}

TEST(InstanceListenerTest, ASilentConnectionIsDroppedAfterTheHandshakeTimeAndAnotherKeyGetsNoReply) {
    SystemLog::Recorder log;
    auto timing = quick();
    timing.handshakeTimeout = 500ms;
    Instance instance({}, timing);
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        const auto since = Clock::now();
        const int silent = silentConnection(port);
        EXPECT_TRUE(closedWithoutAByte(silent, 5s));
        // A little under the 500 ms set above, as the two sides do not start their clocks at the
        // same instant.
        EXPECT_GE(Clock::now() - since, 450ms);
        ::close(silent);
        EXPECT_TRUE(co_await eventually([&] {
            return !log.matching("instance endpoint dropped a connection before it was encrypted: timeout").empty();
        }));

        // The instance listens with the key made from 7, so this handshake must fail, and the
        // viewer gets an error and no connection.
        auto wrong = co_await attempt(viewer(port, 8));
        EXPECT_FALSE(wrong.has_value());
        EXPECT_TRUE(co_await eventually([&] {
            return !log.matching("instance endpoint dropped a connection before it was encrypted: wrongKey").empty();
        }));
        std::lock_guard guard(instance.served->lock);
        EXPECT_EQ(instance.served->statusCalls, 0);
    });
}

TEST(InstanceListenerTest, TheThirtyThirdViewerIsToldTheLimitAfterItsHandshakeAndClosed) {
    SystemLog::Recorder log;
    Instance instance;
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        std::vector<Connection> viewers;
        // Fills every place. Each viewer has said hello, and the list keeps its connection open.
        for (size_t i = 0; i < InstanceListener::maxViewers; ++i) viewers.push_back(co_await greeted(port));
        auto extra = co_await attempt(viewer(port));
        CO_ASSERT(extra.has_value());  // the handshake completes...
        // ...then its first request is answered with the limit, and it is closed.
        co_await sendRequest(*extra, op(5, "hello", 1));
        const auto refusal = co_await attempt(nextReply(*extra));
        CO_ASSERT(refusal.has_value());
        // The refusal carries the id of the viewer's own request, so the viewer can match it as it
        // would any other reply.
        EXPECT_EQ(refusal->id, 5u);
        EXPECT_FALSE(refusal->ok);
        EXPECT_EQ(refusal->error,
                  "the instance already has 32 viewers, the most it admits; try again once one has left");
        EXPECT_EQ(refusal->error, InstanceListener::fullText());
        EXPECT_TRUE(co_await closedByInstance(*extra));
        // A client learns it as the instance's refusal.
        auto client = co_await attempt(InstanceClient::connect("127.0.0.1", port, keyOf(7), 5));
        // InstanceClient turns the same reply into an error of kind refused that carries the text,
        // so a user reads the reason and not just that the connection closed.
        EXPECT_EQ(client.error(), InstanceError::refused(InstanceListener::fullText()));
        // One for the bare connection and one for the client.
        EXPECT_EQ(log.matching("instance endpoint has 32 viewers; refused another").size(), 2u);
        // One leaves: the next is admitted.
        viewers.front()->cancel();
        viewers.erase(viewers.begin());
        bool admitted = false;
        for (int i = 0; i < 100 && !admitted; ++i) {
            auto next = co_await viewer(port);
            co_await sendRequest(next, op(1, "hello", 1));
            auto reply = co_await attempt(nextReply(next));
            admitted = reply.has_value();
            if (admitted) viewers.push_back(next);
            else co_await pause(20ms);
        }
        EXPECT_TRUE(admitted);
        for (auto& v : viewers) v->cancel();
    });
}

// ---- load ------------------------------------------------------------------------------------

TEST(InstanceListenerTest, TenThousandUnreadRequestsAreAnsweredInOrderWhileAnotherViewerIsServed) {
    Instance instance;
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        auto flood = co_await greeted(port);
        auto other = co_await greeted(port);
        constexpr uint64_t count = 10'000;
        // Shared with the detached sender, which can outlive this body if a check ends it early.
        auto sent = std::make_shared<std::atomic<uint64_t>>(0);
        // Captures nothing and takes what it needs by value, because the coroutine runs on after
        // the statement that started it. count is a constant, so it needs no capture.
        auto sender = [](Connection connection, std::shared_ptr<std::atomic<uint64_t>> sent) -> asio::awaitable<void> {
            for (uint64_t id = 100; id < 100 + count; ++id) {
                co_await sendRequest(connection, op(id, "status"));
                ++*sent;
            }
        };
        auto sending = sender(flood, sent);
        // Runs on the same executor as this body, so sending and reading take turns. Awaiting the
        // sender here instead could lock up: with nobody reading the replies, the buffers may fill
        // and the sends would stop.
        asio::co_spawn(co_await asio::this_coro::executor, std::move(sending), asio::detached);
        // Gives the requests time to pile up before the other viewer asks.
        co_await pause(300ms);
        // The flooding viewer reads nothing yet; the other one is answered all the same.
        co_await sendRequest(other, op(2, "status"));
        EXPECT_EQ((co_await nextReply(other)).id, 2u);
        for (uint64_t id = 100; id < 100 + count; ++id) {
            const auto reply = co_await nextReply(flood);
            // Replies must come in the order of the requests, none lost. The loop ends at the
            // first that does not fit, as one slip would otherwise report thousands of failures.
            if (reply.id != id || !reply.ok) {
                ADD_FAILURE() << "reply " << reply.id << " where " << id << " was due";
                break;
            }
        }
        EXPECT_EQ(sent->load(), count);
    });
}

TEST(InstanceListenerTest, LargeBatchesAndStatusRepliesShareTheConnectionFrameByFrame) {
    std::vector<LogRow> rows = rowsNumbered(6000);
    uint32_t n = 0;
    for (auto& row : rows) {
        uint32_t x = ++n;
        std::string noise(3000, 'a');
        for (auto& ch : noise) {
            // A linear congruential generator seeded with the row's number, so each run makes the
            // same text. The unsigned arithmetic wraps by definition, and the shift takes the
            // upper bits, as the low bits of such a generator repeat quickly.
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>('a' + (x >> 16) % 26);
        }
        // 3000 letters without a pattern in each of 6000 rows make about 18 MB that compress
        // poorly, so the batches stay large on the wire.
        row.message += " " + noise;
    }
    ServingInstance instance(rows);
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        auto connection = co_await greeted(port);
        co_await sendRequest(connection, op(2, "rows"));
        for (uint64_t id = 10; id < 60; ++id) co_await sendRequest(connection, op(id, "status"));
        Stream stream;
        // Counts the replies among the entries: one for the rows request and one for each id from
        // 10 to 59 make 51. They arrive between batches, so the loop has to wait for both totals.
        auto replies = [](const Stream& s) {
            return std::count_if(s.order.begin(), s.order.end(),
                                 [](const std::string& e) { return e.starts_with("reply:"); });
        };
        co_await readInto(connection, stream,
                          [&](const Stream& s) { return s.messages.size() >= 6000 && replies(s) == 51; });
        EXPECT_EQ(stream.messages.size(), 6000u);
        // The first 9 characters are the row's number and the space before the noise, so this
        // shows that the last row came last.
        EXPECT_EQ(stream.messages.back().substr(0, 9), "row 6000 ");
    });
}

// ---- children --------------------------------------------------------------------------------

TEST(InstanceListenerTest, AChildStartedDuringAStreamHoldsNoneOfItsSockets) {
    ServingInstance instance(rowsNumbered(10));
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        auto connection = co_await greeted(port);
        const int silent = silentConnection(port);  // one still in its handshake, too
        co_await sendRequest(connection, op(2, "rows"));
        Stream stream;
        co_await readInto(connection, stream, [](const Stream& s) { return s.messages.size() >= 10; });
        const auto listing = instance.dir.file("fds.txt");
        // In the shell $$ is its own process id, so ls lists what the shell inherited. A socket
        // without close-on-exec would appear there as a link to socket: and a number.
        EXPECT_EQ(TestSupport::runToEnd({"/bin/sh", "-c", "ls -l /proc/$$/fd"}, {}, listing), 0);
        const auto fds = TestSupport::readFile(listing);
        EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
        ::close(silent);
    });
}

// ---- announcement ----------------------------------------------------------------------------

/// Returns once what the listener's strand was handed before the call has run.
void drain(const InstanceListener& listener) {
    // Must not be called on the strand itself, which would then wait for its own next task. Work
    // that earlier tasks post in turn may still be queued when this returns.
    std::promise<void> drained;
    asio::post(listener.strand(), [&] { drained.set_value(); });
    drained.get_future().wait();
}

/// The listener's clock: its timed steps (a reopen, an announcement check or retry) are held
/// until the test runs them; its other waits are real. Its delays are the defaults, which tell
/// the steps apart.
class HeldSteps final : public Timekeeper {
public:
    // The listener gets a plain pointer to this object, which must therefore outlive it. Announced
    // sees to that by the order of its members.
    InstanceListener::Timing timing() {
        InstanceListener::Timing timing;
        timing.clock = this;
        return timing;
    }
    // The two defaults must differ, since the delay is all that tells a held check from a held
    // retry.
    static Clock::duration check() { return InstanceListener::Timing{}.announcementCheck; }
    static Clock::duration retry() { return InstanceListener::Timing{}.reopenDelay; }

    Duration now() const override { return Timekeeper::system().now(); }
    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override {
        // Any other delay, such as a handshake's timeout, goes to the real clock, so connections
        // behave as usual in these tests.
        if (delay != check() && delay != retry()) return Timekeeper::system().after(delay, executor, std::move(step));
        std::lock_guard guard(state_->lock);
        state_->held.push_back({delay, executor, std::move(step)});
        // This empty Pending is not tied to the step, which stays in the list until run takes it
        // out.
        return {};
    }

    /// The steps held so far with this delay.
    size_t count(Clock::duration delay) const {
        std::lock_guard guard(state_->lock);
        return static_cast<size_t>(std::ranges::count(state_->held, delay, &Held::delay));
    }
    /// Runs the held steps with this delay and returns once they ran.
    void run(Clock::duration delay, const InstanceListener& listener) {
        std::vector<Held> due;
        {
            std::lock_guard guard(state_->lock);
            // Moves the steps to keep to the front and returns the range of those that are due.
            // partition does not keep the order, so several due steps may run in any order.
            auto kept = std::ranges::partition(state_->held, [&](const Held& s) { return s.delay != delay; });
            due.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
            state_->held.erase(kept.begin(), kept.end());
        }
        // Posted after the lock is released, as a step may ask for a new delay and so come back to
        // after(), which takes the lock. A step held that way waits for the next call of run.
        for (auto& held : due) asio::post(held.executor, std::move(held.step));
        // The steps were queued on the listener's strand before this, so they have run when it
        // returns, and a test can check their effects without waiting.
        drain(listener);
    }

private:
    struct Held {
        Clock::duration delay;
        asio::any_io_executor executor;
        std::function<void()> step;
    };
    struct State {
        std::mutex lock;
        std::vector<Held> held;
    };
    // Reached through a pointer, so count can lock the mutex although it is const.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Announced {
    // The fake and the clock are declared before the listener, which holds pointers to both, so
    // they are destroyed after this object's reference to it.
    TestSupport::FakeDnsSd dnsSd;
    HeldSteps steps;
    std::shared_ptr<Served> served = std::make_shared<Served>();
    std::shared_ptr<InstanceListener> listener;

    explicit Announced(bool announce = true) {
        InstanceListener::Options options;
        options.announce = announce;
        listener = InstanceListener::make("Lumivane 0000ABCD", keyOf(7), options, Served::handlers(served),
                                          steps.timing(), &dnsSd);
    }
    ~Announced() {
        listener->stop();
        // The publisher's callbacks run on the listener's strand: let them drain before the fake goes.
        drain(*listener);
    }
};

TEST(InstanceListenerTest, PublishesNameTypePortAndVersionAndLogsTheRegisteredName) {
    SystemLog::Recorder log;
    Announced instance;
    serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
        CO_ASSERT(co_await eventually([&] { return instance.dnsSd.publicationCount() == 1; }));
        const auto request = instance.dnsSd.publication(0);
        EXPECT_EQ(request.name, "Lumivane 0000ABCD");
        EXPECT_EQ(request.type, "_lumivane._tcp");
        EXPECT_EQ(request.port, port);
        EXPECT_EQ(request.txt, std::vector<std::string>{"v=1"});
        // Another host held the name: the daemon registered another one.
        instance.dnsSd.established(0, "Lumivane 0000ABCD #2");
        // A second confirmation under yet another name. The check for #3 below shows that it is
        // not logged, so the first name stands.
        instance.dnsSd.established(0, "Lumivane 0000ABCD #3");
        EXPECT_TRUE(co_await eventually(
            [&] { return !log.matching("instance endpoint announced name=Lumivane 0000ABCD #2").empty(); }));
        // The announcement check comes and finds it confirmed.
        EXPECT_EQ(instance.steps.count(HeldSteps::check()), 1u);
        // Runs the step now instead of waiting out its delay. The announcement was confirmed
        // above, so the check must find nothing to report.
        instance.steps.run(HeldSteps::check(), *instance.listener);
        EXPECT_TRUE(log.matching("avahi-daemon has not confirmed").empty());
        EXPECT_TRUE(log.matching("#3").empty());
    });
}

TEST(InstanceListenerTest, AnUnconfirmedAnnouncementIsReportedNamingAvahiDaemon) {
    SystemLog::Recorder log;
    Announced instance;
    serve(*instance.listener, [&](uint16_t) -> asio::awaitable<void> {
        // The fake never confirms in this test, so the held check finds the announcement still
        // open.
        CO_ASSERT(co_await eventually([&] { return instance.steps.count(HeldSteps::check()) == 1; }));
        instance.steps.run(HeldSteps::check(), *instance.listener);
        CO_ASSERT(!log.matching("avahi-daemon has not confirmed").empty());
        EXPECT_EQ(log.matching("avahi-daemon has not confirmed").front().level, SystemLog::Level::error);
    });
}

TEST(InstanceListenerTest, ADroppedAnnouncementKeepsThePortAndIsTriedAgainUnlessRefused) {
    struct Case {
        const char* what;
        // Whether the call to publish fails at once or the publication starts and fails later
        // through its callback. Both ways must lead to the same line and the same choice about a
        // retry.
        bool failAtStart;
        int code;
        // A missing or vanished daemon may come back, so it is tried again; a refusal by the
        // daemon or the system is final.
        bool retried;
    };
    const Case cases[] = {
        {"daemon gone", false, DnsSd::errorDisconnected, true},
        {"no daemon at start", true, DnsSd::errorNoDaemon, true},
        {"access denied", false, DnsSd::errorAccessDenied, false},
        {"not permitted at start", true, DnsSd::errorNotPermitted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemLog::Recorder log;
        Announced instance;
        // Armed before the listener starts, as the start is what makes the first publication.
        if (c.failAtStart) instance.dnsSd.failNextStart(c.code);
        serve(*instance.listener, [&](uint16_t port) -> asio::awaitable<void> {
            if (!c.failAtStart) {
                CO_ASSERT(co_await eventually([&] { return instance.dnsSd.publicationCount() == 1; }));
                instance.dnsSd.failed(0, c.code);
            }
            // The line carries the error's number, so each row must report its own code.
            const auto line = "instance endpoint cannot be announced (Bonjour error " + std::to_string(c.code) +
                              "); it stays reachable by address and port";
            CO_ASSERT(co_await eventually([&] { return log.matching(line).size() == 1; }));
            // The publications made when the failure came: the dropped one, or none when the start
            // itself failed. (Counted now, a loaded machine may already have made the retry.)
            const size_t before = c.failAtStart ? 0 : 1;
            if (before > 0) {
                // Withdrawn on the listener's strand, just after the line is written.
                EXPECT_TRUE(co_await eventually([&] { return !instance.dnsSd.publicationRunning(before - 1); }));
            }
            // Serving by port goes on, on the same port.
            EXPECT_EQ(instance.listener->port(), port);
            auto connection = co_await greeted(port);
            connection->cancel();
            // The retry, if any, was asked for with the line.
            drain(*instance.listener);
            EXPECT_EQ(instance.steps.count(HeldSteps::retry()), c.retried ? 1u : 0u);
            // When nothing is held this merely drains the strand, so the count on the next line
            // also shows that a refused announcement is not retried.
            instance.steps.run(HeldSteps::retry(), *instance.listener);
            // With the daemon gone one publication was made before, so the retry makes 2 and is
            // number 1. When the start itself failed none was counted, so the retry makes 1 and is
            // number 0.
            EXPECT_EQ(instance.dnsSd.publicationCount(), c.retried ? before + 1 : before);
            if (c.retried) {
                EXPECT_TRUE(instance.dnsSd.publicationRunning(before));
                EXPECT_EQ(instance.dnsSd.publication(before).port, port);
            }
            // A single line means that the sockets were not opened anew: the retry concerns the
            // announcement and leaves the port alone.
            EXPECT_EQ(log.matching("instance endpoint listening").size(), 1u);
        });
    }
}

TEST(InstanceListenerTest, WithoutAnnounceNothingIsPublishedOrChecked) {
    SystemLog::Recorder log;
    Announced instance(false);
    serve(*instance.listener, [&](uint16_t) -> asio::awaitable<void> {
        // Lets all that the start put on the strand run first; without it the zeros below could be
        // read too early and mean nothing.
        drain(*instance.listener);
        // No announcement, and no check of one to come.
        EXPECT_EQ(instance.steps.count(HeldSteps::check()), 0u);
        EXPECT_EQ(instance.dnsSd.publicationCount(), 0u);
        EXPECT_TRUE(log.matching("avahi-daemon").empty());
        // Nothing is awaited in this body, so this statement is what makes it a coroutine.
        co_return;
    });
}

}  // namespace

}  // namespace instance_listener_test
