// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "capture/SourceDrain.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace source_drain_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::eventually;
using TestSupport::Pipe;
using TestSupport::readUntilEnd;
using TestSupport::writeBytes;

std::string numberedLines(int first, int count, size_t width) {
    std::string out;
    for (int i = first; i < first + count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(width - 1, 'x');
        out += line + "\n";
    }
    return out;
}

/// Every received line must be one of the sent lines, whole and in order.
void expectWholeLinesInOrder(const std::string& received, int total, size_t width, int64_t& receivedLines) {
    receivedLines = 0;
    int last = -1;
    size_t pos = 0;
    while (pos < received.size()) {
        const size_t lf = received.find('\n', pos);
        ASSERT_NE(lf, std::string::npos) << "a line was cut";
        const std::string line = received.substr(pos, lf - pos);
        ASSERT_EQ(line.size(), width - 1) << line;
        const int number = std::stoi(line.substr(5));
        ASSERT_GT(number, last);
        ASSERT_LT(number, total);
        last = number;
        ++receivedLines;
        pos = lf + 1;
    }
}

TEST(SourceDrainTest, ForwardsEverythingAndEndsWithTheSource) {
    auto drain = std::make_shared<SourceDrain>(SourceDrain::defaultLimit);
    Pipe source;
    const int out = drain->start(source.read);
    ASSERT_NE(out, source.read);
    const std::string sent = numberedLines(0, 20000, 80) + "unterminated tail";
    std::thread writer([&] {
        writeBytes(source.write, sent);
        ::close(source.write);
    });
    EXPECT_EQ(readUntilEnd(out), sent);  // the tail waiting at the end is written before the close
    writer.join();
    EXPECT_EQ(drain->stats().droppedLines, 0);
    EXPECT_FALSE(drain->stats().lastDrop.has_value());
}

TEST(SourceDrainTest, StalledReaderDropsWholeLinesAndResumesAtHalfTheLimit) {
    SystemLog::Recorder log;
    constexpr int64_t limit = 200'000;
    constexpr size_t width = 100;
    constexpr int total = 30'000;  // 3 MB against a 200 kB limit
    auto drain = std::make_shared<SourceDrain>(limit);
    Pipe source;
    const int out = drain->start(source.read);
    std::thread writer([&] {
        writeBytes(source.write, numberedLines(0, total, width));
        ::close(source.write);
    });
    // Not reading: the writer must still get everything out (the child never blocks).
    writer.join();
    // The drop has begun and the backlog sits at the limit.
    EXPECT_TRUE(eventually([&] { return drain->stats().droppedLines > 0; }));
    const auto during = drain->stats();
    EXPECT_GT(during.droppedLines, 0);
    EXPECT_GE(during.peakBytes, limit);
    EXPECT_LT(during.peakBytes, limit + 65'536 + static_cast<int64_t>(width));
    EXPECT_TRUE(during.lastDrop.has_value());

    int64_t receivedLines = 0;
    const std::string received = readUntilEnd(out);
    expectWholeLinesInOrder(received, total, width, receivedLines);
    EXPECT_EQ(receivedLines + drain->stats().droppedLines, total);
    EXPECT_EQ(log.matching("bytes wait for the store; dropping lines until it has caught up").size(), 1u);
    EXPECT_EQ(log.matching("capture: 200000 bytes wait").size(), 1u);
}

TEST(SourceDrainTest, DropEndsOnceTheReaderCatchesUp) {
    SystemLog::Recorder log;
    constexpr int64_t limit = 100'000;
    constexpr size_t width = 50;
    auto drain = std::make_shared<SourceDrain>(limit);
    Pipe source;
    const int out = drain->start(source.read);
    // Fill past the limit while nobody reads, so a drop begins.
    writeBytes(source.write, numberedLines(0, 6000, width));
    ASSERT_TRUE(eventually([&] { return drain->stats().droppedLines > 0; }));
    // The reader drains the backlog; the next lines after that resume the flow.
    std::string received;
    std::thread reader([&] { received = readUntilEnd(out); });
    ASSERT_TRUE(eventually([&] { return drain->stats().waitingBytes == 0; }));
    writeBytes(source.write, numberedLines(6000, 1000, width));
    ::close(source.write);
    reader.join();
    ASSERT_EQ(log.matching("capturing again").size(), 1u);
    int64_t lines = 0;
    expectWholeLinesInOrder(received, 7000, width, lines);
    EXPECT_EQ(lines + drain->stats().droppedLines, 7000);
    EXPECT_NE(received.find("line 6999 "), std::string::npos);  // flowing again at the end
}

TEST(SourceDrainTest, ALineLongerThanTheLimitIsKeptWhole) {
    auto drain = std::make_shared<SourceDrain>(1000);
    Pipe source;
    const int out = drain->start(source.read);
    const std::string longLine = std::string(50'000, 'L') + "\n";
    std::thread writer([&] {
        writeBytes(source.write, longLine);
        ::close(source.write);
    });
    writer.join();
    // Nobody reads until the drain has passed the whole line on (the pipe holds it).
    eventually([&] {
        int waiting = 0;
        return ::ioctl(out, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(longLine.size());
    });
    EXPECT_EQ(readUntilEnd(out), longLine);
    EXPECT_EQ(drain->stats().droppedLines, 0);
}

TEST(SourceDrainTest, DiscardReadsTheSourceToItsEndAndForwardsNothingMore) {
    auto drain = std::make_shared<SourceDrain>(SourceDrain::defaultLimit);
    Pipe source;
    const int out = drain->start(source.read);
    drain->discard();
    std::thread writer([&] {
        writeBytes(source.write, numberedLines(0, 50'000, 80));  // 4 MB: would block without a reader
        ::close(source.write);
    });
    writer.join();
    EXPECT_EQ(readUntilEnd(out), "");
}

TEST(SourceDrainTest, ReaderGoingAwayStopsTheDrainAndClosesTheSource) {
    auto drain = std::make_shared<SourceDrain>(SourceDrain::defaultLimit);
    Pipe source;
    const int out = drain->start(source.read);
    ::close(out);
    // The drain notices on its next pass (which may come before any byte) and closes the source:
    // our writes, which give it something to pass on meanwhile, then fail.
    EXPECT_TRUE(eventually([&] { return ::write(source.write, "more\n", 5) < 0 && errno == EPIPE; }));
    ::close(source.write);
}

TEST(SourceDrainTest, NegativeSourceAndLimitBelowOne) {
    auto drain = std::make_shared<SourceDrain>(0);
    EXPECT_EQ(drain->limit(), 1);
    EXPECT_EQ(drain->start(-1), -1);
    EXPECT_EQ(drain->stats(), SourceDrain::Stats{});
}

}  // namespace

}  // namespace source_drain_test
