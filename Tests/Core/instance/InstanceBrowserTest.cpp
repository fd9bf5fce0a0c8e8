// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "Support/AwaitSupport.hpp"
#include "Support/FakeDnsSd.hpp"
#include "Support/InstanceSearchRun.hpp"
#include "Platform/SystemLog.hpp"
#include "instance/InstanceBrowser.hpp"
#include "instance/InstanceBrowserTiming.hpp"
#include "Support/SteppedTimekeeper.hpp"
#include "instance/InstanceError.hpp"

namespace instance_browser_test {

using namespace std::chrono_literals;
using Reply = DnsSd::BrowseReply;
using TestSupport::FakeDnsSd;
using TestSupport::InstanceSearchRun;

namespace {

Reply sighting(Reply::Event event, std::string name, int interface, DnsSd::Protocol protocol, bool local,
               std::string domain) {
    Reply r;
    r.event = event;
    r.interface = interface;
    r.protocol = protocol;
    r.name = std::move(name);
    r.type = "_lumivane._tcp";
    r.domain = std::move(domain);
    r.local = local;
    return r;
}
Reply added(std::string name, int interface = 2, DnsSd::Protocol protocol = DnsSd::Protocol::ipv4, bool local = false,
            std::string domain = "local") {
    return sighting(Reply::Event::added, std::move(name), interface, protocol, local, std::move(domain));
}
Reply removed(std::string name, int interface = 2, DnsSd::Protocol protocol = DnsSd::Protocol::ipv4,
              std::string domain = "local") {
    return sighting(Reply::Event::removed, std::move(name), interface, protocol, false, std::move(domain));
}
Reply allForNow() {
    Reply r;
    r.event = Reply::Event::allForNow;
    return r;
}
Reply failed(int code) {
    Reply r;
    r.event = Reply::Event::failed;
    r.error = code;
    return r;
}

// An instance as a search lists it: bound to lo (this machine's) or to no interface.
DiscoveredInstance at(std::string name, bool loopback, std::string domain = "local.") {
    InstanceEndpoint::Service s;
    s.name = name;
    s.domain = std::move(domain);
    if (loopback) s.interfaceIndex = InstanceBrowser::loopbackInterface();
    return {std::move(name), InstanceEndpoint{s}};
}
InstanceSearchUpdate list(std::vector<DiscoveredInstance> found) {
    return InstanceSearchUpdate::list(std::move(found));
}

/// The search's clock, stepped by the test: a timed step runs only when the test fires it. It
/// notes the executor the search asks for its step on, where `settle` lets the queued work run.
class SteppedTiming final : public Timekeeper {
public:
    InstanceBrowser::Timing timing() { return {this}; }
    Duration now() const override { return clock_.now(); }
    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override {
        {
            std::lock_guard g(lock_);
            executor_ = executor;
        }
        return clock_.after(delay, executor, std::move(step));
    }
    /// Every delay asked for, in order.
    std::vector<Duration> delays() const { return clock_.delays(); }
    /// Runs the steps asked for so far, each on its executor, and returns once they ran.
    void fire() { clock_.advanceAndRun(std::chrono::hours(1)); }
    /// Returns once the search has handled what reached it and `run` has taken what it yielded:
    /// each pass lets the work queued by the one before run.
    void settle(InstanceSearchRun& run) {
        for (int pass = 0; pass < 3; ++pass) {
            std::optional<asio::any_io_executor> executor;
            {
                std::lock_guard g(lock_);
                executor = executor_;
            }
            if (executor) {
                std::promise<void> reached;
                asio::post(*executor, [&reached] { reached.set_value(); });
                reached.get_future().wait();
            }
            run.settle();
        }
    }

private:
    SteppedTimekeeper clock_;
    mutable std::mutex lock_;
    std::optional<asio::any_io_executor> executor_;
};

struct Step {
    std::vector<Reply> batch;  ///< delivered together
    size_t updatesAfter;       ///< how many updates the search has yielded once it is handled
};

struct Case {
    const char* name;
    bool network;
    std::vector<Step> steps;
    std::vector<InstanceSearchUpdate> expected;
    bool ends = false;
    const char* logLine = nullptr;
    std::optional<int> startFailure{};
};

TEST(InstanceBrowserTest, SearchReportsWhatTheBrowseSees) {
    const auto refusal = InstanceSearchUpdate::notPermitted();
    // Each case first fires the report 0.3 s after the start (an empty step), so that what
    // follows does not race with it.
    const auto none = list({});
    const Case cases[] = {
        {"nothing around: an empty list after the first 0.3 s", true, {{{}, 1}}, {none}},
        {"three replies together after the first list give one list",
         true,
         {{{}, 1}, {{added("C"), added("A"), added("B")}, 2}},
         {none, list({at("A", false), at("B", false), at("C", false)})}},
        {"one service on two interfaces stays until both are gone",
         true,
         {{{}, 1}, {{added("X", 2), added("X", 3)}, 2}, {{removed("X", 2)}, 3}, {{removed("X", 3)}, 4}},
         {none, list({at("X", false)}), list({at("X", false)}), none}},
        {"IPv4 and IPv6 sightings on one interface are two",
         true,
         {{{}, 1},
          {{added("X", 2, DnsSd::Protocol::ipv4), added("X", 2, DnsSd::Protocol::ipv6)}, 2},
          {{removed("X", 2, DnsSd::Protocol::ipv4)}, 3},
          {{removed("X", 2, DnsSd::Protocol::ipv6)}, 4}},
         {none, list({at("X", false)}), list({at("X", false)}), none}},
        {"network search: this machine's instances get loopback, the others none",
         true,
         {{{}, 1},
          {{added("Mine", 2, DnsSd::Protocol::ipv4, true), added("Theirs", 2),
            added("Both", 2, DnsSd::Protocol::ipv4, true), added("Both", 3, DnsSd::Protocol::ipv4, false)},
           2}},
         {none, list({at("Both", false), at("Mine", true), at("Theirs", false)})}},
        {"this machine only: other hosts' instances are left out",
         false,
         {{{}, 1}, {{added("Mine", 2, DnsSd::Protocol::ipv4, true), added("Theirs", 2)}, 2}, {{removed("Mine", 2)}, 3}},
         {none, list({at("Mine", true)}), none}},
        {"one name in two domains gives two entries",
         true,
         {{{}, 1}, {{added("X", 2, DnsSd::Protocol::ipv4, false, "example.org"), added("X")}, 2}},
         {none, list({at("X", false, "example.org."), at("X", false)})}},
        {"a refusal keeps the stream; later replies still give lists",
         true,
         {{{}, 1}, {{failed(DnsSd::errorAccessDenied)}, 2}, {{added("A")}, 3}},
         {none, refusal, list({at("A", false)})},
         false,
         "instance search is not permitted (Avahi error -20): avahi-daemon does not allow this program"},
        {"a refusal at the start keeps the stream and suppresses the first report",
         true,
         {{{}, 1}},
         {refusal},
         false,
         "instance search is not permitted (Avahi error -50)",
         DnsSd::errorNotPermitted},
        {"the daemon going away ends the stream",
         true,
         {{{}, 1}, {{failed(DnsSd::errorDisconnected)}, 1}},
         {none},
         true,
         "instance search failed: Avahi error -23"},
        {"no daemon ends the stream at once",
         false,
         {{{}, 0}},
         {},
         true,
         "instance search failed: Avahi error -26",
         DnsSd::errorNoDaemon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::Recorder log;
        FakeDnsSd fake;
        if (c.startFailure) fake.failNextStart(*c.startFailure);
        SteppedTiming time;
        InstanceSearchRun run(c.network, fake, time.timing());
        if (!c.startFailure) {
            ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return time.delays().size() == 1; }));
            EXPECT_EQ(time.delays()[0], 300ms);
            EXPECT_EQ(fake.browseCount(), 1u);
            time.fire();
        }
        for (const auto& step : c.steps) {
            if (!step.batch.empty()) fake.reply(0, step.batch);
            EXPECT_TRUE(run.waitForUpdates(step.updatesAfter)) << run.updates().size();
            if (c.ends && &step == &c.steps.back()) {
                EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return run.ended(); }));
            }
        }
        // Nothing more: no second list for one batch, no first report after a refusal.
        time.settle(run);
        EXPECT_EQ(run.updates(), c.expected);
        EXPECT_EQ(run.ended(), c.ends);
        if (c.logLine) {
            EXPECT_EQ(log.matching(c.logLine).size(), 1u);
        }
        if (!c.startFailure) {
            EXPECT_EQ(fake.browseRequest(0).type, "_lumivane._tcp");
            EXPECT_EQ(fake.browseRequest(0).domain, "local.");
            EXPECT_EQ(fake.browseRequest(0).interface, DnsSd::anyInterface);
            // A failed browse is released at once; a running one stays until the consumer stops.
            EXPECT_EQ(fake.browseRunning(0), !c.ends);
        }
    }
}

