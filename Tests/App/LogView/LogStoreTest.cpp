// ctest-labels: threaded
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QSignalSpy>
#include <sqlite3.h>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "TestSupport/FakeTime.hpp"
#include "LogView/LogStore.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"
#include "store/FullTextAside.hpp"
#include "store/QueryParser.hpp"
#include "Support/EventStoreTesting.hpp"

// Checks a paged, filterable view of a log database while other connections write to the same
// file. A test creates the view first, lets a writer append or trim rows, and then calls
// refresh(), which brings in what changed; counts, pages, selection, generation and size are
// compared after that. Creating the view replaces the files at its path, so writers must open the
// file afterwards. Time comes from a fake that the tests advance by hand, so polling is stepped
// and not waited for. The tests before the store itself cover the names, sizes and clean-up of
// session files.
extern char** environ;

namespace log_store_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::TempDir;

/// Long enough that the poll loop never fires during a test that drives refresh() itself.
constexpr auto neverPolls = std::chrono::hours(1);

// The number goes into both the time and the text, so a test can tell which row it got back: row 3
// is one second later than row 2 and reads "message 3".
LogRow consoleRow(int i, const std::string& process) {
    LogRow row;
    row.timestamp = 1'700'000'000.0 + i;
    row.level = LumivaneLogLevel::Info;
    row.message = "message " + std::to_string(i);
    row.s0 = process;
    return row;
}

// Holds what the tests share: a temporary folder, the store path, the fake time and the stores
// made so far. The members depend on each other in declaration order, so destruction in reverse
// removes the stores before the time and folder they use.
class LogStoreTest : public ::testing::Test {
protected:
    /// Runs `work` on a thread of its own with its own connection to the store file, as a
    /// capture's reader does, and waits for it.
    void onWriter(const std::string& path, const std::function<void(EventStore&)>& work) {
        // Capturing by reference is sound because the thread is joined before this function
        // returns, while `path` and `work` still exist.
        std::thread writer([&] {
            auto store = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
            // A failed ASSERT returns from this lambda alone: `work` is then skipped, but the join
            // below still takes place and the test goes on with the failure recorded.
            ASSERT_TRUE(store);
            work(*store);
        });
        // After the join the writes are done, so a refresh() that follows sees them without any
        // waiting.
        writer.join();
    }
    /// Appends rows numbered from `first`; `process(i)` names the process of row i.
    void append(
        const std::string& path, int first, int count,
        const std::function<std::string(int)>& process = [](int) { return "beta"; }) {
        // The rows go in with one insert call. With a fresh file the store numbers them from 1, so
        // tests pass a `first` that makes the number in the message agree with the sequence
        // number.
        onWriter(path, [&](EventStore& store) {
            std::vector<LogRow> rows;
            for (int i = first; i < first + count; ++i) rows.push_back(consoleRow(i, process(i)));
            store.writer().insert(rows);
        });
    }
    /// Deletes the `count` oldest rows, as the writer's byte cap does.
    void trimOldest(const std::string& path, int count) {
        onWriter(path, [&](EventStore& store) { ASSERT_TRUE(store.trimmer().trimOldest(1, count).value()); });
    }
    /// A store on `path`, discarded and destroyed after the test, as a window does.
    LogStore* makeStore(std::chrono::nanoseconds interval = neverPolls) {
        // `path` is read at this moment, so a test that wants another location changes it before
        // the call. The fixture keeps ownership; the plain pointer stays good until the fixture is
        // destroyed.
        stores.push_back(std::make_unique<LogStore>(path, interval, SourceDescriptor::console(), time));
        return stores.back().get();
    }
    void TearDown() override {
        // This also reaches stores that a test has discarded already, so discard() must bear being
        // called twice.
        for (auto& store : stores) store->discard();
    }
    /// The poll loop waits for its first refresh.
    bool polling() {
        // Waits until exactly one wait is pending, so it works only while a single store polls.
        // Advancing the time earlier could move the clock before the loop has asked for its wait.
        return AppTestSupport::runUntil([&] { return time.pending() == 1; });
    }
    static LogQuery query(std::string_view text) {
        return QueryParser::parse(text, SourceDescriptor::console(), false);
    }

    TempDir dir;
    std::string path = dir.file("store.sqlite");
    /// The polls wait on it; its clock times each refresh.
    AppTestSupport::FakeTime time;
    // Refers into `time`, so it has to be declared after it.
    FakeClock& clock = time.clock;
    // Declared last so that the stores are destroyed first, while the fake time and the folder
    // still exist.
    std::vector<std::unique_ptr<LogStore>> stores;
};

// --- Session store files

