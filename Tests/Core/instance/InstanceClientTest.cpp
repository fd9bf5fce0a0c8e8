// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Support/AwaitSupport.hpp"
#include "Support/TestSupport.hpp"
#include "capture/CaptureSession.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceRowDecoder.hpp"
#include "instance/RowFollower.hpp"
#include "store/EventStore.hpp"
#include "Support/FakeDnsSd.hpp"
#include "Support/InstanceSearchRun.hpp"
#include "Support/InstanceTesting.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"

namespace instance_client_test {

namespace {

using namespace std::chrono_literals;
using namespace InstanceTesting;
using Client = std::shared_ptr<InstanceClient>;
using Executor = asio::any_io_executor;
using End = InstanceRowStream::End;

/// Runs `work` beside the test's coroutine; `done` turns true when it has ended.
std::shared_ptr<bool> spawn(const asio::any_io_executor& executor, asio::awaitable<void> work) {
    // The flag is shared between the caller and the completion handler, so it stays valid
    // whichever of them finishes last.
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(executor, std::move(work), [done](std::exception_ptr e) {
        if (e) {
            try {
                // An exception inside the scripted side would otherwise go unnoticed by the test's
                // own coroutine. It becomes a test failure here, and the flag is still set
                // afterwards, so whoever waits on it goes on instead of running into the time
                // limit.
                std::rethrow_exception(e);
            } catch (const InstanceError& error) {
                ADD_FAILURE() << "scripted side failed: " << error.shown();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "scripted side failed: " << error.what();
            }
        }
        *done = true;
    });
    return done;
}

asio::awaitable<void> until(const std::shared_ptr<bool>& done) {
    // The wait polls with short pauses rather than blocking, because the work it waits for may
    // need the same executor to make progress. After 10 s it gives up and reports a failure, so a
    // stuck script cannot hang the run.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!*done && std::chrono::steady_clock::now() < limit) co_await pause(2ms);
    EXPECT_TRUE(*done) << "the scripted side did not finish";
}

/// The instance side on a loopback port, driven step by step by the test.
class ScriptedInstance {
public:
    // Port 0 lets the system choose a free port, so tests do not collide over a fixed number. The
    // port actually chosen is then read back from the acceptor for the client to connect to.
    explicit ScriptedInstance(const asio::any_io_executor& executor)
        : acceptor_(InstanceConnection::listen(executor, {asio::ip::make_address("127.0.0.1"), 0}).value()),
          port(acceptor_.local_endpoint().port()) {}

    // Sets `connection`, which the frame methods below dereference without a check, so this (or
    // `greet`) has to finish before any of them is used. The key must be the one the client
    // connects with, keyOf(7) in these tests.
    asio::awaitable<void> accept() {
        auto fd = co_await InstanceConnection::accept(acceptor_);
        connection = co_await InstanceConnection::establishAccepted(std::move(fd), keyOf(7), 5s);
    }
    asio::awaitable<InstanceConnection::Frame> nextFrame() { co_return co_await connection->receiveFrame(); }
    // Reads one frame and decodes it as a request. A payload that cannot be decoded is thrown as
    // its error, which ends the script and shows up as a failure through `spawn`.
    asio::awaitable<InstanceRequest> next() {
        const auto frame = co_await connection->receiveFrame();
        EXPECT_EQ(frame.kind, InstanceWire::messageKind);
        auto request = InstanceWire::readRequest(frame.payload);
        if (!request) throw request.error();
        co_return *request;
    }
    // The reply is taken by reference and encoded once the coroutine runs, so the caller's object
    // must live until the await is over. The callers here await it in the same expression.
    asio::awaitable<void> reply(const InstanceReply& reply) {
        auto frame = InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(reply));
        co_await connection->sendFrame(std::move(frame));
    }
    asio::awaitable<void> answer(uint64_t id) {
        InstanceReply r;
        r.id = id;
        r.ok = true;
        r.status = statusNamed("scripted");
        co_await reply(r);
    }
    // Uses the notice kind, not the message kind: a notice reports on a running stream and is not
    // the answer that a waiting request is looking for.
    asio::awaitable<void> notice(const InstanceStreamNotice& notice) {
        auto frame = InstanceWire::frame(InstanceWire::noticeKind, InstanceWire::encode(notice));
        co_await connection->sendFrame(std::move(frame));
    }
    /// Accepts and answers "hello" as a version 1 instance.
    asio::awaitable<void> greet() {
        // Echoes the id of the request it read, since the client pairs replies with requests by
        // id. Version 1 is what lets `connect` succeed; the hello test further down covers other
        // answers.
        co_await accept();
        const auto hello = co_await next();
        InstanceReply r;
        r.id = hello.id;
        r.ok = true;
        r.v = 1;
        co_await reply(r);
    }

private:
    asio::ip::tcp::acceptor acceptor_;

public:
    // Initialised from acceptor_, so it must stay declared after it. Members are initialised in
    // declaration order, whatever the order in the initialiser list.
    const uint16_t port;
    std::shared_ptr<InstanceConnection> connection;
};

/// A connected client and its scripted instance, greeted.
asio::awaitable<Client> connected(ScriptedInstance& instance) {
    // Connecting needs both sides at once: the client waits for the hello reply that greet()
    // sends, so the greeting has to run beside connect and not before it. Waiting for it
    // afterwards makes sure it has stopped using the connection before a test's own script starts
    // to read there.
    auto greeted = spawn(co_await asio::this_coro::executor, instance.greet());
    auto client = co_await InstanceClient::connect("127.0.0.1", instance.port, keyOf(7), 5);
    co_await until(greeted);
    co_return client;
}

/// Runs `body` with a scripted instance on the caller's executor and a client it has greeted.
void withClient(std::function<asio::awaitable<void>(const Executor&, ScriptedInstance&, Client)> body) {
    // The body is passed as a parameter, not captured. Parameters are copied into the coroutine's
    // frame, while captures stay in the lambda object and are gone once that object is destroyed.
    TestSupport::runAwaitableVoid([](auto body) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        ScriptedInstance instance(executor);
        auto client = co_await connected(instance);
        co_await body(executor, instance, std::move(client));
    }(std::move(body)));
}

