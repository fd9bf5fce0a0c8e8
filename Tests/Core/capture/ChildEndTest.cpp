// ctest-labels: threaded
// What follows a capture child's end, as the tool and the app both run it: the store's highest
// row, the child taken in (stored rows, stopped) and its end explained through the source's
// own wording, the drain retired with the system's report on its drops, and the slot that says
// whether a tunnel agent is still wanted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>
#include <sqlite3.h>

#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/ChildEnd.hpp"
#include "store/EventStore.hpp"
#include "Support/EventStoreTesting.hpp"

namespace child_end_test {

using namespace std::chrono_literals;

/// Runs `work` on `io` to its end and returns its answer (none past 20 s).
template <class T>
std::optional<T> runToEnd(asio::io_context& io, asio::awaitable<T> work) {
    std::optional<T> answer;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr, T value) { answer = std::move(value); });
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!answer && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
    return answer;
}

std::vector<LogRow> rows(int count) {
    std::vector<LogRow> made(count);
    for (int i = 0; i < count; ++i) {
        made[i].timestamp = 1'700'000'000 + i;
        made[i].message = "row " + std::to_string(i);
    }
    return made;
}

/// go-ios-like wording: the last line is the complaint; a locked device gets advice.
CaptureChildren::Wording lastLineWording() {
    return {[](std::string_view text) -> std::optional<std::string> {
                std::string line(text);
                while (!line.empty() && line.back() == '\n') line.pop_back();
                if (line.empty()) return std::nullopt;
                return line.substr(line.rfind('\n') + 1);
            },
            [](std::string_view complaint) -> std::optional<std::string> {
                if (complaint.find("locked") == std::string_view::npos) return std::nullopt;
                return std::string("Unlock it, then try again.");
            }};
}

class ChildEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        CaptureChildren::keepList(ledger.path());
        store = {dir.file("child.sqlite"), SourceDescriptor::console(), "child end test"};
        owner = EventStore::open(store.path, /*create=*/true, store.descriptor).value_or(nullptr);
        ASSERT_TRUE(owner);
    }

    /// A recorded child running `script` under sh.
    LiveRead::Child launch(const std::string& script) {
        auto child = Process::make();
        child->setExecutable("/bin/sh");
        child->setArguments({"-c", script});
        auto errors = CaptureChildren::run(child, "device log stream");
        EXPECT_TRUE(errors) << errors.error().text;
        return {child, errors ? *errors : nullptr, nullptr};
    }

    TestSupport::TempDir dir, ledger;
    ChildEnd::Store store;
    std::shared_ptr<EventStore> owner;
    asio::io_context io;
};

TEST_F(ChildEndTest, TheHighestRowIsReadOnAConnectionOfItsOwn) {
    EXPECT_EQ(ChildEnd::highestRow(store), 0) << "an empty store";
    ASSERT_TRUE(owner->writer().insert(rows(3)));
    EXPECT_EQ(ChildEnd::highestRow(store), 3);
}

// A store that cannot be read gives its cause, never a row: a start row of 0 would count every
// row already there as this run's.
TEST_F(ChildEndTest, AStoreThatCannotBeReadHasNoHighestRow) {
    TestSupport::writeFile(dir.file("text.sqlite"), std::string(8192, 'x'));
    ASSERT_TRUE(owner->writer().insert(rows(3)));
    ASSERT_EQ(sqlite3_exec(connectionOf(*owner), "DROP TABLE events;", nullptr, nullptr, nullptr), SQLITE_OK);
    const struct Case {
        const char* name;
        std::string path;
        int code;
    } cases[] = {
        {"removed", dir.file("none.sqlite"), SQLITE_CANTOPEN},
        {"not a database", dir.file("text.sqlite"), SQLITE_NOTADB},
        {"its rows gone", store.path, SQLITE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto highest = ChildEnd::highestRow({c.path, SourceDescriptor::console(), "child end test"});
        ASSERT_FALSE(highest) << *highest;
        EXPECT_EQ(highest.error().code & 0xff, c.code) << highest.error().message();
    }
}

// A run whose store could not be read, at its start or at its end, stored no rows as far as
// anyone knows: the store's cause is logged and named in the reason, after the child's own.
TEST_F(ChildEndTest, AnUnreadableStoreIsNamedInTheEnd) {
    const struct Case {
        const char* name;
        bool unreadableAtStart;
        bool removedBeforeEnd;
    } cases[] = {
        {"unreadable at the start", true, false},
        {"removed before the end", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::Recorder log;
        const auto child = launch("exit 3");
        ASSERT_TRUE(TestSupport::eventually([&] { return !child.process->isRunning(); }));
        const StoreRead<int64_t> start = c.unreadableAtStart ? ChildEnd::highestRow({dir.file("none.sqlite"),
                                                                                     SourceDescriptor::console(), ""})
                                                             : ChildEnd::highestRow(store);
        ASSERT_TRUE(owner->writer().insert(rows(1)));
        if (c.removedBeforeEnd) {
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store.path + suffix);
        }

        const ChildEnd::Ended taken = ChildEnd::take(child, {}, store, start, false);
        EXPECT_FALSE(taken.storedRows);
        ASSERT_TRUE(taken.storeFailure);
        EXPECT_EQ(taken.storeFailure->code & 0xff, SQLITE_CANTOPEN);
        EXPECT_EQ(log.matching("child end test: " + taken.storeFailure->message()).size(), 1u);

        const auto ended = runToEnd(io, ChildEnd::explain(taken, ChildEnd::Explainer{}));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->reason,
                  "the log stream ended on its own (sh: exit status 3); " + taken.storeFailure->clause());
    }
}