/// "<prefix><UUID>.sqlite" with the UUID in upper-case hexadecimal groups of 8-4-4-4-12.
bool isSessionName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(".sqlite")) return false;
    // The 7 is the length of ".sqlite", so what remains is the part between the prefix and the
    // extension.
    const std::string_view uuid = name.substr(prefix.size(), name.size() - prefix.size() - 7);
    if (uuid.size() != 36) return false;
    for (size_t i = 0; i < uuid.size(); ++i) {
        // The groups of 8-4-4-4-12 put the dashes at 8, 13, 18 and 23; with 32 digits that makes
        // the 36 characters checked above.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        // At a dash position only a dash will do, elsewhere only 0-9 or A-F; a lower-case digit
        // fails.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST_F(LogStoreTest, SessionPathsAreNewNamesInTheFolderWithExactlyOneSeparator) {
    const std::string prefix = "lumivane-session-" + std::to_string(::getpid()) + "-";
    // The folder is given with and without its closing slash; the checks inside hold for both, so
    // a doubled or a lacking separator fails the name test.
    for (const auto& folder : {dir.path(), dir.path() + "/"}) {
        const auto path = LogStore::sessionPath(folder);
        ASSERT_TRUE(path.starts_with(dir.path() + "/")) << path;
        EXPECT_TRUE(isSessionName(path.substr(dir.path().size() + 1), prefix)) << path;
    }
    // Two calls for the same folder in the same process must differ, as the process number alone
    // would not keep two sessions apart.
    EXPECT_NE(LogStore::sessionPath(dir.path()), LogStore::sessionPath(dir.path()));
    const auto defaultPath = LogStore::sessionPath();
    // The default folder is named after the user's number, so different users get different
    // folders.
    EXPECT_EQ(std::filesystem::path(defaultPath).parent_path().filename().string(),
              "lumivane-" + std::to_string(::getuid()));
}

TEST_F(LogStoreTest, OnDiskSizeCountsTheStoreWithItsCompanions) {
    const auto file = dir.file("a.sqlite");
    // A file that does not exist counts as 0 and is no error.
    EXPECT_EQ(LogStore::onDiskSize(file), 0);
    TestSupport::writeFile(file, std::string(100, 'x'));
    EXPECT_EQ(LogStore::onDiskSize(file), 100);
    TestSupport::writeFile(file + "-wal", std::string(20, 'x'));
    TestSupport::writeFile(file + "-shm", std::string(3, 'x'));
    // 100 for the store, 20 for its write-ahead log and 3 for its shared-memory file make 123.
    EXPECT_EQ(LogStore::onDiskSize(file), 123);
}

TEST_F(LogStoreTest, LargestSessionSizeLooksOnlyAtThisProcesssStores) {
    // Names carry the process number, which is how the search tells its own stores from those of
    // others.
    const std::string own = "lumivane-session-" + std::to_string(::getpid()) + "-";
    TestSupport::writeFile(dir.file(own + "A.sqlite"), std::string(10, 'x'));
    TestSupport::writeFile(dir.file(own + "A.sqlite-wal"), std::string(50, 'x'));
    TestSupport::writeFile(dir.file(own + "B.sqlite"), std::string(40, 'x'));
    TestSupport::writeFile(dir.file(own + "C.sqlite-wal"), std::string(500, 'x'));  // no store of its own
    TestSupport::writeFile(dir.file("lumivane-session-1-D.sqlite"), std::string(900, 'x'));
    TestSupport::writeFile(dir.file("other-" + own + "E.sqlite"), std::string(900, 'x'));
    for (const auto& folder : {dir.path(), dir.path() + "/"}) {
        SCOPED_TRACE(folder);
        // Store A counts 10 + 50 = 60 with its log and beats B's 40. The larger files do not
        // count: C has a log but no store, D has another process number, and E does not begin with
        // the prefix.
        EXPECT_EQ(LogStore::largestSessionSize(folder), 60);
    }
    EXPECT_EQ(LogStore::largestSessionSize(dir.file("missing")), 0);
}

// Gives the number of a process that has just ended, or 0 if none could be started. The sweep test
// needs a number that was real but belongs to nothing running.
pid_t reapedChildPid() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) return 0;
    // The wait matters: a child that has ended but was not waited for still holds its number, and
    // a probe for the process would still find it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Puts files with dead, living and unreadable process numbers side by side in one folder and
