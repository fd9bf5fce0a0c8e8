// ctest-labels: threaded
#include <gtest/gtest.h>

#include <thread>

#include "Platform/ThreadName.hpp"

namespace thread_name_test {

namespace {

TEST(ThreadNameTest, KeepsTheStartWithinFifteenBytes) {
    EXPECT_EQ(ThreadName::truncated("lumivane.log-reader"), "lumivane.log-re");
    EXPECT_EQ(ThreadName::truncated("short"), "short");
    // A two-byte character straddling byte 15 is left out whole.
    EXPECT_EQ(ThreadName::truncated("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");

    std::string seen;
    std::jthread worker([&] {
        ThreadName::set("lumivane.source-drain");
        seen = ThreadName::current();
    });
    worker.join();
    EXPECT_EQ(seen, "lumivane.source");
}

}  // namespace

}  // namespace thread_name_test
