// ctest-labels: threaded
// Loss accounting of a live source, driven with drains of the test's own: sums over Pause and
// Resume, a discard while a stream is read, the system's late answer, the time of the last drop,
// the warning texts and the once-a-second watch (on a clock the test steps).
#include <chrono>

#include <QDateTime>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Support/SteppedTimekeeper.hpp"
#include "Support/TestSupport.hpp"

namespace log_process_source_loss_test {

namespace {

using namespace std::chrono_literals;

// A drain whose figures the test sets by hand in place of a reader. Discarding it raises a flag
// and leaves the figures alone, so a source that still counted a discarded drain would show it in
// its totals.
class FakeDrain final : public LogProcessSource::Drain {
public:
    SourceDrain::Stats stats() const override { return figures; }
    void discard() override { discarded = true; }
    // Lines add up while the time is replaced: drops of 7 at 50.0 and 2 at 60.0 leave 9 lines and
    // a last drop at 60.0.
    void drop(int64_t lines, double at) {
        figures.droppedLines += lines;
        figures.lastDrop = at;
    }
    SourceDrain::Stats figures;
    bool discarded = false;
};

/// Seconds since 1970 of today's `h:m:s` in local time.
double localTime(int h, int m, int s) {
    // Built from local time because the warning prints a local time of day: 15:04:05 has to come
    // out as 3:04:05 PM, whichever zone the machine is in.
    return static_cast<double>(QDateTime(QDate(2026, 5, 1), QTime(h, m, s)).toSecsSinceEpoch());
}

class LogProcessSourceLossTest : public ::testing::Test {
protected:
    // The source gets the fixture's clock, so its loss watch moves when a test advances that clock
    // and not with real time.
    LogProcessSourceLossTest() : source(dir.file("store.sqlite"), LiveSourceSpec::thisMac(), nullptr, clock) {
        // Stands in for the system's drop report. It notes the pid at once, may pause on the
        // stepped clock, and reads the answer after the pause, so a test must not change the
        // answer while a question is still open.
        source.setDropQuery([this](int32_t pid, double) -> asio::awaitable<std::optional<StreamDrops::Report>> {
            asked.push_back(pid);
            if (answerDelay > 0ms) {
                auto pause = clock.sleep(answerDelay);
                co_await std::move(pause);
            }
            // Counted after the pause, so a test can tell a question that was asked from one that
            // has been answered.
            ++answered;
            co_return answer;
        });
    }
    /// One second on the loss watch's clock, once the watch waits on it; returns once the watch
    /// has gone on to its next wait, or ended.
    void tick() {
        // The clock must have a waiter before it is advanced. Otherwise the second would pass
        // first and the watch would then begin a full wait of its own. A failed assertion here
        // leaves just this helper, not the calling test.
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return clock.pending() > 0; }));
        clock.advance(1s);
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return clock.pending() > 0 || !source.lossWatchRunning(); }));
    }
    // Registers a fresh drain, as a starting stream would, and hands it back so that the test can
    // add drops and retire it.
    std::shared_ptr<FakeDrain> track() {
        auto drain = std::make_shared<FakeDrain>();
        source.trackDrain(drain);
        return drain;
    }

    TestSupport::TempDir dir;
    /// The loss watch's clock, and the system's answers'.
    SteppedTimekeeper clock;
    // Declared after the folder and the clock it is built from, so it is also destroyed before
    // them.
    LogProcessSource source;
    // The pids the source asked about, in order. An empty list shows that no question was put to
    // the system.
    std::vector<int32_t> asked;
    std::chrono::milliseconds answerDelay{0};
    /// How many answers the system gave.
    size_t answered = 0;
    std::optional<StreamDrops::Report> answer;
};