// Builds a complete frame holding one row, tagged with the stream's id. `lastRow` is the row
// number the viewer's position moves to when it has read the batch; it is independent of the one
// row inside.
std::string batchFrame(uint64_t id, int64_t lastRow) {
    RowBatch batch;
    RowBatch::Columns row;
    row.micros = 1'000'000;
    row.storedLevel = 2;
    row.texts[RowBatch::messageText] = "hello";
    batch.encodeRow(row);
    return batch.finishBatch(id, lastRow);
}

// Returns only when the stream has finished, so something must end it first, such as a replacement
// or a close. Otherwise this waits on.
asio::awaitable<std::vector<InstanceRowStream::Event>> eventsUntilEnd(AsyncStream<InstanceRowStream::Event>& events) {
    std::vector<InstanceRowStream::Event> all;
    while (auto event = co_await events.next()) all.push_back(std::move(*event));
    co_return all;
}

// Connecting uses id 1 for its hello, so the first request a caller makes goes out as id 2. The
// script runs beside the client and checks each request as it arrives; the last reply is ok but
// carries no status, which the client has to report as malformed.
TEST(InstanceClientTest, GreetsWithHelloThenNumbersRequestsFromTwo) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        ScriptedInstance instance(executor);
        // The scripted lambda takes the instance as an argument because the lambda object is a
        // temporary: it is destroyed at the end of this statement, while the coroutine runs on. A
        // captured reference would then be read through a dead object.
        auto script = spawn(executor, [](ScriptedInstance& in) -> asio::awaitable<void> {
            co_await in.accept();
            const auto first = co_await in.nextFrame();
            EXPECT_EQ(first.kind, InstanceWire::messageKind);
            // Compares the payload byte for byte, so the key order and the absence of unused
            // fields are part of the check.
            EXPECT_EQ(first.payload, R"({"id":1,"op":"hello","v":1})");
            InstanceReply hello;
            hello.id = 1;
            hello.ok = true;
            hello.v = 1;
            co_await in.reply(hello);
            const auto status = co_await in.next();
            EXPECT_EQ(status.id, 2u);
            EXPECT_EQ(status.op, "status");
            co_await in.answer(status.id);
            const auto stop = co_await in.next();
            EXPECT_EQ(stop.op, "stopCapture");
            InstanceReply bare;  // ok, but no status
            bare.id = stop.id;
            bare.ok = true;
            co_await in.reply(bare);
        }(instance));
        auto client = co_await InstanceClient::connect("127.0.0.1", instance.port, keyOf(7), 5);
        EXPECT_EQ(client->protocolVersion(), 1);
        const auto status = co_await client->status(5);
        EXPECT_EQ(status, statusNamed("scripted"));
        const auto stopped = co_await attempt(client->stopCapture(5));
        // The usual ASSERT macros leave with a plain return, which a coroutine does not allow, so
        // coroutine bodies use CO_ASSERT. It has to come before error(), which needs a result that
        // holds no value.
        CO_ASSERT(!stopped.has_value());
        EXPECT_EQ(stopped.error(), InstanceError::malformed("reply without a status"));
        co_await until(script);
        client->close();
    }());
}