// sweeps once, so a wrong match on one name cannot hide behind another.
TEST_F(LogStoreTest, SweepDeletesTheFilesOfProcessesThatNoLongerRun) {
    const pid_t dead = reapedChildPid();
    ASSERT_GT(dead, 0);
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool kept;
    };
    // The number ends at the first ordinary character after the digits, so a dead process's
    // "anything" file goes too. Names whose number cannot be read are kept: deleting needs proof
    // that the process is gone.
    const std::vector<Case> cases = {
        {"lumivane-session-" + std::to_string(dead) + "-X.sqlite", false},
        {"lumivane-session-" + std::to_string(dead) + "-X.sqlite-wal", false},
        {"lumivane-session-" + std::to_string(dead) + "-X.sqlite-shm", false},
        {"lumivane-session-" + std::to_string(dead) + "anything", false},
        {"lumivane-session-999999-X.sqlite-wal", false},
        {"lumivane-session-" + self + "-X.sqlite", true},
        {"lumivane-session-" + self + "-X.sqlite-wal", true},
        {"lumivane-session-1-X.sqlite", true},               // init runs (or exists as someone else's)
        {"lumivane-session-0-X.sqlite", true},               // the probe of process 0 succeeds
        {"lumivane-session-abc.sqlite", true},               // no number
        {"lumivane-session-99999999999-X.sqlite", true},     // too large for a process identifier
        {"lumivane-session-999999\xd9\xa3-X.sqlite", true},  // a numeric character that is not 0-9
        {"lumivane-children-999999.json", true},             // another prefix
    };
    for (const auto& c : cases) TestSupport::writeFile(dir.file(c.name), "x");
    LogStore::sweepStaleSessions(dir.path());
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir.file(c.name)), c.kept) << c.name;

    // Without a trailing "/" the same folder is meant, never a path beside it.
    TestSupport::writeFile(dir.file("lumivane-session-999999-Y.sqlite"), "x");
    // The folder is swept a second time in its other spelling; the new file must go just as the
    // earlier ones did.
    LogStore::sweepStaleSessions(dir.path() + "/");
    EXPECT_FALSE(std::filesystem::exists(dir.file("lumivane-session-999999-Y.sqlite")));
    LogStore::sweepStaleSessions(dir.file("missing"));  // an unlistable folder does nothing
}

// The unit is chosen before rounding: 0.9996 is below 1, so it stays in megabytes and reads "1000
// MB". From 1 upwards no fraction is shown, so 2.5 reads "2 GB".
TEST_F(LogStoreTest, SizeTextUsesMegabytesBelowOneGigabyte) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.25, "250 MB"}, {0.5, "500 MB"}, {0.9996, "1000 MB"}, {0.0005, "1 MB"},
        {1, "1 GB"},      {2.5, "2 GB"},   {50, "50 GB"},       {0, "0 MB"},
    };
    for (const auto& [gigabytes, text] : cases) EXPECT_EQ(LogStore::sizeText(gigabytes), text) << gigabytes;
}

// --- The store

TEST_F(LogStoreTest, AnEmptyStoreShowsNoRows) {
    // Plain text is no database, so the store would fail to open here if it did not replace what
    // lies at the path.
    TestSupport::writeFile(path, "left over from an earlier run, not a database");
    auto store = makeStore();
    EXPECT_FALSE(store->storeUnavailable()) << "the files at the path are replaced";
    store->refresh();
    EXPECT_EQ(store->totalCount(), 0);
    EXPECT_EQ(store->rowCount(), 0);
    // With no rows even position 0 is out of range, and the answer is a null pointer.
    EXPECT_EQ(store->row(0), nullptr);
    EXPECT_EQ(store->rowIndex(0), std::nullopt);
    EXPECT_EQ(store->rowIndex(1), std::nullopt);
    EXPECT_FALSE(store->storeUnavailable());
}

// Positions count from 0 and sequence numbers from 1, so row(0) carries index 1 and rowIndex(300)
// is 299. The generation tells a table that rows it shows have moved; appending moves none.
TEST_F(LogStoreTest, AppendedRowsAreShownInOrderWithoutANewGeneration) {
    auto store = makeStore();
    // Set up before the first append, so the spy counts the change from 0 to 300 as well.
    QSignalSpy rowCounts(store, &LogStore::rowCountChanged);
    append(path, 1, 300);
    store->refresh();
    EXPECT_EQ(store->totalCount(), 300);
    EXPECT_EQ(store->rowCount(), 300);
    EXPECT_EQ(store->generation(), 0) << "the first refresh after creation is no shift";
    ASSERT_NE(store->row(0), nullptr);
    EXPECT_EQ(store->row(0)->index, 1);
    EXPECT_EQ(store->row(0)->row.message, "message 1");
    EXPECT_EQ(store->row(299)->index, 300);
    // Both ends are checked: one past the last row and a negative position give null.
    EXPECT_EQ(store->row(300), nullptr);
    EXPECT_EQ(store->row(-1), nullptr);
    EXPECT_EQ(store->rowIndex(300), 299);
    EXPECT_EQ(store->rowIndex(301), std::nullopt);

    // More rows only drop the page that held the old last row (page 1), not page 0.
    ASSERT_EQ(store->cachedPages(), 2u);
    append(path, 301, 10);
    store->refresh();
    EXPECT_EQ(store->rowCount(), 310);
    // A page holds 256 rows, so page 0 (positions 0 to 255) was full and cannot change, while page
    // 1 held 256 to 299 and would lack the ten new rows.
    EXPECT_TRUE(store->pageCached(0));
    EXPECT_FALSE(store->pageCached(1));
    EXPECT_EQ(store->row(309)->index, 310);
    // One signal for 0 to 300 and one for 300 to 310; reading rows in between raises none.
    EXPECT_EQ(rowCounts.count(), 2);

    store->refresh();  // nothing new: nothing changes
    EXPECT_EQ(rowCounts.count(), 2);
    EXPECT_EQ(store->generation(), 0);
}