// The whole end of a child that failed on its own: taken in against the store's row at its start,
// explained through the source's wording and gone check, and whether the second way may help.
TEST_F(ChildEndTest, AnEndedChildIsTakenInAndExplained) {
    const std::string account = "(sh: exit status 3, \"no device\")";
    const struct Case {
        const char* name;
        const char* said;
        bool rowsSinceStart;
        bool secondRoute;
        CaptureSession::End reader;
        std::optional<std::string> gone;
        // What comes out.
        std::string reason;
        bool fallBack;
    } cases[] = {
        {"a failing exit before any row",
         "no device",
         false,
         false,
         {},
         std::nullopt,
         "the log stream ended on its own " + account,
         true},
        {"rows were stored first",
         "no device",
         true,
         false,
         {},
         std::nullopt,
         "the log stream ended on its own " + account,
         false},
        {"already through the tunnel",
         "no device",
         false,
         true,
         {},
         std::nullopt,
         "the log stream ended on its own " + account,
         false},
        {"the read failed as well",
         "no device",
         false,
         false,
         {"Input/output error"},
         std::nullopt,
         "the log stream ended on its own " + account + "; reading the source failed: Input/output error",
         true},
        {"the source has gone",
         "no device",
         false,
         false,
         {},
         "the device is gone",
         "the device is gone " + account,
         false},
        {"advice through the wording",
         "device locked",
         false,
         false,
         {},
         std::nullopt,
         "Unlock it, then try again. (sh: exit status 3, \"device locked\")",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = launch(std::string("echo '") + c.said + "' >&2; exit 3");
        ASSERT_TRUE(child.errors);
        // Ended before it is taken in, or the stop would end it by signal first.
        ASSERT_TRUE(TestSupport::eventually([&] { return !child.process->isRunning(); }));
        const auto start = ChildEnd::highestRow(store);
        if (c.rowsSinceStart) {
            ASSERT_TRUE(owner->writer().insert(rows(1)));
        }

        const ChildEnd::Ended taken = ChildEnd::take(child, c.reader, store, start, c.secondRoute);
        EXPECT_EQ(taken.storedRows, c.rowsSinceStart);
        EXPECT_EQ(taken.secondRoute, c.secondRoute);
        EXPECT_EQ(taken.child.process, child.process);

        ChildEnd::Explainer explainer{
            lastLineWording(), [gone = c.gone]() -> asio::awaitable<std::optional<std::string>> { co_return gone; }};
        const auto ended = runToEnd(io, ChildEnd::explain(taken, std::move(explainer)));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->reason, c.reason);
        EXPECT_EQ(ended->fallBack, c.fallBack);
        EXPECT_EQ(ended->complaint, std::optional<std::string>(c.said));
        EXPECT_EQ(ended->gone, c.gone);
    }
}

// A reader may end while its child still runs: taking it in stops it, and an end by signal is
// no failure to reach the source.
TEST_F(ChildEndTest, AChildStillRunningIsStoppedAndDoesNotFallBack) {
    const auto child = launch("echo 'no device' >&2; exec sleep 30");
    ASSERT_TRUE(child.errors);
    ASSERT_TRUE(TestSupport::eventually([&] { return child.errors->text().find("no device") != std::string::npos; }));
    const auto ended = runToEnd(io,
                                ChildEnd::explain(ChildEnd::take(child, {}, store, 0, false), ChildEnd::Explainer{}));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(child.process->isRunning());
    EXPECT_EQ(child.process->terminationReason(), Process::TerminationReason::uncaughtSignal);
    EXPECT_FALSE(ended->fallBack);
    EXPECT_EQ(ended->reason, "the log stream ended on its own (sh: signal 15, \"no device\")");
}

