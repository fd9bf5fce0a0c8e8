// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "Support/AwaitSupport.hpp"
#include "Support/TestSupport.hpp"
#include "instance/RowBatch.hpp"
#include "instance/RowFollower.hpp"
#include "store/EventStore.hpp"
#include "Support/EventStoreTesting.hpp"

namespace row_follower_test {

namespace {

using namespace std::chrono_literals;

constexpr uint64_t requestId = 4;

/// What the follower sent, in order.
struct Received {
    // The follower sends through collect() while follow() polls rowCount(), so both take this lock
    // before touching the vectors.
    std::mutex lock;
    std::vector<InstanceStreamNotice> notices;
    std::vector<RowBatch::Header> batches;
    std::vector<std::string> messages;
    // Runs parallel to batches: collect() adds one entry to each under the same lock, so index i
    // means the same batch in both. A batch without rows adds an empty text to keep the two
    // aligned.
    std::vector<std::string> lastMessageOfBatch;

    size_t rowCount() {
        std::lock_guard guard(lock);
        return messages.size();
    }
};

// Byte 4 of a frame holds its kind and the payload starts at byte 5. Both parameters are taken by
// value, so they live in the coroutine's own frame and the views into the text stay valid until it
// ends.
asio::awaitable<void> collect(std::shared_ptr<Received> into, std::string frame) {
    const auto kind = static_cast<uint8_t>(frame[4]);
    const std::string_view payload = std::string_view(frame).substr(5);
    // Nothing is awaited from here to the end, so the mutex is never held across a suspension.
    std::lock_guard guard(into->lock);
    if (kind == InstanceWire::noticeKind) {
        into->notices.push_back(InstanceWire::readNotice(payload).value());
    } else {
        // Whatever is not a notice is read as a row batch. The header is parsed separately from
        // the rows because the test later compares the header's lastRow with the rows themselves.
        into->batches.push_back(RowBatch::header(payload).value());
        std::vector<LogRow> rows;
        EXPECT_TRUE(RowBatch::unpackBatch(payload, rows).has_value());
        for (auto& row : rows) into->messages.push_back(row.message);
        into->lastMessageOfBatch.push_back(rows.empty() ? "" : rows.back().message);
    }
    co_return;
}

asio::awaitable<std::optional<InstanceStore>> storeAt(std::string path) {
    co_return InstanceStore(path, SourceDescriptor::console());
}

// Builds row n the same way on each call. Even numbers are errors and odd ones info, so rows 1 to
// 50 hold 25 errors and the first of them is row 2, which the level filter case counts on.
LogRow rowNumbered(int64_t n, size_t extra = 0) {
    LogRow row;
    row.timestamp = 1'700'000'000.0 + static_cast<double>(n);
    row.level = n % 2 == 0 ? LumivaneLogLevel::Error : LumivaneLogLevel::Info;
    row.message = "row " + std::to_string(n);
    if (extra > 0) {
        // Text that does not compress much, so raw sizes are what they seem.
        std::string noise(extra, 'a');
        // Seeding with n gives each row its own noise that is still the same on each run. The
        // unsigned arithmetic wraps by definition, and the letter is taken from bit 16 upwards.
        uint32_t x = static_cast<uint32_t>(n);
        for (auto& ch : noise) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>('a' + (x >> 16) % 26);
        }
        // The space is what lets firstWord() cut the noise off again.
        row.message += " " + noise;
    }
    row.s0 = "proc";
    return row;
}

// Inserts rows from through to, both included, in one call. Callers carry the numbering on without
// gaps so that the number in a message matches the row's seq. With from above to, as for a big row
// placed first, the list is empty.
void fill(EventStore& store, int64_t from, int64_t to, size_t extra = 0) {
    std::vector<LogRow> rows;
    for (int64_t n = from; n <= to; ++n) rows.push_back(rowNumbered(n, extra));
    store.writer().insert(rows);
}

void removeStore(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

// The search starts at index 4, behind the space in "row ": "row 12 abc" is cut at index 6 and
// gives "row 12". With no second space find() returns npos and the whole message comes back.
std::string firstWord(const std::string& message) { return message.substr(0, message.find(' ', 4)); }

// Selects the store token of the request: none leaves it out, same uses the store's present
// generation, and olderGeneration uses one less and then also clears and refills the store.
enum class Token { none, same, olderGeneration };
/// `unreadable`: the follower's connection can no longer read the store's generation, and a row
/// is written so that it reads again.
enum class Action { none, clear, remove, replace, purge, unreadable };

/// While alive, every connection opened in this process gets an authorizer that refuses
/// "PRAGMA user_version" once refuse() was called: a store whose generation cannot be read,
/// though its rows can.
class GenerationRefusal {
public:
    // SQLite runs install() on each connection opened after this call, not on those already open.
    // The test's own store is opened before the guard exists, so its writes go on working.
    GenerationRefusal() { sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&install)); }
    ~GenerationRefusal() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(&install));
        refusing().store(false);
    }
    // A copy's destructor would cancel the registration while the first guard still relied on it.
    GenerationRefusal(const GenerationRefusal&) = delete;
    GenerationRefusal& operator=(const GenerationRefusal&) = delete;
    void refuse() { refusing().store(true); }

