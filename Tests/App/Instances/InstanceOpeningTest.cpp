// ctest-labels: threaded
// The launch-time opening over a directory with faked seams: which address it opens, how long
// it waits for the directory, what it publishes, and the scripted pause.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "AttachedInstanceTesting.hpp"
#include "DirectoryTesting.hpp"
#include "Instances/InstanceOpening.hpp"

namespace instance_opening_test {

using namespace std::chrono_literals;
using AttachedInstanceTesting::Link;

// Two fake clocks drive these tests: `rig.time` belongs to the directory and the opening,
// `windowTime` to the windows. A test moves them separately, so advancing the directory's clock
// leaves a window's own timers where they are.
class InstanceOpeningTest : public ::testing::Test {
protected:
    // Each window is closed and its store discarded before the fixture drops its references. The
    // wait runs real event turns for up to 5 s until no sleep is left on the windows' clock, and
    // the rig's own tasks are settled last.
    void TearDown() override {
        for (auto& window : windows) {
            window->close();
            window->store().discard();
        }
        // The windows' cancelled pauses end on later turns, on clocks that go with the fixture.
        windows.clear();
        AppTestSupport::runUntil([&] { return windowTime.fake.pending() == 0; }, 5s);
        rig.settleTasks();
    }

    /// The opening on the directory's clock; its windows connect to `instance`.
    std::unique_ptr<InstanceOpening> makeOpening() {
        InstanceOpening::Setup setup;
        setup.timekeeper = &rig.time;
        // The factory captures the fixture, so an opening must not outlive it. The tests keep the
        // opening in a local, which is gone before TearDown runs.
        setup.make = [this](const InstanceAttachment& attachment) {
            AttachedInstance::Setup seams;
            seams.connector = AttachedInstanceTesting::connector(instance);
            seams.timekeeper = &windowTime;
            auto window = std::make_shared<AttachedInstance>(attachment, 0, seams);
            // The fixture's second reference lets a test count the windows that were made and lets
            // TearDown close them after the opening is gone.
            windows.push_back(window);
            return window;
        };
        return std::make_unique<InstanceOpening>(std::move(setup));
    }
    // The same options serve the directory and the opening. Search is off, so a directory built
    // from these knows just the addresses a test gives it. The two pause values are seconds, as in
    // {2, 3}, and an empty list asks for no pause.
    static InstanceLaunchOptions opening(std::vector<InstanceAddress> open, std::vector<double> pause = {}) {
        InstanceLaunchOptions options;
        options.search = false;
        options.open = std::move(open);
        options.pause = std::move(pause);
        return options;
    }
    std::vector<std::string> said(std::string_view needle) const { return AttachedInstanceTesting::lines(log, needle); }

    // Members are destroyed in reverse order, so both clocks outlive `windows`, whose elements
    // hold a pointer to `windowTime`.
    DirectoryTesting::Rig rig;
    AttachedInstanceTesting::Time windowTime;
    std::shared_ptr<AttachedInstanceTesting::Instance> instance = std::make_shared<AttachedInstanceTesting::Instance>();
    std::vector<std::shared_ptr<AttachedInstance>> windows;
    SystemLog::Recorder log;
};

TEST_F(InstanceOpeningTest, OpensTheFirstAddressOnceTheDirectoryHasReachedIt) {
    rig.net.add("h:1", DirectoryTesting::statusNamed("Lumivane 1"));
    rig.net.add("o:2", DirectoryTesting::statusNamed("Lumivane 2"));
    instance->status = DirectoryTesting::statusNamed("Lumivane 1");
    // The directory starts without addresses while the opening is told of two, so the opening has
    // to wait for an entry that does not exist yet.
    auto directory = rig.make(opening({}));
    directory->watch();
    auto opener = makeOpening();
    QSignalSpy published(opener.get(), &InstanceOpening::waitingChanged);
    opener->openFromLaunchOptions(opening({{"h", 1}, {"o", 2}}), *directory);
    EXPECT_EQ(said("attach: open requested address=h:1 via=address").size(), 1u);
    // The shorter needle matches a request for whichever address, so a count of one shows that o:2
    // was not requested as well.
    EXPECT_EQ(said("attach: open requested ").size(), 1u);

    // The entry appears and connects 5 s later: the window comes with the next check.
    rig.time.advanceInSteps(5s, 100ms);
    // Five seconds of checks have passed and h:1 is still not in the directory, so nothing may be
    // published yet.
    EXPECT_EQ(opener->waiting(), nullptr);
    directory->addAddress({"h", 1});
    // The entry has to be connected before the clock moves again. Otherwise the 100 ms step below
    // could spend its check on an entry that is still connecting.
    ASSERT_TRUE(DirectoryTesting::settle([&] {
        return directory->entry(InstanceOrigin::address({"h", 1}))->link == InstanceDirectory::Link::connected();
    }));
    rig.time.advance(100ms);
    ASSERT_TRUE(DirectoryTesting::settle([&] { return opener->waiting() != nullptr; }));
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(opener->waiting()->origin(), InstanceOrigin::address({"h", 1}));
    // The test never calls start() itself, so the one attempt at the faked instance comes from the
    // opening having started the window.
    EXPECT_TRUE(DirectoryTesting::settle([&] { return instance->attempts == 1; }));  // started already
    EXPECT_EQ(windows.size(), 1u);

    // The first take() hands the window over and empties the slot, which emits the signal a second
    // time. The next take() finds nothing and stays silent, so the count ends at 2 and not 3.
    auto taken = opener->take();
    EXPECT_NE(taken, nullptr);
    EXPECT_EQ(opener->waiting(), nullptr);
    EXPECT_EQ(opener->take(), nullptr);
    EXPECT_EQ(published.count(), 2);
    directory->unwatch();
}

TEST_F(InstanceOpeningTest, AnAddressThatNeverAnswersIsSkippedAfterThirtySeconds) {
    auto directory = rig.make(opening({}));
    directory->watch();
    directory->addAddress({"gone", 9});  // nothing serves it
    auto opener = makeOpening();
    QSignalSpy published(opener.get(), &InstanceOpening::waitingChanged);
    opener->openFromLaunchOptions(opening({{"gone", 9}}), *directory);
    // After 29 s the limit has not been reached. The next 2 s bring the clock to 31 s, past the
    // thirty-second limit, so the test leaves a second of room on both sides.
    rig.time.advanceInSteps(29s, 100ms);
    EXPECT_TRUE(said("attach: open result=skipped").empty());
    rig.time.advanceInSteps(2s, 100ms);
    ASSERT_TRUE(DirectoryTesting::settle([&] { return !said("attach: open result=skipped").empty(); }));
    const auto lines = log.matching("attach: open result=skipped");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, SystemLog::Level::error);
    EXPECT_EQ(lines[0].message,
              "attach: open result=skipped address=gone:9 via=address (the instance does not answer)");
    EXPECT_EQ(opener->waiting(), nullptr);
    // Giving up is reported in the log alone: the signal stays silent and no window is made that
    // would need closing.
    EXPECT_EQ(published.count(), 0);
    EXPECT_TRUE(windows.empty());
    directory->unwatch();
}

