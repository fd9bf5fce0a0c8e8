// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Support/AwaitSupport.hpp"
#include "Support/TestSupport.hpp"
#include "instance/InstanceRowStream.hpp"
#include "instance/RowBatch.hpp"

namespace instance_row_stream_test {

namespace {

using namespace std::chrono_literals;
using Stream = InstanceRowStream;
using Position = InstanceRowStream::Position;

// The stream is made with this id, and the notices and batch frames carry the same one.
constexpr uint64_t streamId = 7;

/// One step a case takes on the stream.
struct Step {
    // `begin`, `lost` and `end` turn into notices for handle(), `batch` into a call of deliver().
    // The last two act on the consumer's side: one closes the pipe's read end, the other destroys
    // the event stream.
    enum class Kind { begin, batch, lost, end, closeReader, dropConsumer } kind;
    std::optional<std::string> source{};
    std::optional<std::string> store{};
    // For a batch step this is the last row of the frame, and run() dereferences it without a
    // check, so such a step must set it.
    std::optional<int64_t> row{};
    std::optional<int64_t> rows{};
    std::optional<std::string> reason{};
};

// Without a store the notice carries none, and the position then has an empty token:
// begin(std::nullopt, 3) leads to Position("", 3).
Step begin(std::optional<std::string> store, std::optional<int64_t> row, std::string source = "console") {
    return {Step::Kind::begin, std::move(source), std::move(store), row};
}
Step batch(int64_t lastRow) { return {Step::Kind::batch, {}, {}, lastRow}; }
Step lost(std::optional<int64_t> row, int64_t rows) { return {Step::Kind::lost, {}, {}, row, rows}; }
Step endNotice(std::optional<std::string> reason) { return {Step::Kind::end, {}, {}, {}, {}, std::move(reason)}; }
Step closeReader() { return {Step::Kind::closeReader}; }
Step dropConsumer() { return {Step::Kind::dropConsumer}; }

/// A two-row batch frame up to `lastRow`.
std::string frameUpTo(int64_t lastRow) {
    // The row contents are fixed and only `lastRow` differs between frames. The case table relies
    // on this: it multiplies the size of one frame to get the expected byte counts, so a frame's
    // size must not depend on `lastRow`.
    RowBatch batch;
    for (int i = 0; i < 2; ++i) {
        RowBatch::Columns row;
        row.micros = 1'000'000 + i;
        row.storedLevel = 2;
        row.texts[RowBatch::messageText] = "row";
        batch.encodeRow(row);
    }
    return batch.finishBatch(streamId, lastRow);
}

std::string shown(const Stream::Event& event) {
    // Turns an event into a short text, so a case can list its expected events as strings: "began
    // console resumed", "rows", "lost 7", "ended cleared". The last line takes whatever is left to
    // be an End; std::get would throw for another alternative.
    if (const auto* start = std::get_if<Stream::Start>(&event))
        return "began " + start->descriptor->id + (start->resumed ? " resumed" : "");
    if (std::holds_alternative<Stream::Rows>(event)) return "rows";
    if (const auto* lost = std::get_if<Stream::Lost>(&event)) return "lost " + std::to_string(lost->rows);
    return "ended " + std::string(name(std::get<Stream::End>(event)));
}

std::string readAll(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        // On a blocking pipe, read gives 0 only after the write end is closed and the pipe is
        // empty. Calling this while the writer still holds its end open would therefore wait. An
        // error ends the loop just like the end of the pipe, and the bytes read so far are
        // returned.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

struct Outcome {
    std::vector<std::string> events;
    // Empty when no begin was accepted, as with an unknown source.
    std::optional<Position> position;
    Stream::Counts received;
    std::vector<bool> written;  ///< each batch step's delivery
    std::string pipeBytes;      ///< what the consumer read after the end
};

// Plays the steps against a new stream and then collects the events left in it. Both parameters
// are taken by value because a coroutine can outlive the arguments of its call; references could
// dangle after the first suspension.
asio::awaitable<Outcome> run(std::optional<Position> resuming, std::vector<Step> steps) {
    Outcome out;
    auto stream = Stream::make(streamId, std::move(resuming));
    // Held in an optional so that a dropConsumer step can destroy it in the middle of a run.
    std::optional<AsyncStream<Stream::Event>> events(stream->events());
    UniqueFd reader;
    // Takes events as they are ready, keeping the pipe's read end.
    auto take = [&](Stream::Event event) {
        // The text is made first, while the event is whole; the next line moves the descriptor out
        // of it. Were the descriptor left in the event, it would go away with the event and the
        // writer would lose its reader.
        out.events.push_back(shown(event));
        if (auto* rows = std::get_if<Stream::Rows>(&event)) reader = std::move(rows->fd);
    };
    for (const auto& step : steps) {
        switch (step.kind) {
        case Step::Kind::begin:
        case Step::Kind::lost:
        case Step::Kind::end: {
            InstanceStreamNotice notice;
            notice.id = streamId;
            // Any kind that is neither begin nor lost becomes "end" here, which holds because the
            // case labels above let just three kinds in.
            notice.event = step.kind == Step::Kind::begin ? "begin" : step.kind == Step::Kind::lost ? "lost" : "end";
            notice.source = step.source;
            notice.store = step.store;
            notice.row = step.row;
            notice.rows = step.rows;
            notice.reason = step.reason;
            stream->handle(notice);
            break;
        }
        case Step::Kind::batch: {
            auto frame = frameUpTo(*step.row);
            // Parsed in a statement of its own, before the frame is moved into deliver(). The 5
            // skips the frame's length and kind bytes.
            const auto header = RowBatch::header(std::string_view(frame).substr(5)).value();
            // Awaited on the spot, so batches go in one after another. Nobody reads the pipe
            // during the steps, which works only because these two-row frames are small enough to
            // fit in it unread.
            out.written.push_back(co_await stream->deliver(std::move(frame), header));
            break;
        }
        case Step::Kind::closeReader:
            // The descriptor arrives with the Rows event, behind the Start event, so events are
            // taken until it is there. This step needs a batch delivered before it and must not
            // follow dropConsumer, since `events` would be empty then.
            while (!reader.valid()) {
                auto event = co_await events->next();
                if (!event) break;
                take(std::move(*event));
            }
            reader.reset();
            break;
        case Step::Kind::dropConsumer: events.reset(); break;
        }
    }
    // Read before the remaining events are taken, so both values show what the steps did and not
    // what the consumer did afterwards.
    out.position = stream->position();
    out.received = stream->received();
    // After dropConsumer there is nothing left to take, and `out.events` stays empty.
    if (events) {
        // The reader drains the pipe to its end before the stream's end arrives.
        auto timer = asio::steady_timer(co_await asio::this_coro::executor, 5s);
        // The loop stops when next() gives nothing, which takes an ended stream. A new case that
        // keeps its consumer must therefore end the stream, by a notice or by a failure, or the
        // run will hang here.
        while (auto event = co_await events->next()) {
            // Noted before take() moves the event away. The pipe is read at the End event and not
            // at Rows, because readAll comes back only when the write end is closed.
            const bool ended = std::holds_alternative<Stream::End>(*event);
            if (ended && reader.valid()) out.pipeBytes = readAll(reader.get());
            take(std::move(*event));
        }
    }
    co_return out;
}

TEST(InstanceRowStreamTest, NoticesAndBatchesBecomeEvents) {
    const auto frame = frameUpTo(0);
    // The size on the wire of one two-row frame, whatever its last row is.
    const auto wire = static_cast<int64_t>(frame.size());
    const struct {
        const char* what;
        // A stream counts as resumed only when both token and row agree with the begin notice.
        // From Position("tok", 500), a begin of "tok" at 0 starts over, and so does "new" at 500.
        std::optional<Position> resuming;
        std::vector<Step> steps;
        std::vector<std::string> events;
        // The row moves up and not down: after a batch up to 10, a loss at row 3 leaves 10, while
        // a loss at 1000 after a begin at 0 gives 1000. Whatever comes after the end leaves it
        // alone.
        std::optional<Position> position;
        // In order: rows, unpacked bytes, wire bytes. The middle one is a filler 0, as it is not
        // compared. Two frames of two rows give {4, 0, 2 * wire}; a batch that was not written
        // adds nothing.
        Stream::Counts received;
        // One entry for each batch step, dropped ones included, so a batch before the begin shows
        // up as a single false.
        std::vector<bool> written;
        // Whole frames the consumer finds in the pipe at the end; 0 where the reader was closed
        // early, even though one batch had been written.
        size_t pipeFrames;
    } cases[] = {
        {"resumed on the same store and row",
         Position("tok", 500),
         {begin("tok", 500), endNotice("cleared")},
         {"began console resumed", "ended cleared"},
         Position("tok", 500),
         {},
         {},
         0},
        {"another token starts over",
         Position("tok", 500),
         {begin("new", 500), endNotice("cleared")},
         {"began console", "ended cleared"},
         Position("new", 500),
         {},
         {},
         0},
        {"another row starts over",
         Position("tok", 500),
         {begin("tok", 0), endNotice("cleared")},
         {"began console", "ended cleared"},
         Position("tok", 0),
         {},
         {},
         0},
        {"begin without store",
         std::nullopt,
         {begin(std::nullopt, 3, "dlt"), endNotice("deleted")},
         {"began dlt", "ended deleted"},
         Position("", 3),
         {},
         {},
         0},
        {"two begins: the first counts",
         std::nullopt,
         {begin("a", 1), begin("b", 2, "logcat"), endNotice("cleared")},
         {"began console", "ended cleared"},
         Position("a", 1),
         {},
         {},
         0},
        {"a source this build does not know",
         std::nullopt,
         {begin("a", 1, "os_signpost"), batch(5)},
         {"ended failed"},
         std::nullopt,
         {},
         {false},
         0},
        {"batch before begin is dropped",
         std::nullopt,
         {batch(5), begin("a", 0), endNotice("cleared")},
         {"began console", "ended cleared"},
         Position("a", 0),
         {},
         {false},
         0},
        {"rows once, for the first batch",
         std::nullopt,
         {begin("a", 0), batch(2), batch(4), endNotice("cleared")},
         {"began console", "rows", "ended cleared"},
         Position("a", 4),
         {4, 0, 2 * wire},
         {true, true},
         2},
        {"lost below the row leaves the row",
         std::nullopt,
         {begin("a", 0), batch(10), lost(3, 7), endNotice("cleared")},
         {"began console", "rows", "lost 7", "ended cleared"},
         Position("a", 10),
         {2, 0, wire},
         {true},
         1},
        {"lost above the row raises it",
         std::nullopt,
         {begin("a", 0), lost(1000, 1000), lost(std::nullopt, 0), endNotice("cleared")},
         {"began console", "lost 1000", "lost 0", "ended cleared"},
         Position("a", 1000),
         {},
         {},
         0},
        {"unknown reason is deleted",
         std::nullopt,
         {begin("a", 0), endNotice("exploded")},
         {"began console", "ended deleted"},
         Position("a", 0),
         {},
         {},
         0},
        {"no reason is deleted",
         std::nullopt,
         {begin("a", 0), endNotice(std::nullopt)},
         {"began console", "ended deleted"},
         Position("a", 0),
         {},
         {},
         0},
        {"reader closed: the next batch fails the stream",
         std::nullopt,
         {begin("a", 0), batch(2), closeReader(), batch(4), endNotice("cleared")},
         {"began console", "rows", "ended failed"},
         Position("a", 2),
         {2, 0, wire},
         {true, false},
         0},
        {"consumer gone: failed, later ends and batches change nothing",
         std::nullopt,
         {begin("a", 0), dropConsumer(), batch(2), endNotice("cleared")},
         {},
         Position("a", 0),
         {},
         {false},
         0},
        {"nothing happens after the end",
         std::nullopt,
         {begin("a", 0), endNotice("replaced"), lost(50, 1), batch(9), begin("b", 3)},
         {"began console", "ended replaced"},
         Position("a", 0),
         {},
         {false},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = TestSupport::runAwaitable(run(c.resuming, c.steps));
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(out.position, c.position);
        // Unpacked bytes are whatever the codec counted; the others are exact.
        EXPECT_EQ(out.received.rows, c.received.rows);
        EXPECT_EQ(out.received.wireBytes, c.received.wireBytes);
        EXPECT_EQ(out.written, c.written);
        // Compares lengths and not contents; a frame written in part would show up as a size that
        // is no multiple of the frame.
        EXPECT_EQ(out.pipeBytes.size(), c.pipeFrames * frame.size());
    }
}

// True once the writer has put into the pipe of `readEnd` all it takes: no more room for a write.
bool pipeFull(int readEnd) {
    // Full means fewer than PIPE_BUF bytes free, not that the last byte is used: with a capacity
    // of 65536 and a PIPE_BUF of 4096 it takes more than 61440 unread bytes. If either call fails
    // the answer is false, so a polling caller just asks again.
    int unread = 0;
    const int capacity = ::fcntl(readEnd, F_GETPIPE_SZ);
    return capacity > 0 && ::ioctl(readEnd, FIONREAD, &unread) == 0 && unread > capacity - PIPE_BUF;
}

TEST(InstanceRowStreamTest, AFullPipeWaitsForTheReaderAndAnEndStopsTheWait) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        auto stream = Stream::make(streamId, std::nullopt);
        auto events = stream->events();
        InstanceStreamNotice notice;
        notice.id = streamId;
        notice.event = "begin";
        notice.source = "console";
        stream->handle(notice);
        // A frame larger than a pipe holds: written while a slow reader takes it.
        RowBatch batch;
        // Text that does not compress, so the frame stays larger than the pipe.
        std::string text(200'000, 'x');
        // A fixed seed gives the same text on each run. The first step makes x 1103527590; its
        // upper 16 bits are 16838, and 16838 % 26 is 16, so the text starts with 'q'. The
        // multiplication is meant to wrap at 32 bits, which unsigned arithmetic allows.
        uint32_t x = 1;
        for (auto& ch : text) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>('a' + (x >> 16) % 26);
        }
        RowBatch::Columns row;
        row.texts[RowBatch::messageText] = text;
        batch.encodeRow(row);
        auto frame = batch.finishBatch(streamId, 1);
        const auto header = RowBatch::header(std::string_view(frame).substr(5)).value();
        // A copy for the comparison at the end, because the frame itself is moved into deliver().
        const auto expected = frame;
        std::string got;
        std::jthread reader;
        bool done = false;
        // Spawned and not awaited: the frame does not fit in the pipe, so the delivery cannot
        // finish until the code below has started a reader.
        asio::co_spawn(co_await asio::this_coro::executor, stream->deliver(std::move(frame), header),
                       [&](std::exception_ptr, bool written) {
                           EXPECT_TRUE(written);
                           done = true;
                       });
        auto first = co_await events.next();
        EXPECT_TRUE(first && std::holds_alternative<Stream::Start>(*first));
        auto rows = co_await events.next();
        EXPECT_TRUE(rows && std::holds_alternative<Stream::Rows>(*rows));
        // The ASSERT macros of gtest use a plain return, which a coroutine does not allow, so the
        // test leaves by hand before std::get would throw.
        if (!rows || !std::holds_alternative<Stream::Rows>(*rows)) co_return;
        // Kept to the end of the test. The second delivery needs the read end open as well, or it
        // would fail at once and not wait.
        UniqueFd fd = std::move(std::get<Stream::Rows>(*rows).fd);
        // The blocking reads get a thread of their own, so that the executor stays free to run the
        // writer.
        reader = std::jthread([&] {
            // The reader comes only once the writer has filled the pipe and waits for room.
            EXPECT_TRUE(TestSupport::eventually([&] { return pipeFull(fd.get()); }));
            char buffer[4096];
            // Stops at the expected size, not at the end of the pipe: the stream is still open,
            // and one more read would block.
            while (got.size() < expected.size()) {
                const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                got.append(buffer, static_cast<size_t>(n));
            }
        });
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Waits up to 1000 times 10 ms, about 10 seconds. Each wait suspends this coroutine and
        // lets the delivery go on.
        for (int i = 0; i < 1000 && !done; ++i) {
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        // The thread appends to `got`, so it may be compared only after the join.
        reader.join();
        EXPECT_TRUE(done);
        // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 200'000
        // characters.
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(stream->received().wireBytes, static_cast<int64_t>(expected.size()));

        // Nobody reads now: a second big frame waits for room until the stream ends.
        auto again = batch.finishBatch(streamId, 2);
        // `secondWritten` starts as true, so the check further down passes only if the handler
        // really stored false.
        bool secondDone = false, secondWritten = true;
        asio::co_spawn(co_await asio::this_coro::executor, stream->deliver(std::move(again), header),
                       [&](std::exception_ptr, bool written) {
                           secondWritten = written;
                           secondDone = true;
                       });
        // The reader took exactly one frame, so the pipe starts empty here and has to fill up
        // again. An early finish of the delivery also stops the wait.
        for (int i = 0; i < 1000 && !secondDone && !pipeFull(fd.get()); ++i) {
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        EXPECT_TRUE(pipeFull(fd.get()));
        // Together with the full pipe this shows that the delivery is waiting for room, and has
        // neither finished nor failed. Without that, the end below would have no wait to stop.
        EXPECT_FALSE(secondDone);
        stream->end(Stream::End::cleared);
        for (int i = 0; i < 500 && !secondDone; ++i) {
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        EXPECT_TRUE(secondDone);
        EXPECT_FALSE(secondWritten);
        // The End comes right after the first Rows event: the second batch brought no Rows event
        // of its own.
        auto last = co_await events.next();
        EXPECT_TRUE(last && std::holds_alternative<Stream::End>(*last));
    }());
}

}  // namespace

}  // namespace instance_row_stream_test