private:
    // The callbacks get no object pointer, so the flag has to be static. It is atomic because
    // SQLite calls the authorizer on whichever thread is using the connection.
    static std::atomic<bool>& refusing() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static int authorize(void*, int action, const char* pragma, const char*, const char*, const char*) {
        const bool refused = refusing().load() && action == SQLITE_PRAGMA && pragma != nullptr &&
                             std::string_view(pragma) == "user_version";
        return refused ? SQLITE_DENY : SQLITE_OK;
    }
    // Any result but SQLITE_OK would make opening the connection fail.
    static int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_set_authorizer(db, &authorize, nullptr);
        return SQLITE_OK;
    }
};

// One scenario: how the store is filled, what the viewer asks for, what happens to the store
// meanwhile, and what must have arrived. Designated initializers must follow the declaration
// order, so a new field's place matters to the table below.
struct Case {
    const char* what;
    int64_t rows;
    size_t extra = 0;                 ///< bytes added to each message
    int64_t purgeThrough = 0;         ///< rows deleted before the follower starts
    std::optional<int64_t> bigRow{};  ///< this row carries 20 MB of text
    Token token = Token::none;
    std::optional<int64_t> resumeRow{};
    std::optional<std::string> filter{};
    size_t rowsBeforeAction = 0;  ///< rows the viewer gets before the action
    Action action = Action::none;
    // The row the opening notice must carry: the resume row when it is accepted, 0 when the
    // follower starts from the beginning.
    int64_t beginRow = 0;
    // The first number is the last row lost: purging rows 1 to 1000 gives {1000, 1000}, and losing
    // row 2 alone gives {2, 1}.
    std::vector<std::pair<int64_t, int64_t>> lost{};  ///< (row, rows) of each lost notice
    std::optional<std::string> firstMessage{};
    size_t rowCount = 0;
    std::string reason;  ///< what run() ended with; "cancelled" when the test cancelled it
};

struct Outcome {
    // Shared because the follower's send callback and each running collect() hold it as well.
    std::shared_ptr<Received> received = std::make_shared<Received>();
    std::string reason;
    RowFollower::Sent sent;
};