TEST_F(InstanceOpeningTest, NothingHappensWithoutAnAddressOrInATestRun) {
    auto directory = rig.make(opening({}));
    auto opener = makeOpening();
    // Both calls carry a pause of {2, 3}. The first has an address but is disabled, the second is
    // enabled but has no address, so a pause setting by itself must not start anything.
    auto disabled = opening({{"h", 1}}, {2, 3});
    disabled.enabled = false;
    opener->openFromLaunchOptions(disabled, *directory);
    opener->openFromLaunchOptions(opening({}, {2, 3}), *directory);
    rig.time.advanceInSteps(1s, 100ms);
    EXPECT_TRUE(said("attach: open").empty());
    // No sleep is left on the clock, so neither a wait for the directory nor a scripted pause was
    // begun.
    EXPECT_EQ(rig.time.pending(), 0u);
}

TEST_F(InstanceOpeningTest, AScriptedPauseWaitsForTheWindowToGoLive) {
    auto opener = makeOpening();
    // The attachment is built by hand, since pauseThenFollow() takes a window directly and needs
    // no directory entry.
    const InstanceAttachment attachment{InstanceEndpoint::address("h", 1), DirectoryTesting::keyOf(1),
                                        AttachedInstanceTesting::statusNamed("Lumivane 1"),
                                        InstanceOrigin::address({"h", 1}), true};
    // A window that goes live: paused 2 s later, following again 3 s after that.
    AttachedInstance::Setup seams;
    seams.connector = AttachedInstanceTesting::connector(instance);
    seams.timekeeper = &windowTime;
    auto live = std::make_shared<AttachedInstance>(attachment, 0, seams);
    windows.push_back(live);
    bool done = false;
    // The completion handler writes to the local `done` by reference, so the test has to see it
    // set before the scope ends and before the flag is used again for the second window.
    asio::co_spawn(GuiActor::executor(), opener->pauseThenFollow(live, 2s, 3s),
                   [&](std::exception_ptr) { done = true; });
    // One second passes before the window even starts. If the 2 s counted from the spawn, the
    // pause would fall inside the 1900 ms below and the isRunning() check would fail.
    rig.time.advanceInSteps(1s, 100ms);
    live->start();
    ASSERT_TRUE(DirectoryTesting::settle([&] { return instance->requests.size() == 1; }));
    // The stream is begun by hand, because the window turns live through what the faked instance
    // sends. The request must have arrived first, or index 0 would not exist.
    AttachedInstanceTesting::begin(instance->requests[0].stream, "s1", 0);
    ASSERT_TRUE(DirectoryTesting::settle([&] { return live->link() == Link::live(); }));
    rig.time.advance(100ms);  // the check that sees it live
    rig.time.advanceInSteps(1900ms, 100ms);
    // Counted from the spawn, the window is seen live at 1.1 s, so the pause is due at 3.1 s and
    // the window still runs at 3.0 s. It follows again 3 s later, at 6.1 s, and is still paused at
    // 6.0 s.
    EXPECT_TRUE(live->isRunning());
    rig.time.advance(100ms);
    EXPECT_TRUE(DirectoryTesting::settle([&] { return live->isPaused(); }));
    rig.time.advanceInSteps(2900ms, 100ms);
    EXPECT_TRUE(live->isPaused());
    rig.time.advance(100ms);
    EXPECT_TRUE(DirectoryTesting::settle([&] { return done && live->isRunning(); }));

    // A window that never goes live within 60 s is left alone.
    auto idle = std::make_shared<AttachedInstance>(attachment, 0, seams);
    // This window is never started, so it cannot go live. The 61 s below, in steps of 500 ms,
    // carry the wait past its limit.
    windows.push_back(idle);
    done = false;
    asio::co_spawn(GuiActor::executor(), opener->pauseThenFollow(idle, 2s, 3s),
                   [&](std::exception_ptr) { done = true; });
    rig.time.advanceInSteps(61s, 500ms);
    EXPECT_TRUE(DirectoryTesting::settle([&] { return done; }));
    EXPECT_TRUE(idle->isRunning());
    // One pause line for both windows together: it is the first window's, so the idle one was
    // never paused, not even briefly.
    EXPECT_TRUE(said("attach: paused ").size() == 1u);
}

}  // namespace instance_opening_test
