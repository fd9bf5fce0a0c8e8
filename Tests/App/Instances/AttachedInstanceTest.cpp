// ctest-labels: threaded
// The attached window against scripted instances: the loop's attempts and failures, the pump's
// store decisions, the watches, and the user's actions, on a clock the test moves.
#include <gtest/gtest.h>

#include <limits>

#include <QSignalSpy>

#include "AttachedInstanceTesting.hpp"
#include "InstanceTextTesting.hpp"
#include "capture/CaptureSession.hpp"

namespace attached_instance_test {

using namespace AttachedInstanceTesting;
using Reason = AttachedInstance::Restart::Reason;

// Each test drives one window against a scripted instance: make() builds the window without
// connecting, start() sets its loop going, and the test answers the row requests with begin, send,
// lose and end. Two clocks are kept apart. `time` decides how long sleeps last, while `wall` gives
// the timestamps the window reports, and moving one does not move the other. Outcomes arrive
// through the event loop, so a test waits for them with settle() and uses a short fixed run where
// nothing is supposed to happen.
class AttachedInstanceTest : public ::testing::Test {
protected:
    // Also called by hand between the cases of tests that loop. It leaves `window` null, so the
    // null check lets gtest's own call after the last case pass without closing anything twice.
    void TearDown() override {
        if (window) {
            closeWindow(*window);
        }
        // Work that the close queued gets to run while the window still exists. The second run
        // does the same for whatever the destruction queued, before the instance and the clock are
        // replaced or destroyed.
        AppTestSupport::runFor(20ms);
        window.reset();
        AppTestSupport::runFor(20ms);
    }

    // The attachment takes its own copy of `status`, so a test that changes instance->status
    // afterwards alters only what the instance answers later, not what the window was made from.
    void make(bool thisMac = false, InstanceStatus status = statusNamed("Lumivane AAAA0001", 0)) {
        instance->status = status;
        // Set here and not once per test, because looping tests put a fresh Instance in place
        // before they call make() again.
        instance->clock = &time.fake.clock;
        const InstanceAttachment attachment{InstanceEndpoint::address("127.0.0.1", 4242), DirectoryTesting::keyOf(1),
                                            status, InstanceOrigin::address({"127.0.0.1", 4242}), thisMac};
        AttachedInstance::Setup setup;
        setup.connector = connector(instance);
        setup.timekeeper = &time;
        // Reads the member at the moment of the call, so a test sets `wall` just before the event
        // whose timestamp it wants to check.
        setup.now = [this] { return wall; };
        window = std::make_unique<AttachedInstance>(attachment, 0, setup);
    }
    bool settle(const std::function<bool()>& done) { return AppTestSupport::runUntil(done, std::chrono::seconds(10)); }
    /// Waits for the n-th rows request (1-based) and gives its stream.
    std::shared_ptr<InstanceRowStream> request(size_t n) {
        // The result of the wait can be dropped because the next check reports a shortage. The
        // caller then gets null, not an index past the end of the list.
        settle([&] { return instance->requests.size() >= n; });
        EXPECT_GE(instance->requests.size(), n);
        return instance->requests.size() >= n ? instance->requests[n - 1].stream : nullptr;
    }
    /// Starts the window and brings its first log to live with `count` rows.
    std::shared_ptr<InstanceRowStream> live(int64_t count, const std::string& store = "s1") {
        // The count becomes the loading target when the log begins. With 3 here, the window stays
        // in loading until row 3 has come, and only then turns live.
        instance->status.rows = count;
        window->start();
        // The number is worked out after start() has returned. This relies on start() leaving the
        // request to the event loop: had it been made already, this would wait for one request too
        // many.
        auto stream = request(instance->requests.size() + 1);
        begin(stream, store, 0);
        // The first number is how many rows come, the second the number of the newest one. After
        // four rows, send(stream, 2, 6) brings rows 5 and 6.
        EXPECT_TRUE(send(stream, static_cast<int>(count), count));
        // Both conditions are needed: the link can turn live once the last row has been received,
        // a little before the store has written it.
        EXPECT_TRUE(settle([&] { return window->link() == Link::live() && window->rowsHere() == count; }));
        return stream;
    }
    std::vector<std::string> said(std::string_view needle) const { return lines(log, needle); }