// Suspends instead of blocking the thread, so the follower spawned on the same executor can run in
// the meantime.
asio::awaitable<void> settle(std::chrono::milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs one case: fills the store, builds the request, spawns the follower, waits for the expected
// rows, performs the action and then waits for the end or cancels. The coroutine keeps both
// parameters as references, so the arguments must outlive it; the test's temporary path does,
// since runAwaitable() returns within the same full expression.
asio::awaitable<Outcome> follow(const Case& c, const std::string& path) {
    Outcome out;
    auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    // A store of generation 1: a generation read as 0 would differ from it.
    if (c.action == Action::unreadable) store->writer().clear();
    // Empty except in the unreadable case. It is declared before the follower and therefore
    // destroyed after it.
    std::optional<GenerationRefusal> refusal;
    if (c.action == Action::unreadable) refusal.emplace();
    // The big row takes its place in the numbering: with bigRow 2 of 3, row 1 is filled first,
    // then the big one, then row 3.
    if (c.bigRow) {
        fill(*store, 1, *c.bigRow - 1);
        std::vector<LogRow> big{rowNumbered(*c.bigRow)};
        big[0].message += std::string(20'000'000, 'x');
        store->writer().insert(big);
        fill(*store, *c.bigRow + 1, c.rows);
    } else {
        fill(*store, 1, c.rows, c.extra);
    }
    // Deletes by plain SQL, so the remaining rows keep their seq: after purging through 1000 of
    // 2000, the oldest is 1001.
    if (c.purgeThrough > 0)
        sqlite3_exec(connectionOf(*store),
                     ("DELETE FROM events WHERE seq <= " + std::to_string(c.purgeThrough)).c_str(), nullptr, nullptr,
                     nullptr);

    InstanceRequest request;
    request.id = requestId;
    request.op = "rows";
    request.filter = c.filter;
    request.row = c.resumeRow;
    if (c.token != Token::none) {
        // Read before the clear further down, which would otherwise change the generation the
        // token is built from.
        const auto generation = store->reader().generation().value() - (c.token == Token::olderGeneration ? 1 : 0);
        // The file's identity comes first and the generation is the last part after a dot. The
        // store is already open here, so there is a file at the path to identify.
        request.store = RowFollower::storeToken(*RowFollower::identity(path)) + "." + std::to_string(generation);
    }
    if (c.token == Token::olderGeneration) store->writer().clear(), fill(*store, 1, c.rows);

    auto received = out.received;
    // The follower gets a way to send frames, the request and a way to open the store. The opener
    // captures a copy of the path and yields a connection separate from the test's.
    RowFollower follower([received](std::string frame) { return collect(received, std::move(frame)); }, request,
                         [path] { return storeAt(path); });
    asio::cancellation_signal cancel;
    // Stays empty while run() is going. The waiting loops below stop as soon as it is set, so an
    // early end does not cost their full time.
    std::optional<std::string> reason;
    asio::co_spawn(co_await asio::this_coro::executor, follower.run(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::string r) {
                       // A null exception means run() returned and r is its own reason, such as
                       // "cleared".
                       if (!e) {
                           reason = r;
                           return;
                       }
                       try {
                           std::rethrow_exception(e);
                       } catch (const asio::system_error& error) {
                           // Asio reports a cancelled operation as operation_aborted. Other system
                           // errors keep their own text, which matches no expected reason and so
                           // shows up in the failure message.
                           reason = error.code() == asio::error::operation_aborted ? "cancelled" : error.what();
                       } catch (...) {
                           reason = "failed";
                       }
                   }));
    // Only a guard against a hang: a 10 MiB backlog under ThreadSanitizer on two busy cores has
    // taken over 20 s.
    const auto limit = std::chrono::steady_clock::now() + 120s;
    // Acting before the backlog has arrived would make the row counts depend on timing. With
    // rowsBeforeAction 0 the loop is skipped.
    while (!reason && received->rowCount() < c.rowsBeforeAction && std::chrono::steady_clock::now() < limit)
        co_await settle(5ms);
    // For the filter that matches nothing there are no rows to wait for, so this pause is what
    // gives the follower time to pass over its 50 rows before the purge.
    co_await settle(300ms);  // a few idle checks
    switch (c.action) {
    case Action::none: break;
    case Action::clear: store->writer().clear(); break;
    case Action::remove:
        store.reset();
        removeStore(path);
        break;
    // The new file holds rows 1 to 3, yet the case still expects 30 rows and "deleted": nothing of
    // the new store may reach the viewer of the old one.
    case Action::replace:
        store.reset();
        removeStore(path);
        store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
        fill(*store, 1, 3);
        break;
    // The new row gives the follower something to read after rows 1 to 5 are gone. They were
    // already passed over, so no lost notice may follow.
    case Action::purge:
        sqlite3_exec(connectionOf(*store), "DELETE FROM events WHERE seq <= 5", nullptr, nullptr, nullptr);
        fill(*store, c.rows + 1, c.rows + 1);
        break;
    case Action::unreadable:
        // The refusal must be in force before the row is written, or the follower could read the
        // generation once more and deliver row 31.
        refusal->refuse();
        fill(*store, c.rows + 1, c.rows + 1);
        break;
    }
    const auto ending = std::chrono::steady_clock::now() + 5s;
    // The other actions must end the follower by themselves, so cancelling too early would hide
    // the reason. After none and purge it is meant to keep running, and the wait is skipped.
    while (!reason && c.action != Action::none && c.action != Action::purge &&
           std::chrono::steady_clock::now() < ending)
        co_await settle(5ms);
    if (!reason) {
        // Leaves time for rows or notices that should not come, so that they are counted before
        // the cancel.
        co_await settle(300ms);
        cancel.emit(asio::cancellation_type::terminal);
        // A pause is cut short: the end comes well within a second.
        const auto cut = std::chrono::steady_clock::now() + 5s;
        while (!reason && std::chrono::steady_clock::now() < cut) co_await settle(5ms);
    }
    // No case expects "still running", so a follower that ignores the cancel fails the comparison.
    out.reason = reason.value_or("still running");
    out.sent = follower.sent();
    co_return out;
}