TEST(InstanceBrowserTest, RepliesBeforeTheDaemonsAllForNowGiveOneList) {
    FakeDnsSd fake;
    SteppedTiming time;
    InstanceSearchRun run(true, fake, time.timing());
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return time.delays().size() == 1; }));
    fake.reply(0, {added("C"), added("A"), added("B"), allForNow()});
    const auto all = list({at("A", false), at("B", false), at("C", false)});
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return !run.updates().empty(); }));
    // The list goes out once, whole, and the report due 0.3 s after the start has nothing to add.
    time.fire();
    time.settle(run);
    EXPECT_EQ(run.updates(), std::vector{all});
}

TEST(InstanceBrowserTest, TheFirstReportIsDueAThirdOfASecondAfterTheStart) {
    SystemLog::Recorder log;
    FakeDnsSd fake;
    SteppedTiming time;
    InstanceSearchRun run(false, fake, time.timing());
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return time.delays().size() == 1; }));
    EXPECT_EQ(time.delays()[0], 300ms);
    EXPECT_EQ(log.matching("instance search is running scope=this computer").size(), 1u);
    time.settle(run);
    EXPECT_TRUE(run.updates().empty());
    time.fire();
    ASSERT_TRUE(run.waitForUpdates(1));
    EXPECT_EQ(run.updates(), std::vector{list({})});
}