TEST(InstanceClientTest, HelloThatIsNotVersionOneFailsConnect) {
    // A refusal is judged before the version: the refused replies carry no version either, yet the
    // expected error is the refusal and not an unsupported version. A refusal without a text gives
    // an empty one.
    const struct {
        const char* what;
        bool ok;
        std::optional<int64_t> v;
        std::optional<std::string> error;
        InstanceError expected;
    } cases[] = {
        {"version 2", true, 2, std::nullopt, InstanceError::unsupportedVersion()},
        {"no version", true, std::nullopt, std::nullopt, InstanceError::unsupportedVersion()},
        {"refused", false, std::nullopt, "unsupported protocol version",
         InstanceError::refused("unsupported protocol version")},
        {"refused without a text", false, std::nullopt, std::nullopt, InstanceError::refused("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is passed by reference. That holds because the call runs the coroutine to its
        // end before the loop moves on.
        TestSupport::runAwaitableVoid([](const auto& c) -> asio::awaitable<void> {
            const auto executor = co_await asio::this_coro::executor;
            ScriptedInstance instance(executor);
            auto script = spawn(executor, [](ScriptedInstance& in, const auto& c) -> asio::awaitable<void> {
                co_await in.accept();
                const auto hello = co_await in.next();
                InstanceReply r;
                r.id = hello.id;
                r.ok = c.ok;
                r.v = c.v;
                r.error = c.error;
                co_await in.reply(r);
                // The client drops the connection.
                const auto after = co_await attempt(in.nextFrame());
                EXPECT_EQ(after.error(), InstanceError::closed());
            }(instance, c));
            const auto client = co_await attempt(InstanceClient::connect("127.0.0.1", instance.port, keyOf(7), 5));
            CO_ASSERT(!client.has_value());
            EXPECT_EQ(client.error(), c.expected);
            co_await until(script);
        }(c));
    }
}

// A request that timed out must leave nothing behind that confuses the next one. After the
// greeting the slow request has id 2; its reply comes late, a reply to id 99 matches nothing, and
// the next request, id 3, must still get its own answer.
TEST(InstanceClientTest, LateReplyAndUnknownIdAreDroppedAndTheClientGoesOn) {
    withClient([](const Executor& executor, ScriptedInstance& instance, Client client) -> asio::awaitable<void> {
        auto timedOut = std::make_shared<bool>(false);
        auto answered = std::make_shared<bool>(false);
        auto script = spawn(executor, [](ScriptedInstance& in, auto timedOut, auto answered) -> asio::awaitable<void> {
            const auto slow = co_await in.next();
            while (!*timedOut) co_await pause(2ms);  // past the client's time-out
            co_await in.answer(slow.id);
            co_await in.answer(99);  // nobody asked
            *answered = true;
            const auto next = co_await in.next();
            // The id of the request that timed out is not used again. If it were, its late reply
            // could be taken for the answer to the new request.
            EXPECT_EQ(next.id, slow.id + 1);
            co_await in.answer(next.id);
        }(instance, timedOut, answered));
        // The short time-out is what makes the script's reply late: the script holds it back until
        // the flag set on the next line. The flag is set before the result is checked, so the
        // script is let go either way.
        const auto first = co_await attempt(client->status(0.1));
        *timedOut = true;
        CO_ASSERT(!first.has_value());
        EXPECT_EQ(first.error(), InstanceError::timeout());
        while (!*answered && !*script) co_await pause(2ms);
        // Sent only after both stray replies have left. They come first on the connection, so the
        // client has to get past them before it can read this answer.
        const auto second = co_await attempt(client->status(5));
        EXPECT_TRUE(second.has_value()) << (second ? "" : second.error().shown());
        co_await until(script);
        client->close();
    });
}

TEST(InstanceClientTest, CloseFailsAWaitingRequestAtOnce) {
    withClient([](const Executor& executor, ScriptedInstance&, Client client) -> asio::awaitable<void> {
        // Closes from a second coroutine after 100 ms, which gives the status request time to be
        // sent and to start waiting. No script reads or answers it, so only the close or the 30 s
        // time-out can end it.
        auto closer = spawn(executor, [](Client c) -> asio::awaitable<void> {
            co_await pause(100ms);
            c->close();
        }(client));
        const auto started = std::chrono::steady_clock::now();
        const auto status = co_await attempt(client->status(30));
        CO_ASSERT(!status.has_value());
        EXPECT_EQ(status.error(), InstanceError::closed());
        // The bound lies far below the 30 s time-out, so passing it shows that closing ended the
        // wait and not the clock.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        // Later requests fail at once with the same error.
        const auto later = co_await attempt(client->status(30));
        CO_ASSERT(!later.has_value());
        EXPECT_EQ(later.error(), InstanceError::closed());
        co_await until(closer);
    });
}

TEST(InstanceClientTest, QuitClosesAndAnotherWaitingRequestFails) {
    withClient([](const Executor& executor, ScriptedInstance& instance, Client client) -> asio::awaitable<void> {
        // The outer optional tells whether the task has stored a result at all, the inner expected
        // whether that result is a status or an error. The task writes through a reference, so
        // this variable must outlive it; the wait for statusTask below sees to that.
        std::optional<std::expected<InstanceStatus, InstanceError>> waiting;
        auto statusTask = spawn(executor, [](Client c, auto& out) -> asio::awaitable<void> {
            out = co_await attempt(c->status(30));
        }(client, waiting));
        auto statusSeen = std::make_shared<bool>(false);
        auto script = spawn(executor, [](ScriptedInstance& in, auto statusSeen) -> asio::awaitable<void> {
            const auto status = co_await in.next();
            EXPECT_EQ(status.op, "status");
            *statusSeen = true;
            // The status request is read but never answered. Once quit is confirmed, the client
            // must fail that request as closed itself instead of leaving it to its 30 s time-out.
            const auto quit = co_await in.next();
            EXPECT_EQ(quit.op, "quit");
            InstanceReply r;
            r.id = quit.id;
            r.ok = true;
            co_await in.reply(r);
        }(instance, statusSeen));
        while (!*statusSeen && !*script) co_await pause(2ms);  // the status request leaves first
        const auto quit = co_await attempt(client->quit(5));
        EXPECT_TRUE(quit.has_value()) << (quit ? "" : quit.error().shown());
        co_await until(statusTask);
        CO_ASSERT(waiting.has_value());
        CO_ASSERT(!waiting->has_value());
        EXPECT_EQ(waiting->error(), InstanceError::closed());
        co_await until(script);
    });
}

TEST(InstanceClientTest, UnreadableReplyFailsEveryWaitingRequest) {
    withClient([](const Executor& executor, ScriptedInstance& instance, Client client) -> asio::awaitable<void> {
        std::optional<std::expected<InstanceStatus, InstanceError>> other;
        auto otherTask = spawn(executor, [](Client c, auto& out) -> asio::awaitable<void> {
            out = co_await attempt(c->stopCapture(30));
        }(client, other));
        auto script = spawn(executor, [](ScriptedInstance& in) -> asio::awaitable<void> {
            // Reads both requests before sending anything, so both are waiting when the unreadable
            // message arrives. Which of the two comes first does not matter, as neither is looked
            // at.
            co_await in.next();
            co_await in.next();
            co_await in.connection->sendFrame(InstanceWire::frame(InstanceWire::messageKind, "not json"));
        }(instance));
        const auto status = co_await attempt(client->status(30));
        CO_ASSERT(!status.has_value());
        EXPECT_EQ(status.error(), InstanceError::malformed("unreadable message"));
        co_await until(otherTask);
        CO_ASSERT(other.has_value() && !other->has_value());
        EXPECT_EQ(other->error(), InstanceError::malformed("unreadable message"));
        // The cause sticks: a request made after the failure gets the same malformed error and not
        // a general closed one.
        const auto later = co_await attempt(client->status(30));
        CO_ASSERT(!later.has_value());
        EXPECT_EQ(later.error(), InstanceError::malformed("unreadable message"));
        co_await until(script);
    });
}

// Only one rows stream is live per client. Asking for a second ends the first as replaced, and
// from then on frames tagged with the first id must neither reach its events nor count in its
// totals. The script sends such frames on purpose between the two requests' answers.
TEST(InstanceClientTest, SecondRowsReplacesTheFirstBeforeItsRequestLeaves) {
    withClient([](const Executor& executor, ScriptedInstance& instance, Client client) -> asio::awaitable<void> {
        std::shared_ptr<InstanceRowStream> first;
        auto script = spawn(executor, [](ScriptedInstance& in, auto& first) -> asio::awaitable<void> {
            const auto a = co_await in.next();
            EXPECT_EQ(a.op, "rows");
            EXPECT_EQ(a.level, 3);
            EXPECT_EQ(a.filter, "error");
            EXPECT_EQ(a.store, "tok");
            EXPECT_EQ(a.row, 41);
            co_await in.answer(a.id);
            const auto b = co_await in.next();
            EXPECT_EQ(b.op, "rows");
            // An empty filter and a missing position are left out of the request rather than sent
            // as empty values.
            EXPECT_EQ(b.filter, std::nullopt);
            EXPECT_EQ(b.store, std::nullopt);
            // By now the first stream has ended as replaced.
            EXPECT_TRUE(first && first->position() == std::nullopt);
            // Notices and batches with the first id go nowhere; the second stream gets its own.
            InstanceStreamNotice begin;
            // The same notice object serves twice. For the second stream only the id and the store
            // change; the event and the source stay as set here.
            begin.id = a.id;
            begin.event = "begin";
            begin.source = "console";
            co_await in.notice(begin);
            co_await in.connection->sendFrame(batchFrame(a.id, 5));
            begin.id = b.id;
            begin.store = "tok2";
            co_await in.notice(begin);
            co_await in.connection->sendFrame(batchFrame(b.id, 9));
            // The answer goes out last, after the begin notice and the batch. The stream therefore
            // has to accept both while `rows` is still waiting for its answer; if it were set up
            // only afterwards, its first events would be lost.
            co_await in.answer(b.id);
        }(instance, first));
        // Asks to go on after row 41 of the store "tok". The script checks that both parts arrive
        // in the request.
        InstanceRowStream::Position from("tok", 41);
        first = co_await client->rows(LumivaneLogLevel::Warning, "error", from, 5);
        auto firstEvents = first->events();
        auto second = co_await client->rows(LumivaneLogLevel::Trace, "", std::nullopt, 5);
        auto ended = co_await eventsUntilEnd(firstEvents);
        // One event in all: the end. Had the late notice or batch with the old id been delivered,
        // there would be more, and the counts checked below would not be zero.
        CO_ASSERT(ended.size() == 1);
        EXPECT_EQ(std::get<End>(ended[0]), End::replaced);
        EXPECT_EQ(first->received(), InstanceRowStream::Counts{});
        co_await until(script);
        auto events = second->events();
        const auto began = co_await events.next();
        CO_ASSERT(began && std::holds_alternative<InstanceRowStream::Start>(*began));
        EXPECT_FALSE(std::get<InstanceRowStream::Start>(*began).resumed);
        const auto rows = co_await events.next();
        CO_ASSERT(rows && std::holds_alternative<InstanceRowStream::Rows>(*rows));
        // Builds the same batch again to learn its size. The stream counts whole frames as
        // received, not just the row data inside them.
        const auto frame = batchFrame(second->id, 9);
        EXPECT_EQ(second->received().wireBytes, static_cast<int64_t>(frame.size()));
        // The position joins two sources: the store name from the begin notice and the row number
        // from the batch. Together they are what a later request would pass to resume.
        EXPECT_EQ(second->position(), InstanceRowStream::Position("tok2", 9));
        client->close();
        auto rest = co_await eventsUntilEnd(events);
        CO_ASSERT(rest.size() == 1);
        EXPECT_EQ(std::get<End>(rest[0]), End::disconnected);
    });
}

TEST(InstanceClientTest, RefusedRowsFailsWithTheInstancesText) {
    withClient([](const Executor& executor, ScriptedInstance& instance, Client client) -> asio::awaitable<void> {
        auto script = spawn(executor, [](ScriptedInstance& in) -> asio::awaitable<void> {
            const auto rows = co_await in.next();
            InstanceReply r;
            r.id = rows.id;
            r.ok = false;
            r.error = "no capture";
            co_await in.reply(r);
            // Reads the status request and answers it with its own id. That the client can still
            // make it shows that a refused stream does not close the connection.
            co_await in.answer((co_await in.next()).id);
        }(instance));
        const auto rows = co_await attempt(client->rows(LumivaneLogLevel::Info, "", std::nullopt, 5));
        CO_ASSERT(!rows.has_value());
        EXPECT_EQ(rows.error(), InstanceError::refused("no capture"));
        // The client stays open.
        const auto status = co_await attempt(client->status(5));
        EXPECT_TRUE(status.has_value());
        co_await until(script);
        client->close();
    });
}

struct Found {
    std::string name;
    InstanceEndpoint endpoint;
};
using Survey = std::vector<InstanceClient::SurveyEntry<Found>>;

/// An instance that answers "status" after `delay` with a status named `name`.
asio::awaitable<void> answerStatus(ScriptedInstance& in, std::string name, std::chrono::milliseconds delay) {
    // The delay starts once the request has been read, not at the connection. A test can thus fix
    // in which order several instances answer.
    co_await in.greet();
    const auto request = co_await in.next();
    co_await pause(delay);
    InstanceReply r;
    r.id = request.id;
    r.ok = true;
    r.status = statusNamed(name);
    co_await in.reply(r);
}

/// What a survey's look has done, as its timing tells it: the lists it kept, the time it was given.
class LookSteps {
public:
    // Called from the survey's side while the search's thread waits in waitKept, hence the lock.
    // It is released before the notification, so the woken thread does not run straight into it.
    void kept() {
        {
            std::lock_guard g(lock_);
            ++kept_;
        }
        changed_.notify_all();
    }
    size_t keptCount() const {
        std::lock_guard g(lock_);
        return kept_;
    }
    /// Waits until the look has kept `count` lists; false after 10 s.
    bool waitKept(size_t count) const {
        std::unique_lock g(lock_);
        // Tests the count before sleeping, so a list kept earlier is not missed, and a count of 0
        // returns at once.
        return changed_.wait_for(g, 10s, [&] { return kept_ >= count; });
    }
    void given(double seconds) {
        std::lock_guard g(lock_);
        given_ = seconds;
    }
    // Empty until a look has begun, which tells "never started" from any time given.
    std::optional<double> given() const {
        std::lock_guard g(lock_);
        return given_;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    size_t kept_ = 0;
    std::optional<double> given_;
};

/// A look that ends once it has kept `count` lists, whatever time it was given.
asio::awaitable<void> lookUntilKept(std::shared_ptr<LookSteps> steps, size_t count, double seconds) {
    // Records the time without waiting for it. The end of the look depends on the kept lists
    // alone, so a slow machine cannot cut it off too early; 10 s is the limit if a list never
    // arrives.
    steps->given(seconds);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (steps->keptCount() < count && std::chrono::steady_clock::now() < limit) co_await pause(2ms);
    EXPECT_EQ(steps->keptCount(), count) << "the look did not keep every list";
}

/// A search that reports these lists one after another, each once the look has kept the one
/// before, then ends.
struct FakeSearch {
    std::vector<std::vector<Found>> lists;
    // Held through shared pointers so that copies of the search and its callbacks all report to
    // the same counters, which the test can still read after the survey. It also lets the const
    // call operator count.
    std::shared_ptr<LookSteps> steps = std::make_shared<LookSteps>();
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    AsyncStream<std::vector<Found>> operator()(bool) const {
        ++*calls;
        auto parts = AsyncStream<std::vector<Found>>::make(AsyncStream<std::vector<Found>>::Buffering::newest);
        std::thread([lists = lists, steps = steps, c = parts.continuation] {
            // Paces the lists: list 0 goes out at once as waitKept(0) holds immediately, list 1
            // after one has been kept, list 2 after two. Without this a newer list could replace
            // one the survey had not taken yet. A wait that fails ends the sequence.
            for (size_t k = 0; k < lists.size() && steps->waitKept(k); ++k) c.yield(lists[k]);
        }).detach();
        return std::move(parts.stream);
    }
    /// The survey's timing: its look ends once it has kept every list.
    InstanceClient::SurveyTiming timing() const {
        // The number of lists is taken when timing() is called, so the lists must be filled in
        // before. The first callback is the look itself, the second is told of each list kept.
        return {[steps = steps, count = lists.size()](double seconds) { return lookUntilKept(steps, count, seconds); },
                [steps = steps] { steps->kept(); }};
    }
};

// Gives a plain address instead of a service, so surveying it involves no resolving.
Found at(std::string name, uint16_t port) { return {std::move(name), InstanceEndpoint::address("127.0.0.1", port)}; }

DnsSd::BrowseReply announced(std::string name, bool local) {
    DnsSd::BrowseReply r;
    r.event = DnsSd::BrowseReply::Event::added;
    r.interface = 2;
    r.protocol = DnsSd::Protocol::ipv4;
    r.name = std::move(name);
    r.type = "_lumivane._tcp";
    r.domain = "local";
    r.local = local;
    return r;
}

DnsSd::BrowseReply allForNow() {
    DnsSd::BrowseReply r;
    r.event = DnsSd::BrowseReply::Event::allForNow;
    return r;
}

// Error 0 means found, even with an empty address. That makes two different failures possible:
// found without an address, and not found with an error code.
DnsSd::ResolveReply resolvedTo(std::string address, uint16_t port, int error = 0) {
    DnsSd::ResolveReply r;
    r.found = error == 0;
    r.error = error;
    r.address = std::move(address);
    r.port = port;
    return r;
}

// An empty result must not come early: even when the search fails at its start, the survey lasts
// the full time it was given. With nothing found there is also nothing to resolve.
TEST(InstanceClientTest, SurveyWithoutAnInstanceFoundWaitsAndConnectsNowhere) {
    struct Case {
        const char* name;
        std::optional<int> startFailure;
    };
    const Case cases[] = {
        {"nothing announced", std::nullopt},
        {"no daemon: the search ends at once", DnsSd::errorNoDaemon},
        {"the search is not permitted", DnsSd::errorNotPermitted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::FakeDnsSd fake;
        if (c.startFailure) fake.failNextStart(*c.startFailure);
        const auto started = std::chrono::steady_clock::now();
        const auto found = TestSupport::runAwaitable(InstanceClient::survey(keyOf(7), false, 0.5, {}, fake));
        EXPECT_TRUE(found.empty());
        // The time given was 0.5 s. Returning sooner would mean that a failed search cut the look
        // short.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
        EXPECT_TRUE(fake.resolveRequests().empty());
        // The search is over with the survey.
        EXPECT_TRUE(
            TestSupport::InstanceSearchRun::waitFor([&] { return fake.browseCount() == 0 || !fake.browseRunning(0); }));
    }
}

// Follows three announced services through the resolver. A leads to the scripted instance and
// gives a status; B resolves without an address and C not at all, and each of those keeps its
// place in the result with its own error.
TEST(InstanceClientTest, SurveyResolvesWhatDnsSdFindsBeforeConnecting) {
    TestSupport::FakeDnsSd fake;
    TestSupport::runAwaitableVoid([&fake]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        ScriptedInstance a(executor);
        auto aDone = spawn(executor, answerStatus(a, "a", 0ms));
        // This computer's instance resolves to 127.0.0.1 whatever address Avahi gives.
        fake.answerResolves([port = a.port](const DnsSd::ResolveRequest& asked) -> std::optional<DnsSd::ResolveReply> {
            // The address is deliberately one where nothing listens for this test. Only the port
            // is used for an instance of this computer, so the survey still reaches the script on
            // 127.0.0.1.
            if (asked.name == "Lumivane A") return resolvedTo("10.9.9.9", port);
            if (asked.name == "Lumivane B") return resolvedTo("", 4000);
            return resolvedTo("", 0, -30);
        });
        // The lambda is kept in a variable because it captures: its coroutine reads `fake` through
        // the lambda object, which must exist until announceDone is set. It waits for the browse
        // to start, since a reply is addressed to browse 0.
        auto announce = [&fake]() -> asio::awaitable<void> {
            while (fake.browseCount() == 0) co_await pause(5ms);
            // Announced as C, A, B; the result is expected as A, B, C, so the order comes from the
            // names and not from the arrival.
            fake.reply(0, {announced("Lumivane C", false), announced("Lumivane A", true),
                           announced("Lumivane B", false), allForNow()});
        };
        auto announcing = announce();
        auto announceDone = spawn(executor, std::move(announcing));
        const auto found = co_await InstanceClient::survey(keyOf(7), true, 0.6, {}, fake);
        co_await until(announceDone);
        co_await until(aDone);
        CO_ASSERT(found.size() == 3);
        EXPECT_EQ(found[0].instance.name, "Lumivane A");
        EXPECT_EQ(found[1].instance.name, "Lumivane B");
        EXPECT_EQ(found[2].instance.name, "Lumivane C");
        EXPECT_EQ(found[0].instance.endpoint.asService()->interfaceIndex, InstanceBrowser::loopbackInterface());
        const auto* status = std::get_if<InstanceStatus>(&found[0].status);
        CO_ASSERT(status);
        EXPECT_EQ(status->name, "a");
        EXPECT_EQ(found[1].status, (std::variant<InstanceStatus, InstanceError>(
                                       InstanceError::unreachable("the service did not resolve to an address"))));
        EXPECT_EQ(found[2].status, (std::variant<InstanceStatus, InstanceError>(
                                       InstanceError::unreachable("Avahi error -30: " + DnsSd::errorText(-30)))));
        // One resolve for each of the three, with no retry after a failure.
        EXPECT_EQ(fake.resolveRequests().size(), 3u);
        // The search stopped when the look ended.
        for (int i = 0; i < 1000 && fake.browseRunning(0); ++i) co_await pause(5ms);
        EXPECT_FALSE(fake.browseRunning(0));
    }());
}

// The result follows the last list, not the order of the answers: a replies 300 ms after b and
// still comes first. The lists hold two, four and then three entries, and only the three of the
// last are asked.
TEST(InstanceClientTest, SurveyAsksTheLastListInItsOrder) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        ScriptedInstance a(executor), b(executor), gone(executor);
        auto aDone = spawn(executor, answerStatus(a, "a", 300ms));  // answers last
        auto bDone = spawn(executor, answerStatus(b, "b", 0ms));
        // Another computer's instance: its key differs.
        asio::ip::tcp::acceptor other =
            InstanceConnection::listen(executor, {asio::ip::make_address("127.0.0.1"), 0}).value();
        const uint16_t otherPort = other.local_endpoint().port();
        auto otherDone = spawn(executor, [](asio::ip::tcp::acceptor& acceptor) -> asio::awaitable<void> {
            auto fd = co_await InstanceConnection::accept(acceptor);
            // This side expects keyOf(9) while the survey uses keyOf(7), so the handshake fails at
            // both ends: here as an error, in the survey as a wrong key.
            const auto result = co_await attempt(InstanceConnection::establishAccepted(std::move(fd), keyOf(9), 5s));
            EXPECT_FALSE(result.has_value());
        }(other));
        FakeSearch search;
        // "gone" stops announcing before the look ends: it is not asked.
        search.lists = {{at("a", a.port), at("gone", gone.port)},
                        {at("a", a.port), at("b", b.port), at("c", otherPort), at("gone", gone.port)},
                        {at("a", a.port), at("b", b.port), at("c", otherPort)}};
        auto surveying = InstanceClient::survey<Found>(keyOf(7), true, 0.5, search, DnsSd::system(), search.timing());
        const auto found = co_await std::move(surveying);
        EXPECT_EQ(*search.calls, 1);
        // The look ignores the time, so this checks separately that the survey handed it over
        // unchanged.
        EXPECT_EQ(search.steps->given(), 0.5);
        CO_ASSERT(found.size() == 3);
        EXPECT_EQ(found[0].instance.name, "a");
        EXPECT_EQ(found[1].instance.name, "b");
        EXPECT_EQ(found[2].instance.name, "c");
        EXPECT_EQ(std::get<InstanceStatus>(found[0].status).name, "a");
        EXPECT_EQ(std::get<InstanceStatus>(found[1].status).name, "b");
        EXPECT_EQ(std::get<InstanceError>(found[2].status), InstanceError::wrongKey());
        co_await until(aDone);
        co_await until(bDone);
        co_await until(otherDone);
    }());
}

