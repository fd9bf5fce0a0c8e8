// ctest-labels: threaded
// A live source read into a store: a capture child through its drain, a connected socket
// through a duplicate the owner does not share, each reader's end posted to the owner's
// executor with how it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <asio.hpp>

#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/LiveRead.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "store/EventStore.hpp"
#include "transports/SocketTransport.hpp"

namespace live_read_test {

namespace {

using namespace std::chrono_literals;

/// The log tool's NDJSON line for `message`.
std::string ndjson(const std::string& message) {
    return R"({"timestamp":"2026-01-02 03:04:05.000000+0000","messageType":"Default","eventType":"logEvent","eventMessage":")" + message +
           "\"}\n";
}

RowDecoderFactory consoleDecoders() {
    return [] { return std::make_unique<ConsoleDecoder>(); };
}

/// A new io_context that stays reachable, and so alive, for the whole process.
asio::io_context& keptContext() {
    static auto* kept = new std::vector<std::unique_ptr<asio::io_context>>;
    return *kept->emplace_back(std::make_unique<asio::io_context>());
}

class LiveReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        CaptureChildren::keepList(ledger.path());
        path = dir.file("live.sqlite");
        owner = EventStore::open(path, /*create=*/true, SourceDescriptor::console());
        ASSERT_TRUE(owner);
    }

    /// Runs the owner's executor on this thread until `done` or 20 s.
    template <class Predicate>
    bool runUntil(Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
        return done();
    }

    int64_t rowCount() { return owner->scalar("SELECT count(*) FROM events"); }

    TestSupport::TempDir dir, ledger;
    std::string path;
    std::shared_ptr<EventStore> owner;
    // Never destroyed: the detached reader thread may still be returning from posting its end
    // into it when the case ends.
    asio::io_context& io = keptContext();
    // Held for the whole case: an io_context whose work runs out stops until restarted.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

TEST_F(LiveReadTest, AChildsOutputIsStoredAndItsEndComesBackOnTheOwnersExecutor) {
    CaptureSession session(path, SourceDescriptor::console());
    auto child = Process::make();
    child->setExecutable("/bin/sh");
    child->setArguments({"-c", "printf '%s' \"$0\"; echo 'no device' >&2; exit 3",
                         ndjson("first") + ndjson("second") + ndjson("third")});
    std::optional<LiveRead::Child> endedChild;
    std::optional<CaptureSession::End> endedHow;
    std::thread::id endedOn;
    auto started = LiveRead::startChild(child, "log stream", 1 << 20, session, consoleDecoders(), io.get_executor(),
                                        [&](const LiveRead::Child& read, const CaptureSession::End& end) {
                                            endedChild = read;
                                            endedHow = end;
                                            endedOn = std::this_thread::get_id();
                                        });
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(started->process, child);
    ASSERT_TRUE(runUntil([&] { return endedHow.has_value(); }));
    EXPECT_EQ(endedOn, std::this_thread::get_id());
    EXPECT_EQ(endedChild->process, child);
    EXPECT_EQ(endedChild->drain, started->drain);
    EXPECT_EQ(*endedHow, CaptureSession::End{});
    EXPECT_EQ(rowCount(), 3);
    EXPECT_EQ(started->drain->stats().droppedLines, 0);
    // Its standard error went to the tail the owner explains the end with.
    ASSERT_TRUE(started->errors->waitForEndNow(10'000ms));
    EXPECT_EQ(started->errors->text(), "no device\n");
}

TEST_F(LiveReadTest, AChildThatCannotBeLaunchedReadsNothing) {
    CaptureSession session(path, SourceDescriptor::console());
    auto child = Process::make();
    child->setExecutable(dir.file("missing-tool"));
    bool ended = false;
    auto started = LiveRead::startChild(child, "log stream", 1 << 20, session, consoleDecoders(), io.get_executor(),
                                        [&](const LiveRead::Child&, const CaptureSession::End&) { ended = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Process::LaunchError::Kind::notFound);
    EXPECT_TRUE(CaptureChildren::all().empty());
    io.poll();
    EXPECT_FALSE(ended);
}

TEST_F(LiveReadTest, ASocketIsReadThroughADuplicateAndTheReaderSaysWhyItEnded) {
    // A peer that sends one record, then holds the connection until the client ends it.
    TestSupport::LoopbackServer peer([](int fd) {
        SocketTransport::sendAll(fd, ndjson("over the wire"));
        TestSupport::Wire::readAll(fd, 20'000);
    });
    const struct Case {
        const char* name;
        bool failing;  // reads of the source fail (a directory) instead of a socket shut down
        std::optional<std::string> readFailure;
    } cases[] = {{"shut down by its owner", false, std::nullopt}, {"read error", true, "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner->clear();
        CaptureSession session(path, SourceDescriptor::console());
        int fd;
        if (c.failing) {
            fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } else {
            auto connected = SocketTransport::connect("127.0.0.1", peer.port(), 5.0);
            ASSERT_TRUE(connected) << connected.error().message();
            fd = *connected;
        }
        ASSERT_GE(fd, 0);
        std::optional<CaptureSession::End> endedHow;
        ASSERT_TRUE(LiveRead::startSocket(fd, session, consoleDecoders(), io.get_executor(),
                                          [&](const CaptureSession::End& end) { endedHow = end; }));
        if (!c.failing) {
            ASSERT_TRUE(runUntil([&] { return rowCount() == 1; }));
            EXPECT_FALSE(endedHow);
            // The owner's own descriptor ends the reader, which reads another one.
            ::shutdown(fd, SHUT_RDWR);
        }
        ASSERT_TRUE(runUntil([&] { return endedHow.has_value(); }));
        EXPECT_EQ(endedHow->readFailure, c.readFailure);
        EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the owner's descriptor is still open";
        ::close(fd);
    }
}

TEST_F(LiveReadTest, ASocketThatCannotBeDuplicatedIsClosedAndNotRead) {
    CaptureSession session(path, SourceDescriptor::console());
    const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(closed);
    bool ended = false;
    EXPECT_FALSE(LiveRead::startSocket(closed, session, consoleDecoders(), io.get_executor(),
                                       [&](const CaptureSession::End&) { ended = true; }));
    io.poll();
    EXPECT_FALSE(ended);
}

TEST_F(LiveReadTest, ASentenceCarriesTheReadFailureWhenThereIsOne) {
    EXPECT_EQ(LiveRead::withReadFailure("DLT daemon disconnected", {}), "DLT daemon disconnected");
    EXPECT_EQ(LiveRead::withReadFailure("DLT daemon disconnected", {"Connection reset by peer"}),
              "DLT daemon disconnected; reading the source failed: Connection reset by peer");
}

}  // namespace

}  // namespace live_read_test