// A failed read keeps the rows the table shows and says why, once; the next good read clears it.
TEST_F(LogStoreTest, AFailedReadKeepsTheRowsAndSaysWhy) {
    auto store = makeStore();
    QSignalSpy failures(store, &LogStore::readFailureChanged);
    // Collects log entries from here on, so the repeated failure can be counted in the log as well
    // as in the signals.
    SystemLog::Recorder log;
    append(path, 1, 10);
    store->refresh();
    ASSERT_EQ(store->rowCount(), 10);
    // Runs a statement through a separate connection, so the view meets the change only when it
    // next reads.
    const auto exec = [&](const char* sql) {
        onWriter(path, [&](EventStore& other) {
            EXPECT_EQ(sqlite3_exec(connectionOf(other), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        });
    };

    // Renaming the table makes reads of it fail but loses no rows, so the opposite rename later
    // restores the store as it was.
    exec("ALTER TABLE events RENAME TO gone");
    store->refresh();
    // The second refresh fails for the same reason and must stay quiet: the checks below still
    // expect one signal and one log entry.
    store->refresh();
    EXPECT_EQ(store->rowCount(), 10);
    EXPECT_EQ(store->readFailure(),
              std::optional<std::string>(
                  "The log store could not be read (a value): no such table: events (SQLite result 1)."));
    EXPECT_EQ(failures.count(), 1);
    EXPECT_EQ(log.matching("could not be read").size(), 1u);
    // No row was read before the rename, so page 0 is not cached and this call has to go to the
    // database. It fails in a different read, which gives a different reason and a second signal.
    EXPECT_EQ(store->row(0), nullptr) << "an unread page is no page";
    EXPECT_EQ(failures.count(), 2) << "a new reason is told again";

    exec("ALTER TABLE gone RENAME TO events");
    store->refresh();
    EXPECT_EQ(store->readFailure(), std::nullopt);
    // Clearing the reason counts as a change too, hence the third signal.
    EXPECT_EQ(failures.count(), 3);
    ASSERT_NE(store->row(9), nullptr);
    EXPECT_EQ(store->row(9)->row.message, "message 10");
}

TEST_F(LogStoreTest, FrontTrimsUnfilteredShiftTheRowsAndClearAnOldSelection) {
    auto store = makeStore();
    append(path, 1, 10);
    trimOldest(path, 4);  // the store now holds 5 to 10
    store->refresh();
    EXPECT_EQ(store->rowCount(), 6);
    EXPECT_EQ(store->row(0)->index, 5);
    // Without a filter a position is the sequence number less the first one held: 10 - 5 = 5.
    // Number 4 was trimmed and 11 was not written yet, so neither has a position.
    EXPECT_EQ(store->rowIndex(10), 5);
    EXPECT_EQ(store->rowIndex(11), std::nullopt);
    EXPECT_EQ(store->rowIndex(4), std::nullopt);

    append(path, 11, 190);
    store->refresh();
    // The store now holds 5 to 200, so number 50 stands at position 45. It lies in the range that
    // the next trim removes.
    store->setSelection(*store->row(store->rowIndex(50).value()));
    QSignalSpy generations(store, &LogStore::generationChanged);
    QSignalSpy selections(store, &LogStore::selectionChanged);
    trimOldest(path, 95);  // below 100 goes
    store->refresh();
    // Rows 5 to 99 are gone and 100 to 200 remain, which makes 101. The shift raises the
    // generation once, and the selection goes with its row.
    EXPECT_EQ(generations.count(), 1);
    EXPECT_EQ(store->rowCount(), 101);
    EXPECT_EQ(store->row(0)->index, 100);
    EXPECT_EQ(store->selectedSeq(), std::nullopt);
    EXPECT_EQ(store->selection(), std::nullopt);
    EXPECT_EQ(selections.count(), 1);

    // A selected row the trim leaves in place stays selected.
    store->setSelection(*store->row(store->rowIndex(150).value()));
    // Removes 100 to 109. Number 150 moves to another position but still exists, and the selection
    // is held by number, not by position.
    trimOldest(path, 10);
    store->refresh();
    EXPECT_EQ(store->selectedSeq(), 150);
    EXPECT_EQ(generations.count(), 2);
}

// A table that follows the end asks for the last number often, so the answer must come without
// loading a page into the cache.
TEST_F(LogStoreTest, TheLastSequenceNumberIsTheLastRowsWithoutReadingItsPage) {
    auto store = makeStore();
    store->refresh();
    EXPECT_EQ(store->lastSeq(), std::nullopt) << "no rows";
    // The rows that match "process:alpha"; the highest, 33, lies well before the last row, 40, so
    // the two answers cannot be confused.
    const std::set<int> alpha = {3, 8, 12, 33};
    append(path, 1, 40, [&](int i) { return alpha.contains(i) ? "alpha" : "beta"; });
    const struct {
        const char* what;
        std::optional<std::string> filter;
        int trim;
        int64_t last;
    } cases[] = {
        {"every row", std::nullopt, 0, 40},
        {"matches only: the last match, not the last row", "process:alpha", 0, 33},
        {"after a trim at the front", std::nullopt, 5, 40},
        {"no match", "process:gamma", 0, -1},
    };
    // The cases share one store and run in order, so the trim in the third case still holds in the
    // fourth.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.trim) trimOldest(path, c.trim);
        store->setFilter(c.filter ? std::optional(query(*c.filter)) : std::nullopt);
        store->refresh();
        // The number of cached pages is taken before and after lastSeq(); a page read by the call
        // would make them differ.
        const size_t pages = store->cachedPages();
        EXPECT_EQ(store->lastSeq(), c.last < 0 ? std::nullopt : std::optional<int64_t>(c.last));
        EXPECT_EQ(store->cachedPages(), pages) << "no page read";
        if (c.last >= 0) {
            // Now the last row is really read, as a cross-check of the number given without
            // reading.
            EXPECT_EQ(store->row(store->rowCount() - 1)->index, c.last);
        }
    }
}

// Ten rows come in and ten go out, so the count stays 100 while the rows change from 1-100 to
// 11-110. A view that compared counts alone would keep showing the old rows; the generation is
// what tells it.
TEST_F(LogStoreTest, AMoveWithAnEqualCountStillEmptiesTheCacheAndRaisesTheGeneration) {
    auto store = makeStore();
    append(path, 1, 100);
    store->refresh();
    // Fills the cache first, so that the check for 0 pages further down proves something.
    ASSERT_NE(store->row(0), nullptr);
    append(path, 101, 10);
    trimOldest(path, 10);
    store->refresh();
    EXPECT_EQ(store->rowCount(), 100);
    EXPECT_EQ(store->generation(), 1);
    EXPECT_EQ(store->cachedPages(), 0u);
    EXPECT_EQ(store->row(0)->index, 11);
}

TEST_F(LogStoreTest, FrontTrimsFilteredDropOnlyTheMatchesBelowTheMinimum) {
    auto store = makeStore();
    const std::set<int> alpha = {3, 8, 12, 40};
    append(path, 1, 40, [&](int i) { return alpha.contains(i) ? "alpha" : "beta"; });
    store->setFilter(query("process:alpha"));
    // Setting the filter finds the matches at once; no refresh() is needed before the count is
    // right.
    EXPECT_EQ(store->rowCount(), 4);
    EXPECT_EQ(store->rowIndex(12), 2);
    // Number 13 is stored but does not match, so it has no position in the filtered view.
    EXPECT_EQ(store->rowIndex(13), std::nullopt);
    const auto generation = store->generation();

    trimOldest(path, 9);  // the minimum is now 10
    store->refresh();
    // Matches 3 and 8 lie below the new minimum of 10 and go; 12 and 40 move to positions 0 and 1,
    // which is a shift and raises the generation.
    EXPECT_EQ(store->rowCount(), 2);
    EXPECT_EQ(store->generation(), generation + 1);
    EXPECT_EQ(store->row(0)->index, 12);
    EXPECT_EQ(store->row(1)->index, 40);
    EXPECT_EQ(store->rowIndex(40), 1);

    trimOldest(path, 2);  // minimum 12: the first remaining match is not below it
    store->refresh();
    EXPECT_EQ(store->rowCount(), 2);
    // The trim took rows 10 and 11, neither a match. No shown row moved, so the generation must
    // stay; raising it would make the table reload for nothing.
    EXPECT_EQ(store->generation(), generation + 1);
}

TEST_F(LogStoreTest, AppendingFilteredRowsDropsOnlyTheLastPage) {
    auto store = makeStore();
    append(path, 1, 300, [](int) { return "alpha"; });
    store->setFilter(query("process:alpha"));
    ASSERT_EQ(store->rowCount(), 300);
    ASSERT_NE(store->row(0), nullptr);
    ASSERT_NE(store->row(299), nullptr);
    const auto generation = store->generation();
    append(path, 301, 20, [](int i) { return i % 2 ? "alpha" : "beta"; });
    store->refresh();
    // Of the rows 301 to 320 the ten odd ones match, which makes 310, and the last match is 319.
    EXPECT_EQ(store->rowCount(), 310);
    EXPECT_TRUE(store->pageCached(0));
    // Page 1 held the matches from position 256 to 299 and was not full, so it is dropped to be
    // read again with the new ones. Full page 0 stays.
    EXPECT_FALSE(store->pageCached(1));
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(store->row(309)->index, 319);
}

// A filtered view over an import whose entries are made aside: the rows of a part come into
// the view once the part is in place, none lost for having been stored before it.
TEST_F(LogStoreTest, AFilteredViewGetsTheRowsOfEachPartMadeAsideOnceItIsInPlace) {
    auto* view = makeStore();
    view->setFilter(query("message"));
    auto writer = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(writer);
    auto aside = FullTextAside::start(*writer);
    ASSERT_TRUE(aside);
    // Stores a block of rows in one transaction and only then tells the aside index about it, so
    // the rows are in the table before their text entries exist.
    const auto write = [&](int first, int count, double position) {
        std::vector<LogRow> rows;
        for (int i = first; i < first + count; ++i) rows.push_back(consoleRow(i, "beta"));
        ASSERT_TRUE(writer->writer().begin());
        ASSERT_TRUE(writer->writer().insert(rows));
        ASSERT_TRUE(writer->writer().commit());
        aside->add(first, first + count - 1, position);
    };
    write(1, 100, 0.0);
    view->refresh();
    // The rows are stored, but a text search cannot find them until their part is in place.
    EXPECT_EQ(view->rowCount(), 0);
    // A filter set meanwhile, and its polls, read the rows not seen yet again later.
    view->setFilter(query("message"));
    view->refresh();
    EXPECT_EQ(view->rowCount(), 0);
    write(101, 100, 0.3);  // the first part's rows are all stored: it goes in once made
    // The part is made in the background, so the check repeats: it installs what is finished,
    // refreshes, and looks again. Exactly 100 means that the first part is in and the second is
    // not.
    EXPECT_TRUE(TestSupport::eventually([&] {
        aside->installFinished();
        view->refresh();
        return view->rowCount() == 100;
    }));
    // Finishing brings in the remaining part, and the view then holds both blocks of 100.
    ASSERT_TRUE(aside->finish());
    view->refresh();
    EXPECT_EQ(view->rowCount(), 200);
}

// The cache holds at most 32 pages and drops them in the order in which they were loaded, not by
// when they were last read.
TEST_F(LogStoreTest, TheThirtyThirdPageEvictsThePageLoadedFirst) {
    auto store = makeStore();
    append(path, 1, 33 * 256);
    store->refresh();
    // Position page * 256 is the first row of a page, so this loads pages 0 to 31 in that order
    // and fills the cache.
    for (int page = 0; page < 32; ++page) ASSERT_NE(store->row(page * 256), nullptr);
    ASSERT_NE(store->row(5), nullptr);  // reading page 0 again does not make it younger
    EXPECT_EQ(store->cachedPages(), 32u);
    ASSERT_NE(store->row(32 * 256), nullptr);
    EXPECT_EQ(store->cachedPages(), 32u);
    // Page 0 goes although it was read again just before; page 1, loaded second, stays.
    EXPECT_FALSE(store->pageCached(0));
    EXPECT_TRUE(store->pageCached(1));
    EXPECT_TRUE(store->pageCached(32));
}

TEST_F(LogStoreTest, SetFilterKeepsASelectionThatStillMatchesAndClearsOneThatDoesNot) {
    auto store = makeStore();
    append(path, 1, 20, [](int i) { return i % 2 ? "alpha" : "beta"; });
    store->refresh();
    store->setSelection(*store->row(2));  // seq 3, alpha
    QSignalSpy selections(store, &LogStore::selectionChanged);
    QSignalSpy generations(store, &LogStore::generationChanged);

    store->setFilter(query("process:alpha"));
    EXPECT_EQ(store->selectedSeq(), 3);
    EXPECT_EQ(selections.count(), 0);
    // The matches are 1, 3, 5 and so on, so number 3 moves from position 2 to position 1 while
    // staying selected.
    EXPECT_EQ(store->rowIndex(3), 1);
    // A condition on a field such as process marks no text; only a free word such as "disk" does.
    EXPECT_EQ(store->highlightTerms(), std::vector<std::string>{});

    store->setFilter(query("process:beta disk"));
    // The selected row is alpha and the new query asks for beta, so the selection is dropped and
    // told once.
    EXPECT_EQ(store->selectedSeq(), std::nullopt);
    EXPECT_EQ(store->selection(), std::nullopt);
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(store->highlightTerms(), std::vector<std::string>{"disk"});
    EXPECT_EQ(store->rowCount(), 0);
    // A word the search rules out is marked in no row.
    store->setFilter(query("disk NOT full"));
    EXPECT_EQ(store->highlightTerms(), std::vector<std::string>{"disk"});

    // Removing the filter and polling raises the generation once, not twice.
    const auto before = generations.count();
    store->setFilter(std::nullopt);
    store->refresh();
    // The refresh() after setFilter() finds nothing new and must not count the same change a
    // second time.
    EXPECT_EQ(generations.count(), before + 1);
    EXPECT_EQ(store->rowCount(), 20);
    EXPECT_EQ(store->row(0)->index, 1);
}

TEST_F(LogStoreTest, ClearEmptiesTheStoreAndKeepsTheQuery) {
    auto store = makeStore();
    append(path, 1, 50, [](int i) { return i % 2 ? "alpha" : "beta"; });
    store->setFilter(query("process:alpha"));
    store->refresh();
    store->setSelection(*store->row(0));
    const auto generation = store->generation();
    // Makes sure that there is a size to reset, since the check for 0 after clear() would
    // otherwise hold from the start.
    ASSERT_GT(store->databaseSize(), 0);

    EXPECT_TRUE(store->clear());
    // The rows, the selection and the size go in one step, and the table learns of it by a single
    // raise of the generation.
    EXPECT_EQ(store->generation(), generation + 1);
    EXPECT_EQ(store->rowCount(), 0);
    EXPECT_EQ(store->totalCount(), 0);
    EXPECT_EQ(store->databaseSize(), 0);
    EXPECT_EQ(store->selection(), std::nullopt);
    EXPECT_FALSE(store->storeUnavailable());

    append(path, 1, 6, [](int i) { return i % 2 ? "alpha" : "beta"; });  // the writer's new file
    store->refresh();
    EXPECT_EQ(store->totalCount(), 6);
    EXPECT_EQ(store->rowCount(), 3) << "the new rows are matched against the same query";
    EXPECT_GT(store->databaseSize(), 0);

    // The new store replaces the files at the same path and so starts empty at generation 0. Its
    // counts do not change on clear(), yet the generation goes to 1.
    auto empty = makeStore();  // clearing an empty store still raises the generation
    EXPECT_TRUE(empty->clear());
    EXPECT_EQ(empty->generation(), 1);
}

// The size is not measured on each refresh but when the highest number has grown by 2000 since the
// last sample. Here that sample is taken at 10: at 2000 the growth is 1990 and the old size stays,
// at 2010 it is 2000 and a new one is taken.
TEST_F(LogStoreTest, TheSizeIsSampledOnTheFirstRowsAndThenEvery2000Rows) {
    auto store = makeStore();
    store->refresh();
    EXPECT_EQ(store->databaseSize(), 0);
    append(path, 1, 10);
    store->refresh();
    const auto first = store->databaseSize();
    EXPECT_GT(first, 0);
    append(path, 11, 1990);  // max 2000: 1990 past the sample
    store->refresh();
    EXPECT_EQ(store->databaseSize(), first);
    append(path, 2001, 10);  // max 2010: 2000 past it
    store->refresh();
    EXPECT_GT(store->databaseSize(), first);
}

// The size is what the store holds: it grows with the rows and never falls while they grow,
// also when the write-ahead log, which held a page again for every commit that wrote it, is
// emptied by a checkpoint (the status bar once went from 12.3 to 4.6 MB as rows came in). It
// is the file's own size once checkpointed.
TEST_F(LogStoreTest, TheSizeNeverFallsWhileRowsGrowAsTheLogIsCheckpointed) {
    // The size of the main file alone, without its companions; -1 if it cannot be read.
    const auto fileSize = [&] {
        struct stat file {};
        return ::stat(path.c_str(), &file) == 0 ? static_cast<int64_t>(file.st_size) : int64_t{-1};
    };
    auto store = makeStore();
    // A live capture's many small commits: the log holds the same pages many times over.
    onWriter(path, [&](EventStore& writer) {
        // 500 batches of 4 make the rows 1 to 2000: batch 0 writes 1 to 4 and batch 499 writes
        // 1997 to 2000.
        for (int batch = 0; batch < 500; ++batch) {
            std::vector<LogRow> rows;
            for (int i = 0; i < 4; ++i) rows.push_back(consoleRow(batch * 4 + i + 1, "beta"));
            writer.writer().insert(rows);
        }
    });
    // Without a log this large the files would hardly shrink at the checkpoint, and the test would
    // prove nothing.
    ASSERT_GT(LogStore::onDiskSize(path), 4 * fileSize()) << "the log is most of the files";
    store->refresh();
    const int64_t before = store->databaseSize();
    // The capture's cap bounds the log: a checkpoint empties it, and the files shrink.
    const int64_t onDisk = LogStore::onDiskSize(path);
    onWriter(path, [&](EventStore& writer) { ASSERT_TRUE(writer.trimmer().boundLog(16'000'000, 1s)); });
    ASSERT_LT(LogStore::onDiskSize(path), onDisk / 2);
    // `before` was taken while the content was still spread over file and log. It must equal the
    // main file after the checkpoint, so the emptied log brings no drop.
    EXPECT_EQ(fileSize(), before) << "the file holds what the store held";
    // Takes the highest number from 2000 to 4000, just enough growth for the size to be sampled
    // again.
    append(path, 2001, 2000);
    store->refresh();
    EXPECT_GT(store->databaseSize(), before);
    EXPECT_LE(store->databaseSize(), LogStore::onDiskSize(path));
    EXPECT_GE(store->databaseSize(), fileSize()) << "the file's pages and the log's new ones";
}

TEST_F(LogStoreTest, RowsFetchesInAscendingOrderAcrossChunks) {
    auto store = makeStore();
    append(path, 1, 2000);
    store->refresh();
    std::vector<int64_t> indexes = {1999, 2000, -1, 5, 5};
    // Adds 1500 down to 0, a descending run that includes 5 once more, so order and duplicates are
    // both put to the test.
    for (int64_t i = 1500; i >= 0; i -= 1) indexes.push_back(i);
    const auto entries = store->rows(indexes);
    // The 1501 positions from 0 to 1500 and position 1999 make 1502. Positions 2000 and -1 are out
    // of range and skipped, and the repeated 5 counts once.
    ASSERT_EQ(entries.size(), 1502u);
    for (size_t i = 0; i + 1 < entries.size(); ++i) ASSERT_LT(entries[i].index, entries[i + 1].index);
    EXPECT_EQ(entries.front().index, 1);
    EXPECT_EQ(entries.back().index, 2000);
    EXPECT_EQ(store->cachedPages(), 0u) << "copying does not fill the cache";

    store->setFilter(query("message"));  // every row, through the full-text index
    const std::vector<int64_t> some = {3, 1};
    const auto filtered = store->rows(some);
    // Positions 3 and 1 refer to the filtered list. They hold the numbers 4 and 2, which come back
    // in ascending order and not as asked.
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[0].index, 2);
    EXPECT_EQ(filtered[1].index, 4);
}