class FakeDrain final : public DrainGauge {
public:
    Stats stats() const override { return figures; }
    void discard() override {}
    Stats figures{0, 900, 12, 1750239665.0};
};

// A finished reader's drain: its figures come back and join the ended streams'; the system is
// asked about the stream's drops only when the owner asks, and its answer counts only for the
// rows it was about.
TEST_F(ChildEndTest, ARetiredDrainBringsItsFiguresAndTheDropReport) {
    const struct Case {
        const char* name;
        bool discardedBefore;
        bool asks;
        bool discardedMeanwhile;
        std::optional<StreamDrops::Report> answer;
        // What comes out.
        bool retired;
        std::optional<StreamDrops::Report> systemDrops;
    } cases[] = {
        {"asked and answered", false, true, false, StreamDrops::Report{3, 10}, true, StreamDrops::Report{3, 10}},
        {"no report counts as none", false, true, false, std::nullopt, true, StreamDrops::Report{0, 0}},
        {"nothing asked", false, false, false, StreamDrops::Report{3, 10}, true, std::nullopt},
        {"the rows were cleared before the answer came", false, true, true, StreamDrops::Report{3, 10}, true,
         std::nullopt},
        {"forgotten with a discard before it ended", true, true, false, StreamDrops::Report{3, 10}, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDrains drains;
        auto drain = std::make_shared<FakeDrain>();
        drains.track(drain);
        if (c.discardedBefore) drains.discard();
        std::vector<int32_t> askedAbout;
        ChildEnd::DropQuery query;
        if (c.asks)
            query = [&](int32_t pid, double ended) -> asio::awaitable<std::optional<StreamDrops::Report>> {
                askedAbout.push_back(pid);
                EXPECT_GT(ended, 1'700'000'000.0) << "asked about a stream that ended now";
                if (c.discardedMeanwhile) drains.discard();
                co_return c.answer;
            };
        auto add = [&](int64_t generation, const std::optional<StreamDrops::Report>& report) {
            drains.addSystemDrops(generation, report);
        };

        auto retired = ChildEnd::retireDrain(drains, drain, 4242, std::move(query), std::move(add));
        ASSERT_EQ(retired.has_value(), c.retired);
        EXPECT_TRUE(drains.empty());
        if (!retired) continue;
        EXPECT_EQ(retired->stats, drain->figures);
        EXPECT_EQ(drains.figures().droppedLines, 12);
        EXPECT_EQ(retired->dropReport.has_value(), c.asks);
        EXPECT_TRUE(askedAbout.empty()) << "the owner runs the report when it will";
        if (retired->dropReport) {
            auto report = std::move(*retired->dropReport);
            ASSERT_TRUE(runToEnd(io, [](asio::awaitable<void> work) -> asio::awaitable<bool> {
                co_await std::move(work);
                co_return true;
            }(std::move(report))));
            EXPECT_EQ(askedAbout, std::vector<int32_t>{4242});
        }
        EXPECT_EQ(drains.systemDrops(), c.systemDrops);
    }
}

// The tunnel's agent is wanted while its owner's slot holds it: a stop empties the slot, another
// start refills it, and an owner that is gone holds nothing.
TEST(ChildEndAgentSlotTest, TheAgentIsWantedWhileTheSlotHoldsIt) {
    struct Owner {
        std::shared_ptr<Process> tunnel;
    };
    auto owner = std::make_shared<Owner>();
    const std::weak_ptr<Owner> weak = owner;
    const ChildEnd::AgentSlot slot{[weak](const std::shared_ptr<Process>& agent) {
                                       if (auto held = weak.lock()) held->tunnel = agent;
                                   },
                                   [weak] {
                                       auto held = weak.lock();
                                       return held ? held->tunnel : nullptr;
                                   }};
    const auto wanted = slot.wanted();
    const auto agent = Process::make();
    slot.hold(agent);
    EXPECT_EQ(owner->tunnel, agent);
    EXPECT_TRUE(wanted(agent));

    owner->tunnel.reset();
    EXPECT_FALSE(wanted(agent)) << "stopped";
    slot.hold(Process::make());
    EXPECT_FALSE(wanted(agent)) << "another start's agent";
    slot.hold(agent);
    owner.reset();
    EXPECT_FALSE(wanted(agent)) << "the owner is gone";
    slot.hold(agent);
}

}  // namespace child_end_test
