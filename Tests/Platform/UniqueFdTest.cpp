// ctest-labels: threaded
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "Platform/UniqueFd.hpp"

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

}  // namespace

}  // namespace unique_fd_test