TEST_F(LogStoreTest, AnUnopenablePathIsLoggedAndReadsAsEmpty) {
    // Must exist before the store is made, since the entry is written while the store is being
    // created.
    SystemLog::Recorder log;
    const auto bad = dir.file("missing/store.sqlite");
    // SQLite creates a missing file but not a missing folder, so this path cannot be opened. It
    // has to be set before makeStore(), which reads it.
    path = bad;
    auto store = makeStore();
    EXPECT_TRUE(store->storeUnavailable());
    const std::vector<SystemLog::Entry> expected = {
        {"io.sarnwick.Lumivane", "store", SystemLog::Level::error,
         "init: could not open log store at " + bad + " — capture unavailable"}};
    EXPECT_EQ(log.matching("log store"), expected);
    store->refresh();
    EXPECT_EQ(store->rowCount(), 0);

    // The clear answers why the new file could not be made; whoever asked reports it.
    const StoreWrite cleared = store->clear();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), (StoreError{SQLITE_CANTOPEN, "opening " + bad, "unable to open database file"}));
    EXPECT_TRUE(store->storeUnavailable());
    // The error is returned to the caller; logging it here as well would report it twice.
    EXPECT_TRUE(log.matching("clear:").empty());
}

TEST_F(LogStoreTest, TheStorePollsByItselfUntilDiscarded) {
    auto store = makeStore(20ms);
    append(path, 1, 25);
    // The loop must already be waiting, or the 19 ms would pass before its 20 ms begin to count.
    ASSERT_TRUE(polling());
    time.advance(19ms);
    EXPECT_EQ(store->rowCount(), 0) << "no refresh before the poll interval";
    ASSERT_TRUE(time.step(1ms));
    EXPECT_EQ(store->rowCount(), 25);
    store->discard();
    // Discarding deletes the store file and both companions, not just the polling.
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(path + suffix)) << suffix;
}