    // Looping tests replace it for each case, so that its counters and its list of requests start
    // from nothing.
    std::shared_ptr<Instance> instance = std::make_shared<Instance>();
    Time time;
    // Seconds, as the window reports them in link times, restart()->at and clearedAt(). Advancing
    // `time` leaves it alone, so tests that check a timestamp set it themselves.
    double wall = 1'800'000'000;
    SystemLog::Recorder log;
    // Declared last and so destroyed first: its setup points at `time` and its `now` reads `wall`
    // through the fixture.
    std::unique_ptr<AttachedInstance> window;
};

TEST_F(AttachedInstanceTest, MadeFromAnAttachmentWithoutConnecting) {
    make(true, statusNamed("Lumivane AAAA0001", 0, true, "syslog"));
    EXPECT_EQ(window->link(), Link::connecting());
    EXPECT_EQ(window->descriptor().id, "console");  // an unknown source starts as console
    EXPECT_EQ(window->store().descriptor().id, "console");
    EXPECT_EQ(window->session().dbPath(), window->store().path());
    EXPECT_TRUE(window->isRunning());
    EXPECT_FALSE(window->isPaused());
    EXPECT_EQ(window->complete(), -1);
    // This is the reason held before any store has ended. A store that ends or an instance with
    // another name puts a more exact one in its place.
    EXPECT_EQ(window->restarting(), Reason::whileAway);
    // Gives a connect that the constructor might have scheduled time to show itself. Without this
    // run, the zero below would prove nothing.
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(instance->attempts, 0);

    for (const auto* id : {"console", "dlt", "logcat"}) EXPECT_EQ(AttachedInstance::knownDescriptor(id)->id, id);
    // Ids match exactly: other capitals, an empty id and an unknown kind all give null, so a
    // caller has to check before using the result.
    for (const auto* id : {"DLT", "", "syslog"}) EXPECT_EQ(AttachedInstance::knownDescriptor(id), nullptr);
    // Writes each reason as its raw name and reads it back, so the two directions cannot drift
    // apart.
    for (auto r : {Reason::cleared, Reason::replaced, Reason::whileAway, Reason::anotherInstance})
        EXPECT_EQ(AttachedInstance::Restart::reasonNamed(AttachedInstance::Restart::rawValue(r)), r);
    EXPECT_EQ(AttachedInstance::Restart::reasonNamed("Cleared"), std::nullopt);
}

TEST_F(AttachedInstanceTest, AFirstAttachWaitsThenLoadsThenGoesLive) {
    make(true);
    // The attachment was made with 0 rows. The holds=6 in the opened line below therefore comes
    // from a status asked over the connection, not from the one the window was built with.
    instance->status.rows = 6;
    QSignalSpy links(window.get(), &AttachedInstance::linkChanged);
    window->start();
    window->start();  // once
    auto stream = request(1);
    EXPECT_EQ(instance->requests[0].filter, "");
    EXPECT_EQ(instance->requests[0].resuming, std::nullopt);
    ASSERT_EQ(said("attach: opened ").size(), 1u);
    EXPECT_EQ(said("attach: opened ")[0],
              "attach: opened address=127.0.0.1:4242 via=address instance=Lumivane AAAA0001 source=console "
              "capturing=true level=debug holds=6 thisMac=true");

    time.advanceOnceAsleep(1s);
    // The connection is open and the request is out, but no log has begun. One second of that
    // turns the link from connecting to waiting.
    EXPECT_TRUE(settle([&] { return window->link() == Link::waiting(); }));
    EXPECT_EQ(
        said("attach: waiting address=127.0.0.1:4242 via=address (the instance has not begun to send a log)").size(),
        1u);

    begin(stream, "s1", 0);
    EXPECT_TRUE(settle([&] { return window->link() == Link::loading(); }));
    // The target is the number of the newest row the instance has told of, rows plus purgedRows,
    // here 6 + 0. Four rows leave the window loading, and row 6 ends it.
    EXPECT_EQ(window->target(), 6);
    EXPECT_TRUE(send(stream, 4, 4));
    EXPECT_TRUE(settle([&] { return window->rowsHere() == 4; }));
    EXPECT_EQ(window->link(), Link::loading());
    EXPECT_TRUE(send(stream, 2, 6));
    EXPECT_TRUE(settle([&] { return window->link() == Link::live(); }));
    EXPECT_EQ(window->lastRow(), 6);
    EXPECT_TRUE(settle([&] { return window->rowsHere() == 6; }));  // the reader stores what came
    EXPECT_EQ(
        said("attach: stream began address=127.0.0.1:4242 via=address source=console resumed=false after=0 target=6")
            .size(),
        1u);
    ASSERT_EQ(said("attach: loaded ").size(), 1u);
    EXPECT_NE(said("attach: loaded ")[0].find("received=6 seconds="), std::string::npos);
    EXPECT_NE(said("attach: loaded ")[0].find(" holds=6"), std::string::npos);
    // connecting → waiting → loading → live, each told once.
    EXPECT_EQ(links.count(), 3);
    EXPECT_EQ(instance->connects, 1);
}

TEST_F(AttachedInstanceTest, ALogThatBeginsCaughtUpGoesLiveAtOnce) {
    make();
    instance->status.rows = 0;
    window->start();
    auto stream = request(1);
    begin(stream, "s1", 0);
    // With no rows held the target is 0, which the window has reached before any row arrives. The
    // loaded line is still written once, so the log reads the same for an empty instance.
    EXPECT_TRUE(settle([&] { return window->link() == Link::live(); }));
    EXPECT_EQ(said("attach: loaded ").size(), 1u);
}

// What a log that begins while following does with the window's store.
struct Decision {
    const char* name;
    bool begunBefore;    // an earlier log filled the store
    bool resumed;        // the new log continues after the window's position
    const char* source;  // the new log's source
    int64_t rowsAfter;   // rows in the window once the new log began
    // Stays true while the new log has the kind the store was made for. A store keeps the
    // descriptor it was created with, so a change from console to dlt needs a new one, even when
    // the old one is empty.
    bool sameStore;
    // True only when an earlier log had begun and the new one does not continue it. A window's
    // first log has no earlier rows to start over from.
    bool restart;
};

TEST_F(AttachedInstanceTest, ALogThatBeginsKeepsClearsOrReplacesTheStore) {
    const Decision cases[] = {
        {"resumed", true, true, "console", 3, true, false},
        {"first log, same kind", false, false, "console", 0, true, false},
        {"same kind again", true, false, "console", 0, true, true},
        {"first log, another kind", false, false, "dlt", 0, false, false},
        {"another kind again", true, false, "dlt", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        instance->requests.clear();
        std::shared_ptr<InstanceRowStream> stream;
        // Ten seconds after the present wall time, so that restart()->at can be told apart from
        // the moment the window was made.
        const double endedAt = wall + 10;
        if (c.begunBefore) {
            auto first = live(3, "s1");
            // The log that follows then has a target of 0 and goes live as soon as it begins,
            // before the rows sent at the end of the case.
            instance->status.rows = 0;
            wall = endedAt;
            first->end(End::cleared);  // asked again on the same connection
            stream = request(2);
            // The window offers its old position even though that store was reported as cleared.
            // The instance decides: beginning at s1 after row 3 continues the rows, beginning at
            // s2 from 0 starts them over.
            EXPECT_EQ(instance->requests[1].resuming, Position("s1", 3));
            EXPECT_EQ(instance->requests[1].connection, 1);
            EXPECT_TRUE(window->storeEnded());
            EXPECT_EQ(window->lastRow(), 0);  // the instance's store has ended
        } else {
            window->start();
            stream = request(1);
        }
        const LogStore* before = &window->store();
        // Created after the first log is live, so it counts only what the second log's beginning
        // causes.
        QSignalSpy stores(window.get(), &AttachedInstance::storeChanged);
        begin(stream, c.resumed ? "s1" : "s2", c.resumed ? 3 : 0, c.source);
        // In the cases without an earlier log storeEnded() is false from the outset, so there the
        // live link does the waiting. In the others both have to change.
        ASSERT_TRUE(settle([&] { return !window->storeEnded() && window->link() == Link::live(); }));
        EXPECT_EQ(window->rowsHere(), c.rowsAfter);
        EXPECT_EQ(&window->store() == before, c.sameStore);
        EXPECT_EQ(stores.count(), c.sameStore ? 0 : 1);
        EXPECT_EQ(window->descriptor().id, c.source);
        EXPECT_EQ(window->store().descriptor().id, c.source);
        EXPECT_EQ(window->session().dbPath(), window->store().path());
        EXPECT_EQ(window->restart().has_value(), c.restart);
        if (c.restart) {
            EXPECT_EQ(window->restart()->reason, Reason::cleared);
            EXPECT_EQ(window->restart()->at, endedAt);
            EXPECT_EQ(said("attach: started over ").size(), 1u);
        }
        // The new log's rows land in the window's (new) store.
        EXPECT_TRUE(send(stream, 2, c.resumed ? 5 : 2));
        EXPECT_TRUE(settle([&] { return window->rowsHere() == c.rowsAfter + 2; }));
        TearDown();
        // The recorder outlives the case, and a "started over" line left in it would spoil the
        // next case's count of one.
        log.clear();
        instance = std::make_shared<Instance>();
    }
}

TEST_F(AttachedInstanceTest, LossesAddUpWithoutOverflow) {
    make();
    auto stream = live(1);
    QSignalSpy lost(window.get(), &AttachedInstance::lostChanged);
    lose(stream, 5);
    EXPECT_TRUE(settle([&] { return window->lost() == 5; }));
    EXPECT_EQ(said("attach: rows lost address=127.0.0.1:4242 via=address rows=5 total=5").size(), 1u);
    // A broken instance's counts cannot wrap the total around.
    lose(stream, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(settle([&] { return window->lost() == std::numeric_limits<int64_t>::max(); }));
    lose(stream, 1);
    // The value is expected to stay as it is, so there is no condition to wait for and only a
    // fixed run can show it.
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(window->lost(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(lost.count(), 2);

    // The same for the newest row of a status: rows + purgedRows.
    auto huge = instance->status;
    huge.rows = std::numeric_limits<int64_t>::max();
    huge.purgedRows = 10;
    // Completion is judged only for an instance that has stopped capturing. The sum of rows and
    // purgedRows would exceed the range by 10; wrapped, it would be a huge negative number that
    // row 1 has long passed, and the window would look complete.
    huge.capturing = false;
    window->apply(huge);
    EXPECT_EQ(window->complete(), -1);  // nowhere near that row
}

TEST_F(AttachedInstanceTest, FailuresThatRetryingCannotMendParkTheWindow) {
    // Each case fails in one of two places: connectError fails the connect itself, and `end` ends
    // the row stream once the connection is open. The other one stays empty.
    struct Case {
        const char* name;
        std::optional<InstanceError> connectError;
        std::optional<End> end;
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"wrong key",
         InstanceError::wrongKey(),
         {},
         "console",
         "The key Lumivane holds no longer opens this instance."},
        {"newer protocol",
         InstanceError::unsupportedVersion(),
         {},
         "console",
         "The instance speaks a newer protocol. Update Lumivane to see it."},
        {"refused",
         InstanceError::refused("no"),
         {},
         "console",
         "The instance turned the request down. Update Lumivane or the tool, whichever is older."},
        {"replaced", {}, End::replaced, "console", "Another request took the connection over."},
        {"unreadable", {}, End::failed, "console", "Lumivane cannot read this instance's log."},
        {"unknown kind",
         {},
         End::failed,
         "syslog",
         "Lumivane cannot read this instance's log. It holds a kind of log this version does not know: update Lumivane."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(false, statusNamed("Lumivane AAAA0001", 0, true, c.source));
        // One queued error serves one attempt, unlike connectError, which stays in force until it
        // is reset. That is why the second attempt below needs its own entry.
        if (c.connectError) instance->connectErrors.push_back(*c.connectError);
        window->start();
        if (c.end) request(1)->end(*c.end);
        ASSERT_TRUE(settle([&] { return window->link() == Link::failed(c.text); }));
        // parked() holds the link the window stopped with, for a failure as well as for a pause.
        // isRunning() is false for both, and isPaused() tells them apart.
        EXPECT_EQ(window->parked(), Link::failed(c.text));
        EXPECT_FALSE(window->isRunning());
        EXPECT_FALSE(window->isPaused());
        const auto errors = log.matching("attach: cannot show address=127.0.0.1:4242 via=address: ");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].level, SystemLog::Level::error);
        EXPECT_EQ(errors[0].message, std::string("attach: cannot show address=127.0.0.1:4242 via=address: ") + c.text);
        // Parked: no further attempt, however long it waits.
        const int attempts = instance->attempts;
        time.advance(std::chrono::hours(1));
        AppTestSupport::runFor(20ms);
        EXPECT_EQ(instance->attempts, attempts);
        window->pause();  // a failed window is not paused
        EXPECT_EQ(window->parked(), Link::failed(c.text));

        // Follow makes exactly one attempt at once (which fails the same way).
        window->follow();
        EXPECT_EQ(window->link(), Link::connecting());
        EXPECT_TRUE(window->isRunning());
        // Still in time after follow(), which only schedules the attempt: the loop does not
        // connect until settle() runs the events.
        if (c.connectError) instance->connectErrors.push_back(*c.connectError);
        ASSERT_TRUE(settle([&] { return instance->attempts == attempts + 1; }));
        if (c.end) request(2)->end(*c.end);
        EXPECT_TRUE(settle([&] { return window->link() == Link::failed(c.text); }));
        // Leaves room for a second attempt, so the unchanged count below shows that following does
        // not bring back the automatic retries.
        AppTestSupport::runFor(20ms);
        EXPECT_EQ(instance->attempts, attempts + 1);
        EXPECT_EQ(said("attach: following again ").size(), 1u);
        TearDown();
        log.clear();
        instance = std::make_shared<Instance>();
    }
}

TEST_F(AttachedInstanceTest, AnotherComputerThatCannotBeReachedReconnectsFromTheSecondFailure) {
    make(false);
    instance->connectError = InstanceError::unreachable("Connection refused");
    window->start();
    // Waiting for the pending sleep matters. If the clock moved before the loop had gone to sleep,
    // the two seconds would be spent and the nap would still have its full length ahead.
    EXPECT_TRUE(settle([&] { return instance->attempts == 1 && time.fake.pending() == 1; }));
    EXPECT_EQ(window->link(), Link::connecting());
    EXPECT_EQ(window->failures(), 1);
    EXPECT_EQ(time.asked().back(), 2s);
    const auto debug = log.matching(
        "attach: no connection address=127.0.0.1:4242 via=address attempt=1 reason=unreachable(\"Connection refused\")");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].level, SystemLog::Level::debug);

    wall = 1'800'000'002;
    time.advance(2s);
    EXPECT_TRUE(settle([&] { return instance->attempts == 2 && window->failures() == 2; }));
    // The first failure leaves the link at connecting, and the second turns it to reconnecting,
    // stamped with the wall time of that moment. The third comes at a wall time of ...004 but
    // keeps ...002.
    EXPECT_EQ(window->link(), Link::reconnecting(1'800'000'002));
    wall = 1'800'000'004;
    time.advanceOnceAsleep(2s);
    EXPECT_TRUE(settle([&] { return window->failures() == 3; }));
    EXPECT_EQ(window->link(), Link::reconnecting(1'800'000'002));  // since the trouble began
    EXPECT_EQ(said("attach: no connection address=127.0.0.1:4242 via=address attempts=2 reason=unreachable").size(),
              1u);
    // Only a window on an instance of this computer concludes that the instance quit. For another
    // computer the same refusals leave it reconnecting.
    EXPECT_EQ(said("attach: instance quit").size(), 0u);

    // Reaching it again: "reconnected" is not said, the window was never connected.
    instance->connectError.reset();
    time.advanceOnceAsleep(2s);
    auto stream = request(1);
    EXPECT_EQ(said("attach: opened ").size(), 1u);
    begin(stream, "s1", 0);
    EXPECT_TRUE(settle([&] { return window->link() == Link::live(); }));
    EXPECT_EQ(window->failures(), 0);  // a log began
}

// An exception that is not an instance error is logged with what it says and the window tries
// again as after a closed connection; an allocation failure is not read as one: it ends the
// loop, which the GUI actor logs, and no retry is paused for.
TEST_F(AttachedInstanceTest, UnexpectedConnectFailuresAreLoggedAndAnAllocationFailureEndsTheLoop) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* logged;
        // Sleeps left pending after the failure: 1 for the nap before the next attempt, 0 when the
        // loop has ended and nothing will try again.
        size_t retries;
    };
    const std::vector<Case> cases = {
        {"runtime error", [] { throw std::runtime_error("parser state lost"); },
         "attach: connect address=127.0.0.1:4242 via=address: unexpected failure: std::runtime_error: parser state lost",
         1},
        {"allocation failure", [] { throw std::bad_alloc(); }, "task: ended by an error: std::bad_alloc", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorder and a clock for each case keep the messages and sleeps of one from being
        // counted in the other.
        SystemLog::Recorder recorder;
        Time clock;
        int attempts = 0;
        const auto status = statusNamed("Lumivane AAAA0001", 0);
        const InstanceAttachment attachment{InstanceEndpoint::address("127.0.0.1", 4242), DirectoryTesting::keyOf(1),
                                            status, InstanceOrigin::address({"127.0.0.1", 4242}), false};
        AttachedInstance::Setup setup;
        setup.connector = [&](InstanceEndpoint, InstanceKey,
                              double) -> asio::awaitable<std::shared_ptr<AttachedInstance::Connection>> {
            ++attempts;
            c.raise();
            // Not reached, as raise() throws, but it makes the lambda a coroutine. Without it the
            // exception would leave the call itself and not the awaited operation, which is where
            // a real connect fails.
            co_return nullptr;
        };
        setup.timekeeper = &clock;
        setup.now = [] { return 1'800'000'000.0; };
        auto attached = std::make_unique<AttachedInstance>(attachment, 0, setup);
        attached->start();
        ASSERT_TRUE(settle([&] { return !recorder.matching(c.logged).empty(); }));
        AppTestSupport::runFor(20ms);
        EXPECT_EQ(attempts, 1);
        EXPECT_EQ(clock.fake.pending(), c.retries);
        EXPECT_EQ(attached->link(), Link::connecting());
        // TearDown knows only the fixture's `window`, so this one is closed here, while the clock
        // and the captured locals it uses still exist.
        closeWindow(*attached);
        AppTestSupport::runFor(20ms);
    }
}

TEST_F(AttachedInstanceTest, AnInstanceOnThisComputerThatQuitIsGoneOnce) {
    make(true);
    auto stream = live(2);
    instance->connectError = InstanceError::unreachable("Connection refused");
    wall = 1'800'000'100;
    time.advance(5s);  // the log lasted long enough: the next attempt comes at once
    stream->end(End::disconnected);
    EXPECT_TRUE(settle([&] { return window->link() == Link::reconnecting(1'800'000'100) && instance->attempts == 2; }));
    EXPECT_EQ(said("attach: connection lost address=127.0.0.1:4242 via=address row=2 here=2 reason=closed").size(), 1u);
    EXPECT_TRUE(settle([&] { return window->failures() == 1 && time.fake.pending() >= 1; }));
    // The retry after this nap is the second failure in a row. On this computer that turns the
    // link to gone, not to reconnecting, with the time the connection was lost.
    time.advance(2s);
    EXPECT_TRUE(settle([&] { return window->link().kind == Link::Kind::gone; }));
    EXPECT_EQ(window->link(), Link::gone(1'800'000'100));
    // Three more failures make five, yet the quit line is written once, with attempts=2. The
    // success that follows is the sixth attempt, hence attempts=6 in the reconnected line.
    for (int i = 0; i < 3; ++i) time.advanceOnceAsleep(2s);
    EXPECT_TRUE(settle([&] { return window->failures() == 5; }));
    ASSERT_EQ(said("attach: instance quit ").size(), 1u);
    EXPECT_EQ(
        said("attach: instance quit ")[0],
        "attach: instance quit address=127.0.0.1:4242 via=address here=2 attempts=2 reason=unreachable(\"Connection "
        "refused\")");

    // It comes back under another name: the rows start over for that reason.
    instance->connectError.reset();
    instance->status = statusNamed("Lumivane BBBB0002", 1);
    time.advanceOnceAsleep(2s);
    auto again = request(2);
    // The position is offered even to an instance with another name. Only the log that begins,
    // here s9 from row 0, settles that the old rows do not continue.
    EXPECT_EQ(instance->requests[1].resuming, Position("s1", 2));
    EXPECT_EQ(window->restarting(), Reason::anotherInstance);
    ASSERT_EQ(said("attach: reconnected ").size(), 1u);
    EXPECT_NE(said("attach: reconnected ")[0].find(" instance=Lumivane BBBB0002 after="), std::string::npos);
    EXPECT_NE(said("attach: reconnected ")[0].find("s attempts=6 holds=1"), std::string::npos);
    begin(again, "s9", 0);
    EXPECT_TRUE(send(again, 1, 1));
    EXPECT_TRUE(settle([&] { return window->link() == Link::live() && window->rowsHere() == 1; }));
    ASSERT_TRUE(window->restart());
    EXPECT_EQ(window->restart()->reason, Reason::anotherInstance);
    EXPECT_EQ(window->restart()->at, 1'800'000'100.0);  // no store end: the time it started over
}

TEST_F(AttachedInstanceTest, AShortAttemptWaitsBeforeTheNextALongOneDoesNot) {
    make();
    auto stream = live(1);
    // One second of connection counts as short, so a 2 s nap comes before the next attempt. Three
    // seconds, further down, are enough to skip it. The nap keeps an instance that drops each
    // connection at once from being asked without a break.
    time.advance(1s);
    stream->end(End::disconnected);
    EXPECT_TRUE(settle([&] { return window->link().kind == Link::Kind::reconnecting && time.fake.pending() >= 1; }));
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(instance->attempts, 1);  // napping 2 s
    time.advance(2s);
    auto second = request(2);
    EXPECT_EQ(instance->attempts, 2);
    EXPECT_EQ(said("attach: connected again ").size(), 0u);  // lostAt was set: "reconnected"
    EXPECT_EQ(said("attach: reconnected ").size(), 1u);

    begin(second, "s1", 1);  // resumed
    EXPECT_TRUE(settle([&] { return window->link() == Link::live(); }));
    time.advance(3s);
    second->end(End::disconnected);
    EXPECT_TRUE(settle([&] { return instance->attempts == 3; }));  // at once
}

TEST_F(AttachedInstanceTest, AStoreThatEndsIsAskedForAgainOnTheSameConnection) {
    make();
    auto stream = live(3);
    QSignalSpy ended(window.get(), &AttachedInstance::storeEndedChanged);
    instance->status.rows = 0;
    stream->end(End::deleted);
    auto next = request(2);
    EXPECT_EQ(instance->requests[1].connection, 1);
    EXPECT_EQ(instance->connects, 1);
    EXPECT_TRUE(window->storeEnded());
    // The connection is still good, so the link goes straight back to loading without passing
    // through connecting or reconnecting.
    EXPECT_EQ(window->link(), Link::loading());
    // The way a store ends picks the reason: End::deleted gives replaced, while End::cleared gives
    // cleared. The restart that the next log brings carries it on.
    EXPECT_EQ(window->restarting(), Reason::replaced);
    EXPECT_EQ(window->endedAt(), wall);
    EXPECT_EQ(said("attach: store ended address=127.0.0.1:4242 via=address reason=deleted here=3").size(), 1u);
    EXPECT_EQ(window->status().rows, 0);  // asked once more
    begin(next, "s2", 0);
    EXPECT_TRUE(settle([&] { return window->link() == Link::live(); }));
    EXPECT_FALSE(window->storeEnded());
    // Once when the store ended and once when the next log began.
    EXPECT_EQ(ended.count(), 2);
    ASSERT_TRUE(window->restart());
    EXPECT_EQ(window->restart()->reason, Reason::replaced);
    EXPECT_EQ(window->rowsHere(), 0);
    EXPECT_EQ(said("attach: started over address=127.0.0.1:4242 via=address reason=replaced source=console").size(),
              1u);
}

TEST_F(AttachedInstanceTest, PauseHoldsTheConnectionAndFollowResumesAfterThePosition) {
    make();
    auto stream = live(2);
    QSignalSpy parked(window.get(), &AttachedInstance::parkedChanged);
    window->pause();
    EXPECT_EQ(window->link(), Link::paused());
    EXPECT_TRUE(window->isPaused());
    EXPECT_FALSE(window->isRunning());
    window->pause();
    EXPECT_EQ(parked.count(), 1);
    EXPECT_EQ(said("attach: paused address=127.0.0.1:4242 via=address here=2").size(), 1u);
    // The next attempt comes at once and asks for no rows.
    auto held = request(2);
    EXPECT_EQ(instance->requests[1].filter, AttachedInstance::nothingFilter);
    EXPECT_EQ(instance->requests[1].resuming, Position("s1", 2));
    // Pausing gives up the first connection and opens a second for the holding request, so a
    // paused window still has a link to its instance.
    EXPECT_EQ(instance->connects, 2);
    begin(held, "s5", 0);  // the instance's log is another one now
    EXPECT_TRUE(settle([&] { return window->storeEnded(); }));
    EXPECT_EQ(said("attach: holding address=127.0.0.1:4242 via=address resumed=false row=2 here=2").size(), 1u);
    // A pipe that comes while paused is held unread: the stream goes on.
    EXPECT_TRUE(send(held, 1, 1));
    EXPECT_TRUE(send(held, 1, 2));
    lose(held, 4);
    time.advance(1s);  // a paused window never waits
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(window->lost(), 0);
    EXPECT_EQ(window->link(), Link::paused());
    EXPECT_EQ(window->rowsHere(), 2);
    // Follow asks for rows after this position. Had the held s5 stream moved it, the window would
    // ask from a place in a log whose rows it never stored.
    EXPECT_EQ(window->position(), Position("s1", 2));  // a paused stream never moves it

    window->follow();
    EXPECT_EQ(window->link(), Link::connecting());
    window->follow();
    EXPECT_EQ(said("attach: following again ").size(), 1u);
    auto again = request(3);
    EXPECT_EQ(instance->requests[2].filter, "");
    EXPECT_EQ(instance->requests[2].resuming, Position("s1", 2));
    begin(again, "s1", 2);
    EXPECT_TRUE(send(again, 1, 3));
    // Because s1 continues after row 2, the store counts as not ended after all: the two rows stay
    // and row 3 joins them.
    EXPECT_TRUE(settle([&] { return window->rowsHere() == 3 && !window->storeEnded(); }));
}

TEST_F(AttachedInstanceTest, PauseWithoutAConnectionKeepsTheLinkUntilTheNextRequest) {
    make(false);
    instance->connectError = InstanceError::timeout();
    window->start();
    EXPECT_TRUE(settle([&] { return instance->attempts == 1 && time.fake.pending() == 1; }));
    time.advance(2s);
    EXPECT_TRUE(settle([&] { return window->failures() == 2 && window->link().kind == Link::Kind::reconnecting; }));
    window->pause();  // cuts the nap short: the next attempt starts at once
    // There is no connection to hold yet, so the window goes on showing that it is reconnecting.
    // Paused appears only once the holding request has been made.
    EXPECT_EQ(window->link().kind, Link::Kind::reconnecting);
    instance->connectError.reset();
    request(1);
    EXPECT_TRUE(settle([&] { return window->link() == Link::paused(); }));
    EXPECT_EQ(instance->requests[0].filter, AttachedInstance::nothingFilter);
}

TEST_F(AttachedInstanceTest, ClearWithAndWithoutAConnection) {
    make();
    // No connection yet: cleared at once.
    wall = 1'800'000'050;
    // The outer optional tells whether clear() finished in time, the inner bool whether the
    // clearing worked, so the two are checked one after the other.
    auto cleared = await(window->clear());
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(*cleared);
    EXPECT_EQ(window->clearedAt(), 1'800'000'050.0);
    EXPECT_EQ(said("attach: cleared address=127.0.0.1:4242 via=address row=0 ok=true").size(), 1u);

    auto stream = live(4);
    lose(stream, 3);
    EXPECT_TRUE(settle([&] { return window->lost() == 3; }));
    EXPECT_EQ(window->clearedAt(), std::nullopt);  // the first log started the rows over
    std::optional<bool> result;
    // Spawned with a callback so that settle() can run the loop while the clear is under way.
    // Should clear() throw, `ok` arrives as false and the check below fails.
    asio::co_spawn(GuiActor::executor(), window->clear(), [&](std::exception_ptr, bool ok) { result = ok; });
    EXPECT_TRUE(settle([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(window->rowsHere(), 0);
    EXPECT_EQ(window->lost(), 0);
    EXPECT_EQ(window->complete(), -1);
    EXPECT_EQ(said("attach: cleared address=127.0.0.1:4242 via=address row=4 ok=true").size(), 1u);
    // The next attempt starts at once and resumes after the position: only new rows come.
    auto next = request(2);
    // Clearing empties the store but keeps the position. Rows 5 and 6 are then the only ones to
    // come, and rowsHere() is 2 although the newest row is number 6: it counts stored rows, not
    // row numbers.
    EXPECT_EQ(instance->requests[1].resuming, Position("s1", 4));
    begin(next, "s1", 4);
    EXPECT_TRUE(send(next, 2, 6));
    EXPECT_TRUE(settle([&] { return window->rowsHere() == 2; }));
    EXPECT_TRUE(window->clearedAt().has_value());  // a resumed log keeps it

    window->close();
    wall = 1'800'000'099;
    auto afterClose = await(window->clear());
    ASSERT_TRUE(afterClose);
    EXPECT_TRUE(*afterClose);
    // After close() a clear reports success but leaves the store alone, so the two rows are still
    // there.
    EXPECT_EQ(window->rowsHere(), 2);
}

TEST_F(AttachedInstanceTest, CloseEndsTheLoopEvenDuringAConnect) {
    make();
    // The connect stays unanswered until the flag is lifted, which lets close() arrive while the
    // loop is in the middle of it.
    instance->holdConnects = true;
    window->start();
    EXPECT_TRUE(settle([&] { return instance->attempts == 1; }));
    window->close();
    window->close();
    EXPECT_EQ(said("attach: closed ").size(), 1u);
    EXPECT_EQ(said("attach: closed address=127.0.0.1:4242 via=address here=0 row=0").size(), 1u);
    instance->holdConnects = false;
    EXPECT_TRUE(settle([&] { return instance->closes == 1; }));  // the connection it got is closed at once
    time.advance(std::chrono::minutes(1));
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(instance->attempts, 1);
    EXPECT_TRUE(instance->requests.empty());
    // Closing is final: none of these three starts an attempt, and pause() does not even park the
    // window.
    window->start();
    window->pause();
    window->follow();
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(instance->attempts, 1);
    EXPECT_EQ(window->parked(), std::nullopt);
}

TEST_F(AttachedInstanceTest, RowsAfterCloseAreNotRead) {
    make();
    auto stream = live(1);
    window->close();
    // The window has dropped its end of the stream, so the instance's send reports failure. That
    // is how the sending side learns that nobody reads any more.
    EXPECT_FALSE(send(stream, 1, 2));
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(window->rowsHere(), 1);
    EXPECT_EQ(instance->connects, 1);
}

TEST_F(AttachedInstanceTest, StatusPacingFollowsTheRoundTrip) {
    struct Case {
        Timekeeper::Duration trip;
        std::optional<InstanceError> error;
        Timekeeper::Duration next;
    };
    // The expected sleeps fit ten times the round trip, held between 2 s and 30 s: 50 ms would
    // give 0.5 s and is raised to 2 s, 500 ms gives 5 s, and 4 s would give 40 s and is cut to 30
    // s. A timeout goes straight to the slowest pace.
    const Case cases[] = {
        {50ms, {}, 2s},
        {500ms, {}, 5s},
        {4s, {}, 30s},
        {50ms, InstanceError::timeout(), 30s},
    };
    for (const auto& c : cases) {
        make();
        auto stream = live(1);
        instance->roundTrip = c.trip;
        instance->statusError = c.error;
        // Remembers how many sleeps had been asked for, so that the check reads the one that
        // follows the next status and not an older one.
        const size_t asked = time.asked().size();
        time.advanceOnceAsleep(2s);
        ASSERT_TRUE(settle([&] { return time.asked().size() > asked; }));
        EXPECT_EQ(time.asked().back(), c.next);
        if (c.error) {
            // The answer after a timeout brings the computed pace back.
            instance->statusError.reset();
            const size_t again = time.asked().size();
            time.advanceOnceAsleep(30s);
            ASSERT_TRUE(settle([&] { return time.asked().size() > again; }));
            EXPECT_EQ(time.asked().back(), 2s);
        }
        TearDown();
        instance = std::make_shared<Instance>();
    }
}

TEST_F(AttachedInstanceTest, ARefusedStatusEndsTheWatchAndNothingElse) {
    make();
    auto stream = live(1);
    instance->statusError = InstanceError::refused("busy");
    // Connecting has already asked for a status, so the test compares with this count and not with
    // zero.
    const int requests = instance->statusRequests;
    time.advanceOnceAsleep(2s);
    EXPECT_TRUE(settle([&] { return instance->statusRequests == requests + 1; }));
    // Ten times the slowest pace of 30 s, so a watch that was merely waiting longer would have
    // asked again by now.
    time.advance(std::chrono::minutes(5));
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(instance->statusRequests, requests + 1);
    EXPECT_EQ(window->link(), Link::live());
    EXPECT_EQ(window->parked(), std::nullopt);
    EXPECT_EQ(window->rowsHere(), 1);
}

TEST_F(AttachedInstanceTest, StatusUpdatesTellCaptureChangesProgressAndCompletion) {
    make(false, statusNamed("Lumivane AAAA0001", 0, false));
    instance->status.capturing = false;
    auto stream = live(2);
    EXPECT_EQ(said("attach: capture ").size(), 0u);  // never for the first status
    // The window never saw this instance capturing, so it has no moment to give for the stop. Only
    // a change from capturing to not capturing, as at the end of the test, sets the time.
    EXPECT_EQ(window->stoppedAt(), std::nullopt);

    // Stopped with everything here: one "complete" per total.
    auto status = instance->status;
    window->apply(status);
    window->apply(status);
    EXPECT_EQ(said("attach: complete address=127.0.0.1:4242 via=address here=2 holds=2 lost=0").size(), 1u);
    EXPECT_EQ(window->complete(), 2);
    // The instance now holds one row more than the window, so the earlier completion at 2 does not
    // count for the new total. The second complete line comes once row 3 is here.
    status.rows = 3;
    window->apply(status);  // not reached yet
    EXPECT_EQ(said("attach: complete ").size(), 1u);
    EXPECT_TRUE(send(stream, 1, 3));
    EXPECT_TRUE(settle([&] { return window->rowsHere() == 3; }));
    window->apply(status);
    EXPECT_EQ(said("attach: complete ").size(), 2u);

    // Capture starts: told once, and "following" at most every `report`.
    status.capturing = true;
    window->apply(status);
    EXPECT_EQ(
        said("attach: capture started address=127.0.0.1:4242 via=address source=console level=debug holds=3").size(),
        1u);
    EXPECT_EQ(said("attach: following ").size(), 0u);
    // Long enough for the next progress line to be due. The second of the two statuses comes at
    // the same moment and adds none.
    time.fake.clock.advance(10s);
    window->apply(status);
    window->apply(status);
    EXPECT_EQ(said("attach: following address=127.0.0.1:4242 via=address here=3 holds=3 stream=3 lost=0").size(), 1u);
    wall = 1'800'000'777;
    status.capturing = false;
    window->apply(status);
    EXPECT_EQ(window->stoppedAt(), 1'800'000'777.0);
    EXPECT_EQ(said("attach: capture stopped ").size(), 1u);
}

TEST_F(AttachedInstanceTest, WhileLoadingEachStatusMovesTheTarget) {
    make();
    instance->status.rows = 10;
    window->start();
    auto stream = request(1);
    begin(stream, "s1", 0);
    EXPECT_TRUE(settle([&] { return window->link() == Link::loading(); }));
    EXPECT_EQ(window->target(), 10);
    instance->status.rows = 12;
    instance->status.purgedRows = 3;
    time.advanceOnceAsleep(2s);  // the watch's next status
    // 12 rows held plus 3 purged make 15: purged rows keep their numbers, so the newest row is
    // number 15 even though only 12 are left.
    EXPECT_TRUE(settle([&] { return window->target() == 15; }));
    EXPECT_TRUE(send(stream, 10, 10));
    // Ten rows would have met the first target of 10. This run gives the window time to go live
    // too early, which the next check would catch.
    AppTestSupport::runFor(150ms);
    EXPECT_EQ(window->link(), Link::loading());
    EXPECT_TRUE(send(stream, 5, 15));
    EXPECT_TRUE(settle([&] { return window->link() == Link::live(); }));
}

/// Every header text the window told, in order; stops listening when it goes.
struct HeaderSpy {
    // The connection is tied to `context`, so it ends with the spy. `last` starts as the text
    // shown at this moment, which means that the first text told also has to differ from something
    // already visible.
    explicit HeaderSpy(AttachedInstance& window) : window(window), last(window.headerText()) {
        QObject::connect(&window, &AttachedInstance::headerTextChanged, &context,
                         [this] { told.push_back(this->window.headerText()); });
    }
    /// What was told since the last call: each text differs from the one before it.
    size_t since() {
        const size_t count = told.size() - seen;
        for (; seen < told.size(); ++seen) {
            EXPECT_FALSE(told[seen] == last) << "told without a change: " << last.state << " · " << last.counts;
            last = told[seen];
        }
        return count;
    }
    // Held by reference, so the spy must go before the window does. As a local of a test it does,
    // since TearDown destroys the window after the test body has ended.
    AttachedInstance& window;
    QObject context;
    std::vector<InstanceHeaderText> told;
    InstanceHeaderText last;
    // Index of the first text that since() has not checked yet. It lets each step count only its
    // own texts while `told` keeps them all.
    size_t seen = 0;
};

bool startsWith(const std::string& text, std::string_view start) { return text.starts_with(start); }

// One change of the window after another, in the order a user could meet them.
struct HeaderStep {
    const char* name;
    // Steps build on each other: the window, the streams and the request numbers are left as the
    // step before made them, so moving or removing one breaks those after it.
    std::function<void()> change;
    std::function<bool(const InstanceHeaderText&)> shows;  // waited for
    int told;                                              // -1: at least once
};

TEST_F(AttachedInstanceTest, HeaderTextTellsEveryChangeOfItsWordsAndNothingElse) {
    // The expected strings are spelled out in full, so the locale is fixed for the whole test and
    // does not depend on the machine it runs on.
    InstanceTextTesting::PinnedLocale pinned;
    make();
    auto stream = live(2);
    EXPECT_EQ(window->headerText().state, "Live");
    EXPECT_EQ(window->headerText().counts, "2 rows in the instance · 2 in this window");
    EXPECT_EQ(window->headerText().place, "computer · 127.0.0.1:4242");
    // Filled by the step in which the log starts over and used by the one after it, so it has to
    // outlive both closures.
    std::shared_ptr<InstanceRowStream> next;
    HeaderSpy spy(*window);
    const HeaderStep steps[] = {
        {"an equal status", [&] { window->apply(instance->status); }, [](const auto& h) { return h.state == "Live"; },
         0},
        {"a status that differs only where the header does not look",
         [&] {
             // A copy is changed and applied by hand. instance->status stays as it was, so a later
             // answer from the instance does not carry these values.
             auto status = instance->status;
             status.toolVersion = "9.9.9";
             status.name = "Lumivane AAAA0002";
             window->apply(status);
         },
         [](const auto& h) { return h.state == "Live"; }, 0},
        {"rows arriving", [&] { EXPECT_TRUE(send(stream, 3, 5)); },
         [](const auto& h) { return h.counts == "5 rows in the instance · 5 in this window"; }, -1},
        {"a loss", [&] { lose(stream, 1); },
         [](const auto& h) {
             return h.notices ==
                    std::vector<std::string>{"The instance's size limit dropped 1 row before it reached this window."};
         },
         1},
        {"the capture stops",
         [&] {
             // Moves the wall time so that this event gets a time of its own in the header. Sleeps
             // are not affected.
             wall += 60;
             auto status = instance->status;
             status.capturing = false;
             window->apply(status);
         },
         [](const auto& h) {
             return h.state == "Not capturing" && startsWith(h.detail, "The instance stopped capturing at ");
         },
         -1},
        {"the instance's log starts over",
         [&] {
             wall += 60;
             instance->status.rows = 0;  // the new log is caught up at once
             stream->end(End::cleared);
             next = request(2);
             begin(next, "s2", 0);
         },
         [&](const auto& h) {
             // The count alone would not do: the link has to be live as well, otherwise the step
             // could end while the window is still changing over and its late texts would fall
             // into the next step.
             return window->link() == Link::live() && h.notices.size() == 1 &&
                    startsWith(h.notices[0], "The instance's log was cleared at ") &&
                    h.notices[0].ends_with(". This window started again with it.") &&
                    h.counts == "No rows in the instance · none in this window";
         },
         -1},
        {"rows of the new log", [&] { EXPECT_TRUE(send(next, 1, 1)); },
         [](const auto& h) { return h.counts == "1 row in the instance · 1 in this window"; }, -1},
        {"a clear here",
         [&] {
             auto cleared = await(window->clear());
             EXPECT_TRUE(cleared.value_or(false));
             // Clearing reconnects, which makes a third request. Waiting for it here keeps its
             // texts in this step and makes the pause's request number 4.
             request(3);  // connected again
         },
         [](const auto& h) {
             return h.notices.size() == 1 && startsWith(h.notices[0], "Cleared in this window at ") &&
                    h.notices[0].ends_with(
                        ". It shows the rows that arrived here since; the instance keeps its own.") &&
                    h.counts == "1 row in the instance · none in this window";
         },
         -1},
        {"a pause",
         [&] {
             window->pause();
             request(4);  // asked again for no rows
         },
         [](const auto& h) {
             return h.state == "Paused" && h.detail.ends_with(" Resume continues after the last row here.");
         },
         1},
        {"a second pause", [&] { window->pause(); }, [](const auto& h) { return h.state == "Paused"; }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_TRUE(settle([&] { return step.shows(window->headerText()); }));
        AppTestSupport::runFor(20ms);  // late notices would count too
        const size_t told = spy.since();
        if (step.told < 0) EXPECT_GE(told, 1u);
        else EXPECT_EQ(told, static_cast<size_t>(step.told));
        // The last text told has to be the one shown now. This catches a change of words that was
        // never signalled, which counting the signals would miss.
        if (told > 0) {
            EXPECT_TRUE(spy.told.back() == window->headerText()) << "last told: " << spy.told.back().counts;
        }
    }
}

TEST_F(AttachedInstanceTest, HeaderTextFollowsTheRowsOfAReplacingStore) {
    InstanceTextTesting::PinnedLocale pinned;
    make();
    auto stream = live(2);
    instance->status.rows = 0;
    stream->end(End::deleted);
    auto next = request(2);
    HeaderSpy spy(*window);
    const LogStore* before = &window->store();
    begin(next, "s2", 0, "dlt");
    // The live link alone could still be read against the old store, so the wait also asks for
    // another store object.
    ASSERT_TRUE(settle([&] { return window->link() == Link::live() && &window->store() != before; }));
    EXPECT_TRUE(send(next, 3, 3));
    // The count can only reach 3 if the header follows the new store's rows. A window still
    // listening to the replaced store would never tell it.
    EXPECT_TRUE(settle([&] { return window->headerText().counts == "3 rows in the instance · 3 in this window"; }));
    AppTestSupport::runFor(20ms);
    spy.since();
    ASSERT_FALSE(spy.told.empty());
    // The new store's count was heard.
    EXPECT_TRUE(spy.told.back() == window->headerText()) << "last told: " << spy.told.back().counts;
}

}  // namespace attached_instance_test