TEST(InstanceBrowserTest, ConsumerStoppingReleasesTheBrowse) {
    FakeDnsSd fake;
    SteppedTiming time;
    InstanceSearchRun run(true, fake, time.timing());
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return time.delays().size() == 1; }));
    run.cancel();
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return !fake.browseRunning(0); }));
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return run.ended(); }));
    // Nothing after the stop, not even the first report.
    fake.reply(0, {added("A"), allForNow()});
    time.fire();
    time.settle(run);
    EXPECT_TRUE(run.updates().empty());

    // Dropping the stream releases it too.
    FakeDnsSd other;
    {
        auto search = InstanceBrowser::search(true, other);
        ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return other.browseCount() == 1; }));
    }
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return !other.browseRunning(0); }));
}

/// The next list of `stream`, or nothing when it ended or none came within `patience` (the
/// wait is then cancelled, which stops the consumer).
std::optional<std::vector<DiscoveredInstance>> nextList(InstanceBrowser::Instances& stream,
                                                        std::chrono::milliseconds patience = 5s) {
    return TestSupport::runAwaitable(stream.next(), patience);
}

/// The stream ends, without another list, well before `patience` runs out.
bool endsSoon(InstanceBrowser::Instances& stream, std::chrono::milliseconds patience = 5s) {
    const auto started = std::chrono::steady_clock::now();
    const auto list = nextList(stream, patience);
    return !list && std::chrono::steady_clock::now() - started < patience / 2;
}

TEST(InstanceBrowserTest, InstancesKeepsOnlyTheNewestListAndSkipsRefusals) {
    FakeDnsSd fake;
    SteppedTiming time;
    auto timing = time.timing();
    // Each reply below is handled by the feed before the next is sent.
    auto fed = std::make_shared<std::atomic<int>>(0);
    timing.fed = [fed] { ++*fed; };
    auto stream = InstanceBrowser::instances(true, fake, timing);
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return time.delays().size() == 1; }));
    time.fire();
    EXPECT_EQ(nextList(stream), std::vector<DiscoveredInstance>{});  // the report after the start
    // Three lists the consumer does not take in time: it sees only the last.
    fake.reply(0, {added("A")});
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return *fed == 2; }));
    fake.reply(0, {added("B")});
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return *fed == 3; }));
    fake.reply(0, {added("C"), allForNow()});
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return *fed == 4; }));
    EXPECT_EQ(nextList(stream), (std::vector{at("A", false), at("B", false), at("C", false)}));
    EXPECT_TRUE(fake.browseRunning(0));

    // A refusal gives no list, and the search failing ends the stream: the consumer, which
    // would drain a list left behind, sees the end at once.
    fake.reply(0, {failed(DnsSd::errorAccessDenied)});
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return *fed == 5; }));
    fake.reply(0, {failed(DnsSd::errorDisconnected)});
    EXPECT_TRUE(endsSoon(stream));
    EXPECT_FALSE(fake.browseRunning(0));
    EXPECT_EQ(*fed, 5);
}

TEST(InstanceBrowserTest, InstancesStopsItsSearchWhenTheConsumerStops) {
    // Cancelled while it waits for a list.
    FakeDnsSd waiting;
    auto stream = InstanceBrowser::instances(false, waiting);
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return waiting.browseCount() == 1; }));
    EXPECT_EQ(nextList(stream), std::vector<DiscoveredInstance>{});  // the first report
    EXPECT_EQ(nextList(stream, 100ms), std::nullopt);                // cancelled
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return !waiting.browseRunning(0); }));

    // Dropped at once, before the feeding task has begun.
    FakeDnsSd dropped;
    { auto gone = InstanceBrowser::instances(true, dropped); }
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return dropped.browseCount() == 1 && !dropped.browseRunning(0); }));

    // Without a daemon the stream ends at once.
    FakeDnsSd none;
    none.failNextStart(DnsSd::errorNoDaemon);
    auto ended = InstanceBrowser::instances(true, none);
    EXPECT_TRUE(endsSoon(ended));
}