/// Takes the next event of a stream, failing the test after 10 s.
asio::awaitable<std::optional<InstanceRowStream::Event>> nextEvent(AsyncStream<InstanceRowStream::Event>& events) {
    co_return co_await events.next();
}

// Writes rows `from` to `to`, both included, each derived from its number so that a lost, doubled
// or altered row shows up. The different remainders mix levels, missing values and contexts. Row
// 15 has level 3, "proc1", no s1 and the context k=15, stamped 0.015 s after the base time.
void insertNumbered(EventStore& store, int64_t from, int64_t to) {
    std::vector<LogRow> rows;
    for (int64_t n = from; n <= to; ++n) {
        LogRow row;
        row.timestamp = 1'700'000'000.0 + static_cast<double>(n) / 1000.0;
        row.level = static_cast<LumivaneLogLevel>(n % 6);
        row.message = "message " + std::to_string(n);
        row.s0 = "proc" + std::to_string(n % 7);
        row.s1 = n % 3 == 0 ? std::optional<std::string>() : std::optional<std::string>("sub");
        if (n % 5 == 0) row.ctx = RowContext{{"k", std::to_string(n)}};
        rows.push_back(std::move(row));
    }
    store.writer().insert(rows);
}

/// The instance side of the whole path: greets, and follows store A for each "rows" request
/// until the viewer goes.
asio::awaitable<void> serveRows(ScriptedInstance& in, std::string storeA, std::shared_ptr<bool> stop) {
    // Order matters here: greet, read the request, start the follower, then answer. The follower
    // writes to the connection beside this coroutine until the viewer leaves or it ends by itself.
    co_await in.greet();
    const auto request = co_await in.next();
    EXPECT_EQ(request.op, "rows");
    auto follower = std::make_shared<RowFollower>(in.connection, request,
                                                  [storeA]() -> asio::awaitable<std::optional<InstanceStore>> {
                                                      co_return InstanceStore(storeA, SourceDescriptor::console());
                                                  });
    asio::cancellation_signal cancel;
    // The completion handler writes to this local by reference, and the signal above is a local
    // too. Hence the loop after the cancel: this coroutine may not finish before the follower has,
    // or both would be gone while still in use.
    bool ended = false;
    asio::co_spawn(
        co_await asio::this_coro::executor, follower->run(),
        asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr, std::string) { ended = true; }));
    co_await in.answer(request.id);
    while (!*stop && !ended) co_await pause(5ms);
    cancel.emit(asio::cancellation_type::terminal);
    while (!ended) co_await pause(5ms);
    in.connection->cancel();
}

