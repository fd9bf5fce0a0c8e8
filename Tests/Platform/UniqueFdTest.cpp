// ctest-labels: threaded
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Platform/UniqueFd.hpp"
#include "Support/TestSupport.hpp"

namespace unique_fd_test {

namespace {

TEST(UniqueFdTest, WriteAllDeliversMoreThanAPipeHoldsAtOnce) {
    auto pipe = UniqueFd::pipe();
    ASSERT_TRUE(pipe);
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] { received = readToEnd(pipe->readEnd.get()); });
    const auto written = writeAll(pipe->writeEnd.get(), bytes);
    pipe->writeEnd.reset();
    reader.join();
    EXPECT_TRUE(written.has_value());
    EXPECT_EQ(received, bytes);
}

TEST(UniqueFdTest, WriteAllReportsTheErrorOfAGoneReader) {
    auto pipe = UniqueFd::pipe();
    ASSERT_TRUE(pipe);
    pipe->readEnd.reset();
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
    EXPECT_EQ(readSmallFile("/proc/self/stat", 4), std::nullopt);
}

}  // namespace

}  // namespace unique_fd_test
