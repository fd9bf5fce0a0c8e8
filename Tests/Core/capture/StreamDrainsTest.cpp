// The loss accounting of a source's streams: sums over live and ended drains, the latest drop
// whatever order drains retire in, the generation that refuses a late report, and a restart of
// the counts under running drains.
#include <gtest/gtest.h>

#include <memory>

#include "capture/StreamDrains.hpp"

namespace stream_drains_test {

namespace {

// A gauge whose figures a test sets by hand. discard() only raises a flag and leaves the figures
// as they are, so a test can tell whether StreamDrains passed the call on.
class FakeDrain final : public DrainGauge {
public:
    Stats stats() const override { return figures; }
    void discard() override { discarded = true; }
    // Lines add up while the time is overwritten: drop(2, 20.0) and then drop(4, 30.0) leave 6
    // lines and the time 30.
    void drop(int64_t lines, double at) {
        figures.droppedLines += lines;
        figures.lastDrop = at;
    }
    Stats figures;
    bool discarded = false;
};

std::shared_ptr<FakeDrain> tracked(StreamDrains& drains) {
    auto drain = std::make_shared<FakeDrain>();
    drains.track(drain);
    return drain;
}

TEST(StreamDrainsTest, FiguresSumLiveAndEndedDrainsAndTheLastDropNeverMovesBack) {
    StreamDrains drains;
    auto first = tracked(drains);
    auto second = tracked(drains);
    first->drop(4, 100.0);
    second->drop(6, 300.0);
    second->figures.waitingBytes = 512;
    EXPECT_EQ(drains.figures(), (StreamDrains::Figures{10, 300.0, 512}));

    // The later drain ends first, then the earlier one: the later time stays.
    ASSERT_TRUE(drains.retire(second));
    // The ended drain's 6 lines and its time 300 stay in the sums, but its 512 waiting bytes leave
    // with it.
    EXPECT_EQ(drains.figures(), (StreamDrains::Figures{10, 300.0, 0}));
    ASSERT_TRUE(drains.retire(first));
    EXPECT_EQ(drains.figures(), (StreamDrains::Figures{10, 300.0, 0}));
    EXPECT_TRUE(drains.empty());
    // A second retire has to be refused, or this drain's 4 lines would count twice and the total
    // would be 14.
    EXPECT_FALSE(drains.retire(first)) << "a drain retires once";
    EXPECT_EQ(drains.figures().droppedLines, 10);
}

TEST(StreamDrainsTest, ADiscardForgetsEverythingAndALateReportAddsNothing) {
    StreamDrains drains;
    const int64_t before = drains.generation();
    EXPECT_TRUE(drains.addSystemDrops(before, StreamDrops::Report{7, 900}));
    EXPECT_TRUE(drains.addSystemDrops(before, std::nullopt)) << "no answer is a report of none";
    EXPECT_EQ(drains.systemDrops(), (StreamDrops::Report{7, 900}));

    auto live = tracked(drains);
    live->drop(3, 50.0);
    drains.discard();
    EXPECT_TRUE(live->discarded);
    EXPECT_TRUE(drains.empty());
    EXPECT_EQ(drains.figures(), StreamDrains::Figures{});
    EXPECT_EQ(drains.systemDrops(), std::nullopt);
    // The generation taken before the discard no longer matches, so this report is refused and
    // cannot leak into the counts that began after it.
    EXPECT_FALSE(drains.addSystemDrops(before, StreamDrops::Report{1, 2}));
    EXPECT_EQ(drains.systemDrops(), std::nullopt);
}

TEST(StreamDrainsTest, RestartedCountsBeginAtNoneWhileTheLiveDrainsGoOn) {
    StreamDrains drains;
    auto ended = tracked(drains);
    ended->drop(5, 10.0);
    ASSERT_TRUE(drains.retire(ended));
    auto live = tracked(drains);
    live->drop(2, 20.0);
    ASSERT_TRUE(drains.addSystemDrops(drains.generation(), StreamDrops::Report{1, 9}));

    drains.restartCounts();
    EXPECT_EQ(drains.figures().droppedLines, 0);
    EXPECT_EQ(drains.systemDrops(), std::nullopt);
    EXPECT_FALSE(live->discarded);
    // The gauge now says 6 lines, 2 of them from before the restart. The answer 4 means the sums
    // count from where the gauge stood at the restart, and retiring has to take off the same 2.
    live->drop(4, 30.0);
    EXPECT_EQ(drains.figures(), (StreamDrains::Figures{4, 30.0, 0}));
    ASSERT_TRUE(drains.retire(live));
    EXPECT_EQ(drains.figures().droppedLines, 4);
}

}  // namespace

}  // namespace stream_drains_test