/// Follows the instance into store B until B holds `rows` rows; returns the stream's position.
asio::awaitable<std::optional<InstanceRowStream::Position>> followInto(
    ScriptedInstance& instance, const std::string& storeA, const std::string& storeB, int64_t rows,
    std::optional<InstanceRowStream::Position> resuming, bool& resumed) {
    // Runs one whole viewer session: serve store A, connect, ask for rows, let a capture session
    // write them into store B, then disconnect. The position returned is the one to pass as
    // `resuming` next time. `rows` is the total B must reach, not the number of new rows: the
    // second call passes 6000 although only 1000 are added.
    const auto executor = co_await asio::this_coro::executor;
    auto stop = std::make_shared<bool>(false);
    auto served = spawn(executor, serveRows(instance, storeA, stop));
    auto client = co_await InstanceClient::connect("127.0.0.1", instance.port, keyOf(7), 5);
    auto stream = co_await client->rows(LumivaneLogLevel::Trace, "", resuming, 5);
    auto events = stream->events();
    auto began = co_await nextEvent(events);
    EXPECT_TRUE(began && std::holds_alternative<InstanceRowStream::Start>(*began));
    if (began && std::holds_alternative<InstanceRowStream::Start>(*began))
        resumed = std::get<InstanceRowStream::Start>(*began).resumed;
    auto pipe = co_await nextEvent(events);
    EXPECT_TRUE(pipe && std::holds_alternative<InstanceRowStream::Rows>(*pipe));
    // The stream's second event carries the descriptor the rows are read from. Without it there is
    // nothing to capture, and the caller sees an empty position.
    if (!pipe || !std::holds_alternative<InstanceRowStream::Rows>(*pipe)) co_return std::nullopt;
    CaptureSession session(storeB, SourceDescriptor::console());
    auto gate = std::make_shared<CaptureSession::Gate>();
    // release() gives the descriptor up, so the event no longer closes it and the capture session
    // reads from it. The last callback signals the gate when the session has ended.
    session.run(
        std::get<InstanceRowStream::Rows>(*pipe).fd.release(), [] { return std::make_unique<InstanceRowDecoder>(); },
        [gate] { gate->signal(); });
    auto reader = EventStore::open(storeB, false, SourceDescriptor::console()).value_or(nullptr);
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // Counts through a separate read handle on store B, and tries again to open it while that
    // fails. The 20 s limit only stops the wait; missing rows are found by the comparison at the
    // end of the test.
    while ((!reader || reader->reader().count().value() < rows) && std::chrono::steady_clock::now() < limit) {
        co_await pause(20ms);
        if (!reader) reader = EventStore::open(storeB, false, SourceDescriptor::console()).value_or(nullptr);
    }
    // Disconnect: the capture reader drains the pipe and ends.
    client->close();
    *stop = true;
    // Waits for the serving side first and then for the capture to end. Rows still in the pipe are
    // written to B before the session is destroyed, so the returned position does not run ahead of
    // what B holds.
    co_await until(served);
    EXPECT_TRUE(gate->wait(10));
    co_return stream->position();
}

