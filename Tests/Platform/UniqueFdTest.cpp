// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Platform/UniqueFd.hpp"
#include "Support/TestSupport.hpp"

namespace unique_fd_test {

namespace {

// The reader thread must already be draining the pipe when writeAll starts: a Linux pipe holds 64
// KiB by default, so writing a whole mebibyte from a single thread would block for good.
TEST(UniqueFdTest, WriteAllDeliversMoreThanAPipeHoldsAtOnce) {
    auto pipe = UniqueFd::pipe();
    ASSERT_TRUE(pipe);
    std::string bytes(1 << 20, '\0');
    // Seven is odd, so the pattern runs through all 256 byte values before repeating (i = 37 gives
    // 259, stored as 3). A lost or shifted piece therefore shows up in the comparison unless it is
    // a multiple of 256 bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] { received = readToEnd(pipe->readEnd.get()); });
    const auto written = writeAll(pipe->writeEnd.get(), bytes);
    // Closing the write end gives the reader its end of file; without it readToEnd would keep
    // waiting and the join would hang.
    pipe->writeEnd.reset();
    reader.join();
    EXPECT_TRUE(written.has_value());
    EXPECT_EQ(received, bytes);
}

TEST(UniqueFdTest, ReadToEndRunsOnDeadlineOnceWhenTheDeadlineComesFirst) {
    using namespace std::chrono_literals;
    enum class Source { finishedPipe, quietWriter, readyFile };
    const struct {
        const char* name;
        Source source;
        // Added to the current time just before the read, so a negative value puts the deadline in
        // the past from the start.
        std::chrono::steady_clock::duration deadlineFromNow;
        bool deadlineRuns;
        std::string text;
    } cases[] = {
        {"everything written before the deadline", Source::finishedPipe, 60s, false, "all of it"},
        {"a writer that says nothing until stopped", Source::quietWriter, 30ms, true, ""},
        // Bytes always ready to read do not keep a deadline that has passed from counting.
        {"a file always ready, the deadline past", Source::readyFile, -1s, true, "all of it"},
    };
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("file"), "all of it");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pipe = UniqueFd::pipe();
        ASSERT_TRUE(pipe);
        UniqueFd file(::open(dir.file("file").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        std::atomic<bool> stop{false};
        std::jthread writer;
        if (c.source == Source::finishedPipe) {
            ASSERT_TRUE(writeAll(pipe->writeEnd.get(), "all of it").has_value());
            pipe->writeEnd.reset();
        } else if (c.source == Source::quietWriter) {
            // This writer keeps its end open until the deadline callback sets stop, so end of file
            // can only come as a consequence of the callback.
            writer = std::jthread([&] {
                while (!stop.load()) std::this_thread::sleep_for(1ms);
                pipe->writeEnd.reset();
            });
        }
        int deadlines = 0;
        const int fd = c.source == Source::readyFile ? file.get() : pipe->readEnd.get();
        const std::string text = readToEnd(fd, std::chrono::steady_clock::now() + c.deadlineFromNow, [&] {
            ++deadlines;
            stop = true;
        });
        if (writer.joinable()) writer.join();
        // A count rather than a flag, so that a callback run twice fails as surely as one left
        // out.
        EXPECT_EQ(deadlines, c.deadlineRuns ? 1 : 0);
        EXPECT_EQ(text, c.text);
    }
}

TEST(UniqueFdTest, WriteAllReportsTheErrorOfAGoneReader) {
    auto pipe = UniqueFd::pipe();
    ASSERT_TRUE(pipe);
    pipe->readEnd.reset();
    // By default SIGPIPE would kill the test process; ignored, the same write fails with EPIPE.
    // The earlier handler is put back before any assertion can leave the test.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const auto written = writeAll(pipe->writeEnd.get(), "line\n");
    std::signal(SIGPIPE, previous);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), EPIPE);
    EXPECT_EQ(writeAll(-1, "x").error(), EBADF);
}

TEST(UniqueFdTest, ReadSmallFileReadsOnlyARegularFileWithinItsLimit) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("ten"), "0123456789");
    TestSupport::writeFile(dir.file("empty"), "");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        size_t limit;
        // nullopt means refused, which differs from the empty string of an empty file that was
        // read. The limit is inclusive: ten bytes pass at 10 and are refused at 9.
        std::optional<std::string> content;
    } cases[] = {
        {"a file within the limit", dir.file("ten"), 10, "0123456789"},
        {"a file over the limit", dir.file("ten"), 9, std::nullopt},
        {"an empty file", dir.file("empty"), 0, ""},
        {"a folder", dir.path(), 1 << 20, std::nullopt},
        {"a FIFO, without waiting for a writer", dir.file("fifo"), 1 << 20, std::nullopt},
        {"no such file", dir.file("missing"), 1 << 20, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readSmallFile(c.path, c.limit), c.content) << c.name;

    // A /proc file reads as a regular file of size 0 and still gives its whole text.
    const auto stat = readSmallFile("/proc/self/stat", 1 << 20);
    ASSERT_TRUE(stat.has_value());
    EXPECT_TRUE(stat->starts_with(std::to_string(::getpid()) + " (")) << *stat;
    // With a reported size of 0, the limit of 4 can only be enforced by counting the bytes
    // actually read.
    EXPECT_EQ(readSmallFile("/proc/self/stat", 4), std::nullopt);
}

}  // namespace

}  // namespace unique_fd_test