TEST(RowFollowerTest, FollowsRealStores) {
    const Case cases[] = {
        {.what = "resume at 500 on the same store",
         .rows = 1000,
         .token = Token::same,
         .resumeRow = 500,
         .rowsBeforeAction = 500,
         .beginRow = 500,
         .firstMessage = "row 501",
         .rowCount = 500,
         .reason = "cancelled"},
        {.what = "a token of an older generation starts over",
         .rows = 100,
         .token = Token::olderGeneration,
         .resumeRow = 50,
         .rowsBeforeAction = 100,
         .beginRow = 0,
         .firstMessage = "row 1",
         .rowCount = 100,
         .reason = "cancelled"},
        {.what = "row 0 with the right token",
         .rows = 20,
         .token = Token::same,
         .resumeRow = 0,
         .rowsBeforeAction = 20,
         .beginRow = 0,
         .firstMessage = "row 1",
         .rowCount = 20,
         .reason = "cancelled"},
        {.what = "a negative row with the right token",
         .rows = 20,
         .token = Token::same,
         .resumeRow = -3,
         .rowsBeforeAction = 20,
         .beginRow = 0,
         .firstMessage = "row 1",
         .rowCount = 20,
         .reason = "cancelled"},
        {.what = "oldest row 1001: 1000 lost",
         .rows = 2000,
         .purgeThrough = 1000,
         .rowsBeforeAction = 1000,
         .lost = {{1000, 1000}},
         .firstMessage = "row 1001",
         .rowCount = 1000,
         .reason = "cancelled"},
        {.what = "a filter that matches nothing; rows passed over are not lost later",
         .rows = 50,
         .filter = "nothingmatchesthis",
         .action = Action::purge,
         .rowCount = 0,
         .reason = "cancelled"},
        {.what = "a level filter",
         .rows = 50,
         .filter = "level:error",
         .rowsBeforeAction = 25,
         .firstMessage = "row 2",
         .rowCount = 25,
         .reason = "cancelled"},
        {.what = "a 10 MiB backlog in batches of about 1 MiB",
         .rows = 1000,
         .extra = 10'000,
         .rowsBeforeAction = 1000,
         .firstMessage = "row 1",
         .rowCount = 1000,
         .reason = "cancelled"},
        {.what = "clear",
         .rows = 30,
         .rowsBeforeAction = 30,
         .action = Action::clear,
         .firstMessage = "row 1",
         .rowCount = 30,
         .reason = "cleared"},
        {.what = "delete",
         .rows = 30,
         .rowsBeforeAction = 30,
         .action = Action::remove,
         .firstMessage = "row 1",
         .rowCount = 30,
         .reason = "deleted"},
        {.what = "a new file at the path",
         .rows = 30,
         .rowsBeforeAction = 30,
         .action = Action::replace,
         .firstMessage = "row 1",
         .rowCount = 30,
         .reason = "deleted"},
        {.what = "a store whose generation cannot be read fails, and is not taken for cleared",
         .rows = 30,
         .rowsBeforeAction = 30,
         .action = Action::unreadable,
         .firstMessage = "row 1",
         .rowCount = 30,
         .reason = "failed"},
        {.what = "resume past the end",
         .rows = 10,
         .token = Token::same,
         .resumeRow = 50,
         .beginRow = 50,
         .rowCount = 0,
         .reason = "cleared"},
        {.what = "a 20 MB message is lost",
         .rows = 3,
         .bigRow = 2,
         .rowsBeforeAction = 2,
         .lost = {{2, 1}},
         .firstMessage = "row 1",
         .rowCount = 2,
         .reason = "cancelled"},
    };
    // Each case gets its own directory, so no file, identity or generation carries over from the
    // one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        const auto out = TestSupport::runAwaitable(follow(c, dir.file("store.sqlite")));
        auto& r = *out.received;
        EXPECT_EQ(out.reason, c.reason);
        // An assertion that stops the test, because the next lines index the first notice.
        ASSERT_FALSE(r.notices.empty());
        EXPECT_EQ(r.notices[0].event, "begin");
        EXPECT_EQ(r.notices[0].source, "console");
        EXPECT_EQ(r.notices[0].row, c.beginRow);
        std::vector<std::pair<int64_t, int64_t>> lost;
        // No case expects -1, so a notice lacking either number fails the comparison.
        for (const auto& n : r.notices)
            if (n.event == "lost") lost.emplace_back(n.row.value_or(-1), n.rows.value_or(-1));
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(r.messages.size(), c.rowCount);
        if (c.firstMessage && !r.messages.empty()) {
            EXPECT_EQ(firstWord(r.messages.front()), *c.firstMessage);
        }
        // Each batch's lastRow is the row of its last message (rows are numbered like seq),
        // except a pass that reached the end, which covers everything up to max(seq).
        for (size_t i = 0; i + 1 < r.batches.size(); ++i)
            EXPECT_EQ("row " + std::to_string(r.batches[i].lastRow), firstWord(r.lastMessageOfBatch[i]));
        // Counts delivered rows, not stored ones: the 20 MB case stores 3 and must report 2.
        EXPECT_EQ(out.sent.rows, static_cast<int64_t>(c.rowCount));
        if (c.extra > 0) {
            // About 10 MiB: ten or so batches just over 1 MiB each, then the rest.
            EXPECT_GE(r.batches.size(), 9u);
            EXPECT_LE(r.batches.size(), 12u);
            // The last batch is left out because it holds just the remainder. By message text
            // alone, 105 rows of about 10,008 bytes come to 1,050,840, just over the 1,048,576
            // checked here, so 1000 rows make about ten batches.
            for (size_t i = 0; i + 1 < r.batches.size(); ++i) EXPECT_GE(r.batches[i].size, 1 << 20);
            EXPECT_EQ(r.batches.back().lastRow, c.rows);
        }
    }
}