TEST_F(LogProcessSourceLossTest, DropsAddUpOverPauseAndResumeUntilDiscarded) {
    auto first = track();
    first->drop(5, 100.0);
    source.refreshDrops();
    EXPECT_EQ(source.droppedLines(), 5);
    EXPECT_EQ(source.lastDropped(), 100.0);
    // Retiring moves the drain's 5 lines into the source's own sum. The last argument says whether
    // the system is to be asked about this pid; with false it is not.
    source.retireDrain(first, 11, false);
    source.stop();  // Pause
    EXPECT_EQ(source.droppedLines(), 5) << "a stop keeps the figures";
    EXPECT_EQ(source.liveDrains(), 0u);

    auto second = track();  // Resume
    second->drop(3, 200.0);
    source.refreshDrops();
    // 5 lines kept from the retired drain plus 3 from the live one.
    EXPECT_EQ(source.droppedLines(), 8);
    EXPECT_EQ(source.lastDropped(), 200.0);
    source.retireDrain(second, 12, false);
    // Still 8 and not 11: a retired drain's lines must leave the live part when they enter the
    // sum.
    EXPECT_EQ(source.droppedLines(), 8);
    EXPECT_TRUE(asked.empty()) << "only this computer's streams ask the system";

    // Created after the earlier changes, so it counts the signals of the discard and of what
    // follows.
    QSignalSpy changed(&source, &LogProcessSource::lossChanged);
    source.discard();
    EXPECT_EQ(source.droppedLines(), 0);
    EXPECT_EQ(source.lastDropped(), std::nullopt);
    EXPECT_EQ(changed.count(), 1);
    source.refreshDrops();
    EXPECT_EQ(changed.count(), 1) << "no change, no signal";
}

// The reader of a cleared stream may still drop lines and finish later. Its drain has to be
// forgotten at the discard, or old losses would come back on a cleared capture.
TEST_F(LogProcessSourceLossTest, ADiscardWhileAStreamIsReadForgetsItsDrainForGood) {
    auto reading = track();
    reading->drop(7, 50.0);
    source.refreshDrops();
    ASSERT_EQ(source.droppedLines(), 7);
    source.discard();
    EXPECT_TRUE(reading->discarded);
    EXPECT_EQ(source.droppedLines(), 0);
    reading->drop(2, 60.0);
    // Passes true, which would normally ask the system about pid 13. Since the discard has already
    // removed this drain, neither its 9 lines nor a question may follow.
    source.retireDrain(reading, 13, true);  // its reader finishes afterwards
    EXPECT_EQ(source.droppedLines(), 0);
    EXPECT_EQ(source.lastDropped(), std::nullopt);
    EXPECT_TRUE(asked.empty()) << "a drain the discard removed is not asked about";
}

TEST_F(LogProcessSourceLossTest, TheSystemsAnswersAddUpAndALateOneIsDropped) {
    answer = StreamDrops::Report{310, 9876};
    // Two streams with the same answer make the sum easy to see: 310 + 310 = 620 dropped, of 9,876
    // + 9,876 = 19,752 messages.
    source.retireDrain(track(), 21, true);
    source.retireDrain(track(), 22, true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return source.systemDrops() == StreamDrops::Report{620, 19752}; }));
    EXPECT_EQ(asked, (std::vector<int32_t>{21, 22}));

    // An answer for rows that were cleared meanwhile changes nothing.
    answerDelay = 300ms;
    // The answer needs 300 ms of the stepped clock, which stands still until the test advances it.
    // The discard therefore surely comes before the answer.
    source.retireDrain(track(), 23, true);
    source.discard();
    // Advancing before the question has been asked would let the 300 ms pass too early, and the
    // pause would then wait for an advance that does not come.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return asked.size() == 3u; }));
    clock.advance(answerDelay);
    // Waits for the third answer to be given; without that, an empty report would prove only that
    // the answer was still on its way.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return answered == 3u; }));
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(source.systemDrops(), std::nullopt);

    // No answer at all still leaves a (zero) report, which warns of nothing.
    answer.reset();
    answerDelay = 0ms;
    source.retireDrain(track(), 24, true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return source.systemDrops().has_value(); }));
    // An empty report and a zero one differ: after the discard there was none, and here one exists
    // with zeros although the system gave no answer.
    EXPECT_EQ(source.systemDrops(), (StreamDrops::Report{0, 0}));
    EXPECT_EQ(source.lossWarning(QLocale(QLocale::English, QLocale::UnitedStates)), std::nullopt);
}

// A live drain that dropped later than a retiring one keeps its time: the last drop never moves
// back.
TEST_F(LogProcessSourceLossTest, RetiringAnOlderDrainKeepsTheLaterDropTime) {
    auto older = track();
    auto live = track();
    older->drop(1, 100.0);
    live->drop(1, 300.0);
    source.refreshDrops();
    ASSERT_EQ(source.lastDropped(), 300.0);
    // The older drain brings its own time of 100.0 into the sum, which must not replace the 300.0
    // of the live one. The line total stays at 1 + 1 = 2.
    source.retireDrain(older, 31, false);
    EXPECT_EQ(source.lastDropped(), 300.0);
    EXPECT_EQ(source.droppedLines(), 2);
    live->drop(1, 400.0);
    source.retireDrain(live, 32, false);
    // Retiring takes over the later 400.0 without a refresh in between, and the third line is
    // counted too.
    EXPECT_EQ(source.lastDropped(), 400.0);
    EXPECT_EQ(source.droppedLines(), 3);
}

