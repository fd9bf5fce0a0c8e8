/*
 * Drives the signal buffer through a transport that holds each batch until the test releases it
 * with a chosen outcome. Added signals go to one list until a send starts; during the send, later
 * ones gather in a second list, and the outcome decides whether the batch goes back in front of
 * them. The file "signals.json" mirrors both lists, so the tests compare memory, disk and the
 * batches handed over. No event loop runs here: the timer test polls the descriptor and calls
 * timerFired itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>

#include "GateTransport.hpp"
#include "Tallyhawk/SignalBuffer.hpp"
#include "Support/TestSupport.hpp"

namespace signal_buffer_test {

namespace {

using TestSupport::TempDir;

// The names run from first for count entries, so numbered("p", 1000, 2) gives p2 to p1001.
std::vector<std::string> numbered(const std::string& prefix, int count, int first = 1) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets its own directory and gate, so a buffer finds only the signals its own test has
// put on disk.
class SignalBufferTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::shared_ptr<GateTransport> gate = std::make_shared<GateTransport>();

    std::string file() const { return tmp.file("signals.json"); }
    bool fileExists() const { return std::filesystem::exists(file()); }
    /// The types in "signals.json", in file order.
    std::vector<std::string> fileTypes() const {
        auto json = Json::parse(TestSupport::readFile(file()));
        EXPECT_TRUE(json && json->is_array());
        std::vector<std::string> types;
        for (const auto& item : *json) types.push_back(item.at("signal_type").get<std::string>());
        return types;
    }
    static std::vector<std::string> types(const std::deque<Signal>& list) {
        return typesOf(std::vector<Signal>(list.begin(), list.end()));
    }
    void addAll(SignalBuffer& buffer, const std::vector<std::string>& names) {
        for (const auto& name : names) buffer.add(sampleSignal(name));
    }
};

TEST_F(SignalBufferTest, TheTwentiethSignalStartsASendAndLaterOnesWaitApart) {
    SignalBuffer buffer(tmp.path());
    buffer.configure("app-1", gate);
    // One short of the threshold of 20, so nothing may go out yet.
    addAll(buffer, numbered("s", 19));
    EXPECT_TRUE(gate->batches().empty());
    buffer.add(sampleSignal("s20"));
    ASSERT_EQ(gate->batches().size(), 1u);
    EXPECT_EQ(gate->batches()[0].appId, "app-1");
    EXPECT_EQ(typesOf(gate->batches()[0].signals), numbered("s", 20));

    // 25 arrive during the send: held apart, no second send, all of them on disk.
    addAll(buffer, numbered("p", 25));
    // Neither passing 20 again nor an explicit flush may start a second send while one is held.
    buffer.flush();
    EXPECT_EQ(gate->batches().size(), 1u);
    EXPECT_EQ(types(buffer.pendingSignals()), numbered("p", 25));
    // The batch stays in the file until its outcome is known, ahead of the later signals, so a run
    // that ends during a send loses neither.
    EXPECT_EQ(fileTypes(), concat(numbered("s", 20), numbered("p", 25)));

    // Sent: the waiting ones are next, and being 20 or more they go at once.
    ASSERT_TRUE(gate->release(SendOutcome::sent));
    ASSERT_EQ(gate->batches().size(), 2u);
    EXPECT_EQ(typesOf(gate->batches()[1].signals), numbered("p", 25));
    EXPECT_TRUE(buffer.pendingSignals().empty());
}

TEST_F(SignalBufferTest, EachOutcomeDropsOrKeepsTheBatchAheadOfWhatArrivedMeanwhile) {
    struct Case {
        SendOutcome outcome;
        std::vector<std::string> left;
    };
    const std::vector<std::string> batch = numbered("b", 5), meanwhile = numbered("m", 3);
    // A rejected batch is dropped like a sent one. Server and network errors keep it, and it goes
    // back in front: b1 to b5, then m1 to m3.
    for (const auto& c : std::vector<Case>{{SendOutcome::sent, meanwhile},
                                           {SendOutcome::rejected, meanwhile},
                                           {SendOutcome::serverError, concat(batch, meanwhile)},
                                           {SendOutcome::networkError, concat(batch, meanwhile)}}) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        // A directory for each case, since the signals one case leaves on disk would be loaded by
        // the next buffer.
        TempDir dir;
        auto transport = std::make_shared<GateTransport>();
        SignalBuffer buffer(dir.path());
        buffer.configure("app", transport);
        for (const auto& name : batch) buffer.add(sampleSignal(name));
        // Five signals are below the threshold, so the send has to be asked for.
        buffer.flush();
        for (const auto& name : meanwhile) buffer.add(sampleSignal(name));
        ASSERT_TRUE(transport->release(c.outcome));
        EXPECT_EQ(types(buffer.signals()), c.left);
        EXPECT_TRUE(buffer.pendingSignals().empty());
        EXPECT_FALSE(buffer.isSending());
        EXPECT_EQ(transport->batches().size(), 1u);  // a failed batch waits for the next trigger
    }
}

TEST_F(SignalBufferTest, EachListKeepsTheNewestThousand) {
    SignalBuffer buffer(tmp.path());
    buffer.deferPersist();  // one write at the end keeps this quick
    // One more than the limit: s1 is dropped, and s2 to s1001 stay.
    addAll(buffer, numbered("s", 1001));
    EXPECT_EQ(buffer.signals().size(), 1000u);
    EXPECT_EQ(buffer.signals().front().signalType, "s2");
    EXPECT_EQ(buffer.signals().back().signalType, "s1001");

    buffer.configure("app", gate);
    // The thousand signals become the held batch, so the next additions fill the second list,
    // which has a limit of its own.
    buffer.flush();
    addAll(buffer, numbered("p", 1001));
    EXPECT_EQ(buffer.pendingSignals().size(), 1000u);
    EXPECT_EQ(buffer.pendingSignals().front().signalType, "p2");
    EXPECT_FALSE(fileExists());
    // Nothing was written while persisting was deferred. This one write holds both lists, 1000 in
    // flight and 1000 waiting.
    ASSERT_TRUE(buffer.endDeferredPersist());
    EXPECT_EQ(fileTypes().size(), 2000u);

    // After a failed send both lists are one again, cut to the newest thousand.
    ASSERT_TRUE(gate->release(SendOutcome::networkError));
    // Joined, the lists run s2 to s1001 and then p2 to p1001. Cutting those 2000 to the newest
    // thousand leaves only the second half.
    EXPECT_EQ(types(buffer.signals()), numbered("p", 1000, 2));
}

TEST_F(SignalBufferTest, ABufferThatEmptiesDeletesItsFile) {
    SignalBuffer buffer(tmp.path());
    buffer.configure("app", gate);
    buffer.add(sampleSignal("only"));
    EXPECT_EQ(fileTypes(), std::vector<std::string>{"only"});
    buffer.flush();
    ASSERT_TRUE(gate->release(SendOutcome::sent));
    EXPECT_FALSE(fileExists());
}

TEST_F(SignalBufferTest, AnEarlierRunsSignalsComeFirstAndConfigureDoesNotReadThemAgain) {
    {
        // The earlier buffer is gone before the next one opens the same file.
        SignalBuffer earlier(tmp.path());
        addAll(earlier, {"old1", "old2"});
    }
    SignalBuffer buffer(tmp.path());
    EXPECT_EQ(types(buffer.signals()), (std::vector<std::string>{"old1", "old2"}));
    buffer.add(sampleSignal("before-configure"));
    // The file was already read at construction. Reading it again here would put old1, old2 and
    // before-configure in the list twice.
    buffer.configure("app", gate);
    buffer.add(sampleSignal("after-configure"));
    const std::vector<std::string> all{"old1", "old2", "before-configure", "after-configure"};
    EXPECT_EQ(types(buffer.signals()), all);
    EXPECT_EQ(fileTypes(), all);
    buffer.flush();
    EXPECT_EQ(typesOf(gate->batches().at(0).signals), all);
}

TEST_F(SignalBufferTest, AFileThatCannotBeReadIsDeletedAndTheBufferStartsEmpty) {
    Json::Value missingLocale = sampleSignal("x").toJson();
    missingLocale.erase("locale");
    // The last content pairs a good signal with a bad one: a single unreadable entry discards the
    // whole file.
    for (const std::string& content :
         {std::string("not json"), std::string("{}"), std::string("[1]"), "[" + missingLocale.dump() + "]",
          "[" + sampleSignal("fine").toJson().dump() + "," + missingLocale.dump() + "]"}) {
        SCOPED_TRACE(content);
        TestSupport::writeFile(file(), content);
        SignalBuffer buffer(tmp.path());
        EXPECT_TRUE(buffer.signals().empty());
        EXPECT_FALSE(fileExists());
    }
}

TEST_F(SignalBufferTest, NothingIsSentUnconfiguredOrWhileUploadsAreNotAllowed) {
    SignalBuffer buffer(tmp.path());
    // Past the threshold, but without a transport the signals can only wait.
    addAll(buffer, numbered("s", 25));
    buffer.flush();
    EXPECT_EQ(buffer.timerFd(), -1);  // no timer before configure

    bool allowed = false;
    // The callback reads the variable by reference and is asked again at each attempt, so the
    // change to true below takes effect without configuring again.
    buffer.setUploadAllowed([&] { return allowed; });
    buffer.configure("app", gate);
    buffer.add(sampleSignal("s26"));
    buffer.flush();
    EXPECT_TRUE(gate->batches().empty());
    allowed = true;
    buffer.flush();
    EXPECT_EQ(gate->batches().size(), 1u);
}

TEST_F(SignalBufferTest, ClearingDuringASendForgetsTheBatchWhateverItsOutcome) {
    SignalBuffer buffer(tmp.path());
    buffer.configure("app", gate);
    // The twentieth starts the send, which leaves "meanwhile" in the second list. Clearing has to
    // empty both lists and disown the batch in flight.
    addAll(buffer, numbered("s", 20));
    buffer.add(sampleSignal("meanwhile"));
    buffer.clear();
    EXPECT_FALSE(fileExists());
    buffer.add(sampleSignal("after"));
    // A network error would normally bring the batch back, which makes it the outcome that shows
    // the batch was forgotten.
    ASSERT_TRUE(gate->release(SendOutcome::networkError));
    EXPECT_EQ(types(buffer.signals()), std::vector<std::string>{"after"});
    EXPECT_EQ(fileTypes(), std::vector<std::string>{"after"});
}

TEST_F(SignalBufferTest, TheTimerSendsASingleWaitingSignalAndCountsFromTheEndOfThatSend) {
    SignalBuffer buffer(tmp.path());
    buffer.configure("app", gate);
    buffer.add(sampleSignal("lonely"));
    buffer.startFlushTimer(std::chrono::milliseconds(50));
    // True once the timer descriptor is readable, false if the time runs out first.
    const auto waitForTimer = [&](int milliseconds) {
        pollfd entry{buffer.timerFd(), POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) == 1;
    };
    // Five seconds is only an upper limit for slow machines; the timer is due after 50
    // milliseconds.
    ASSERT_TRUE(waitForTimer(5000));
    buffer.timerFired();
    ASSERT_EQ(gate->batches().size(), 1u);
    EXPECT_EQ(typesOf(gate->batches()[0].signals), std::vector<std::string>{"lonely"});

    // While that send is held the timer stays quiet; it starts again once the send ended.
    buffer.add(sampleSignal("next"));
    // Four intervals long, so a timer still running during the send would show up here.
    EXPECT_FALSE(waitForTimer(200));
    ASSERT_TRUE(gate->release(SendOutcome::networkError));
    ASSERT_TRUE(waitForTimer(5000));
    buffer.timerFired();
    ASSERT_EQ(gate->batches().size(), 2u);
    EXPECT_EQ(typesOf(gate->batches()[1].signals), (std::vector<std::string>{"lonely", "next"}));
}

}  // namespace

}  // namespace signal_buffer_test