// An identity needs an existing file and is equal on repeated calls. storeToken() turns it into
// three parts joined by dots, the inode first; follow() appends the generation as a further part.
TEST(RowFollowerTest, TokenNamesTheFileAndItsGeneration) {
    TestSupport::TempDir dir;
    const auto path = dir.file("s.sqlite");
    auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    const auto first = RowFollower::identity(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(RowFollower::identity(path), first);
    EXPECT_FALSE(RowFollower::identity(dir.file("absent")).has_value());
    const auto token = RowFollower::storeToken(*first);
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    EXPECT_TRUE(token.starts_with(std::to_string(first->inode) + "."));
}

// A connection opened before the store was replaced at its path, closing afterwards, must not
// take the new store's -wal and -shm with it.
TEST(RowFollowerTest, OldConnectionsClosingLeaveTheNewStoresWalAndShm) {
    TestSupport::TempDir dir;
    const auto path = dir.file("P.sqlite");
    auto writer = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    fill(*writer, 1, 100);
    auto follower = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    auto reader = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(follower && reader);
    // Reading through both connections makes them use the old files before those are replaced.
    EXPECT_EQ(follower->reader().maxSeq().value(), 100);
    EXPECT_EQ(reader->reader().count().value(), 100);

    // Replaced as the capture engine resets its store: files removed, a new store opened.
    writer.reset();
    removeStore(path);
    writer = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    fill(*writer, 1, 40);
    // When SQLite closes what it takes for the last connection to a database, it normally deletes
    // the -wal and -shm by name, and those names now belong to the new store. Hence these two must
    // close after the new store is open and filled.
    follower.reset();
    reader.reset();
    // Writes once more after the old connections are gone, so the writer and a later reader must
    // still agree on the same log.
    fill(*writer, 41, 60);

    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(path + "-shm"));
    auto fresh = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(fresh);
    // 40 rows from before the old connections closed and 20 from after; a lost log would leave
    // fewer.
    EXPECT_EQ(fresh->reader().count(), 60);
    EXPECT_EQ(fresh->reader().maxSeq().value(), 60);
}

}  // namespace

}  // namespace row_follower_test