TEST_F(LogProcessSourceLossTest, WarningTextsInUSEnglish) {
    // A fixed locale, so that the digit grouping and the 12-hour time below do not depend on the
    // machine's settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The ending shared by the three explanations below, whichever side dropped something.
    const QString tail = QStringLiteral(
        ". The system marks nothing in a running stream and reports its drops only when the stream ends (Pause, "
        "Clear). Lines at level default and above are still in the system's own log.");
    EXPECT_EQ(source.lossWarning(english), std::nullopt) << "nothing dropped";

    auto drain = track();
    drain->drop(1204, localTime(15, 4, 5));
    source.refreshDrops();
    auto warning = source.lossWarning(english);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->summary, QStringLiteral("1,204 lines lost"));
    EXPECT_EQ(warning->explanation.toStdString(),
              ("This capture is incomplete: Lumivane dropped 1,204 lines because its store was more than 64 MB "
               "behind the log (last at 3:04:05 PM)" +
               tail)
                  .toStdString());

    answer = StreamDrops::Report{310, 9876};
    // Retires the same drain that dropped the 1,204 lines, so the app's part stays in the text and
    // the system's part is added after it.
    source.retireDrain(drain, 41, true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return source.systemDrops().has_value(); }));
    warning = source.lossWarning(english);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->summary, QStringLiteral("1,204 lines lost, 310 messages dropped by the system"));
    EXPECT_EQ(warning->explanation.toStdString(),
              ("This capture is incomplete: Lumivane dropped 1,204 lines because its store was more than 64 MB "
               "behind the log (last at 3:04:05 PM); the system dropped 310 of 9,876 messages for the log "
               "stream, which could not keep up" +
               tail)
                  .toStdString());

    // Clears both kinds of loss, so the next warning has to stand on the system's part alone,
    // without the sentence about the store and without a time.
    source.discard();
    answer = StreamDrops::Report{2, 12345};
    source.retireDrain(track(), 42, true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return source.systemDrops().has_value(); }));
    warning = source.lossWarning(english);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->summary, QStringLiteral("2 messages dropped by the system"));
    EXPECT_EQ(warning->explanation,
              QStringLiteral("This capture is incomplete: the system dropped 2 of 12,345 messages for the log stream, "
                             "which could not keep up") +
                  tail);
}

TEST_F(LogProcessSourceLossTest, AnAppDropWithoutATimeEndsWithoutOne) {
    auto drain = track();
    // Sets the count directly, because drop() would also set a time. The explanation must then
    // leave out the bracket with the last drop.
    drain->figures.droppedLines = 3;
    source.refreshDrops();
    // With a German locale the sentences are still expected in English.
    const auto warning = source.lossWarning(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->summary, QStringLiteral("3 lines lost"));
    EXPECT_TRUE(warning->explanation.startsWith(
        QStringLiteral("This capture is incomplete: Lumivane dropped 3 lines because its store was more than 64 MB "
                       "behind the log. ")))
        << warning->explanation.toStdString();
}

// Refreshes come from the watch here: the test calls refreshDrops() nowhere, so the 4 lines can
// reach the source through a tick alone.
TEST_F(LogProcessSourceLossTest, TheWatchRefreshesOnceASecondWhileAReaderIsBusy) {
    auto drain = track();
    EXPECT_TRUE(source.lossWatchRunning());
    drain->drop(4, 10.0);
    tick();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return source.droppedLines() == 4; }, 3s))
        << "refreshed without being asked";
    source.retireDrain(drain, 51, false);
    // With no drain left, the watch ends on its next wake-up and not at the moment of retiring.
    // The helper accepts that as the end of a tick, since no further wait would follow.
    tick();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !source.lossWatchRunning(); }, 3s))
        << "the watch ends with the last drain";
    // The end of the watch does not touch the sum that the retired drain left behind.
    EXPECT_EQ(source.droppedLines(), 4);
    track();
    EXPECT_TRUE(source.lossWatchRunning()) << "a new stream starts it again";
    source.discard();
}

}  // namespace

}  // namespace log_process_source_loss_test