TEST_F(LogStoreTest, ADiscardedStoreNoLongerRefreshes) {
    auto store = makeStore(10ms);
    ASSERT_TRUE(polling());
    time.steps(2, 10ms);
    // One wait is asked for at the start and one after each of the two refreshes, which makes
    // three.
    EXPECT_EQ(time.asked, (std::vector<Timekeeper::Duration>{10ms, 10ms, 10ms})) << "a wait after each refresh";
    store->discard();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return time.pending() == 0; })) << "the poll's wait ends with it";
    // An hour is far more than the 10 ms interval, so a loop that still ran would ask for another
    // wait.
    time.advance(1h);
    EXPECT_EQ(time.asked.size(), 3u) << "no refresh since";
}

// A slow refresh makes the next wait longer. At 30 ms the wait is 120 ms, four times the cost; 1
// ms would give 4 ms by that measure, which is below the interval of 5 ms, so the interval
// applies.
TEST_F(LogStoreTest, ThePollWaitAdaptsToTheCostOfARefresh) {
    struct Case {
        std::chrono::milliseconds refreshTakes;
        std::chrono::milliseconds wait;
    };
    for (const auto& c : {Case{1ms, 5ms}, Case{30ms, 120ms}}) {
        SCOPED_TRACE(std::to_string(c.refreshTakes.count()) + " ms per refresh");
        // Set before the store is made, so that its first refresh is already timed at this cost.
        clock.step = c.refreshTakes;
        auto store = makeStore(5ms);
        ASSERT_TRUE(polling());
        ASSERT_TRUE(time.step(5ms));
        EXPECT_EQ(store->pollDelay(), c.wait);
        EXPECT_EQ(time.asked.back(), c.wait) << "the next poll waits that long";
        store->discard();
        // The old loop must end before the next case starts, because polling() expects exactly one
        // pending wait.
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return time.pending() == 0; }));
    }
}

// `a` and `b` share a number but differ in their rows, while `a` and `c` share a row but differ in
// number; only the number decides. Equal entries must hash alike, or hashed containers would miss
// them.
TEST_F(LogStoreTest, EntriesAreIdentifiedBySequenceNumberAlone) {
    const IndexedLogEntry a{7, consoleRow(1, "alpha")}, b{7, consoleRow(2, "beta")}, c{8, consoleRow(1, "alpha")};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<IndexedLogEntry>{}(a), std::hash<IndexedLogEntry>{}(b));
}

}  // namespace

}  // namespace log_store_test