// Takes rows from store A to store B in two sessions: first 5000, partly written while the viewer
// follows, then 1000 more after resuming at the kept position. Comparing both stores row by row
// shows whether the join between the sessions lost or repeated anything.
TEST(InstanceClientTest, RowsOfAnotherInstanceReachOurStoreWholeAndResume) {
    TestSupport::TempDir dir;
    const auto storeA = dir.file("A.sqlite");
    const auto storeB = dir.file("B.sqlite");
    auto a = EventStore::open(storeA, true, SourceDescriptor::console()).value_or(nullptr);
    insertNumbered(*a, 1, 3000);
    // The viewer's store exists before its capture reader opens it, as the engine makes it.
    ASSERT_TRUE(EventStore::open(storeB, true, SourceDescriptor::console()).value_or(nullptr));
    // Written meanwhile: rows keep arriving while the viewer follows.
    std::thread writer([&] {
        // Twenty batches of 100, the last being 4901 to 5000, with a short sleep before each so
        // that they overlap with the first session.
        for (int64_t n = 3001; n <= 5000; n += 100) {
            std::this_thread::sleep_for(5ms);
            insertNumbered(*a, n, n + 99);
        }
    });
    TestSupport::runAwaitableVoid([](auto& storeA, auto& storeB, auto& a, auto& writer) -> asio::awaitable<void> {
        ScriptedInstance instance(co_await asio::this_coro::executor);
        // Starts as the opposite of what the first session must report, so the check fails if the
        // value was never set.
        bool resumed = true;
        const auto kept = co_await followInto(instance, storeA, storeB, 5000, std::nullopt, resumed);
        EXPECT_FALSE(resumed);
        // The writer has to be finished before rows 5001 to 6000 are added; otherwise two threads
        // could insert at once and mix up the order.
        writer.join();
        CO_ASSERT(kept.has_value());
        insertNumbered(*a, 5001, 6000);
        const auto again = co_await followInto(instance, storeA, storeB, 6000, kept, resumed);
        EXPECT_TRUE(resumed);
        EXPECT_TRUE(again.has_value());
    }(storeA, storeB, a, writer));
    // Covers the case that the coroutine left early, before its own join. Destroying a thread that
    // is still joinable would end the program.
    if (writer.joinable()) writer.join();
    auto b = EventStore::open(storeB, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(b);
    const auto fromA = a->reader().fetchRange(1, 6000).value();
    // Reads far past the 6000 expected rows, so that repeated rows at the end of B are counted too
    // and not cut off by the range.
    const auto fromB = b->reader().fetchRange(1, 100000).value();
    ASSERT_EQ(fromA.size(), 6000u);
    ASSERT_EQ(fromB.size(), fromA.size()) << "a row came twice or was lost";
    for (size_t i = 0; i < fromA.size(); ++i) {
        EXPECT_EQ(fromB[i].seq, fromA[i].seq);
        EXPECT_EQ(fromB[i].row, fromA[i].row) << "row " << i + 1;
        // Stops at the first row that differs. After one lost row the later ones would differ as
        // well and bury the useful message.
        if (fromB[i].row != fromA[i].row) break;
    }
}

}  // namespace

}  // namespace instance_client_test