// resolveAddress against the fake's answers.
struct ResolveCase {
    const char* name;
    InstanceEndpoint endpoint;
    std::optional<DnsSd::ResolveReply> answer;  ///< nothing: never answers
    std::optional<int> startFailure;
    std::variant<InstanceEndpoint::Address, InstanceError> expected;
    int interfaceAsked = DnsSd::anyInterface;
};

DnsSd::ResolveReply found(std::string address, uint16_t port) {
    DnsSd::ResolveReply r;
    r.found = true;
    r.address = std::move(address);
    r.port = port;
    r.hostName = "lumivane-b.local";
    return r;
}

TEST(InstanceBrowserTest, ResolveAddressTurnsServicesIntoAddresses) {
    const auto lo = InstanceBrowser::loopbackInterface();
    ASSERT_TRUE(lo);
    DnsSd::ResolveReply notFound;
    notFound.error = -30;
    DnsSd::ResolveReply timedOut;
    timedOut.error = DnsSd::errorTimeout;
    const ResolveCase cases[] = {
        {"a host and port pass unchanged", InstanceEndpoint::address("10.1.2.3", 4000), std::nullopt, std::nullopt,
         InstanceEndpoint::Address{"10.1.2.3", 4000}},
        {"a service seen on an interface resolves there", InstanceEndpoint::service("B", 7u), found("10.77.0.2", 4100),
         std::nullopt, InstanceEndpoint::Address{"10.77.0.2", 4100}, 7},
        {"an unbound service resolves on any interface", InstanceEndpoint::service("B"), found("10.77.0.2", 4100),
         std::nullopt, InstanceEndpoint::Address{"10.77.0.2", 4100}},
        {"link-local IPv6 keeps its scope", InstanceEndpoint::service("B", 7u), found("fe80::1%7", 4100), std::nullopt,
         InstanceEndpoint::Address{"fe80::1%7", 4100}, 7},
        {"the loopback endpoint gives 127.0.0.1 and the port", InstanceEndpoint::service("A", *lo),
         found("10.77.0.1", 4200), std::nullopt, InstanceEndpoint::Address{"127.0.0.1", 4200}},
        {"the loopback endpoint answered over IPv6 gives 127.0.0.1 too", InstanceEndpoint::service("A", *lo),
         found("fe80::2%3", 4200), std::nullopt, InstanceEndpoint::Address{"127.0.0.1", 4200}},
        {"no address", InstanceEndpoint::service("B"), found("", 4100), std::nullopt,
         InstanceError::unreachable("the service did not resolve to an address")},
        {"no answer in time", InstanceEndpoint::service("B"), std::nullopt, std::nullopt, InstanceError::timeout()},
        {"Avahi's own time-out", InstanceEndpoint::service("B"), timedOut, std::nullopt, InstanceError::timeout()},
        {"not found", InstanceEndpoint::service("B"), notFound, std::nullopt,
         InstanceError::unreachable("Avahi error -30: " + DnsSd::errorText(-30))},
        {"no daemon", InstanceEndpoint::service("B"), std::nullopt, DnsSd::errorNoDaemon,
         InstanceError::unreachable("Avahi error -26: " + DnsSd::errorText(-26))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDnsSd fake;
        if (c.startFailure) fake.failNextStart(*c.startFailure);
        fake.answerResolves([&](const DnsSd::ResolveRequest&) { return c.answer; });
        std::variant<InstanceEndpoint::Address, InstanceError> got = InstanceError::closed();
        try {
            got = TestSupport::runAwaitable(InstanceBrowser::resolveAddress(c.endpoint, 300ms, fake));
        } catch (const InstanceError& e) {
            got = e;
        }
        EXPECT_EQ(got, c.expected);
        if (c.endpoint.asAddress()) {
            EXPECT_TRUE(fake.resolveRequests().empty());
        } else if (!c.startFailure) {
            ASSERT_EQ(fake.resolveRequests().size(), 1u);
            const auto asked = fake.resolveRequests().front();
            EXPECT_EQ(asked.interface, c.interfaceAsked);
            EXPECT_EQ(asked.name, c.endpoint.asService()->name);
            EXPECT_EQ(asked.type, "_lumivane._tcp");
            EXPECT_EQ(fake.runningResolves(), 0u);
        }
    }
}

}  // namespace

}  // namespace instance_browser_test
