// ctest-labels: threaded
#include <gtest/gtest.h>

#include <unistd.h>

#include "Support/AwaitSupport.hpp"
#include "capture/ErrorTail.hpp"
#include "Support/TestSupport.hpp"

namespace error_tail_test {

namespace {

using namespace std::chrono_literals;

// Writes `bytes` into the tail's pipe as a child would, then closes it and waits for the end.
std::shared_ptr<ErrorTail> filled(std::string_view bytes) {
    auto tail = ErrorTail::make();
    {
        Stdio end = tail->pipe();
        EXPECT_EQ(end.kind(), Stdio::Kind::descriptor);
        EXPECT_EQ(::write(end.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    TestSupport::runAwaitableVoid(tail->waitForEnd());
    EXPECT_TRUE(tail->ended());
    return tail;
}

TEST(ErrorTailTest, KeepsTheLast4096Bytes) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>('a' + i % 26);
    EXPECT_EQ(filled(bytes)->text(), bytes.substr(5000 - 4096));
}

TEST(ErrorTailTest, RepairsACharacterCutAtTheFront) {
    // "é" is two bytes; of "x", 2048 times "é" and "z" the last 4096 bytes begin with half an "é".
    std::string bytes = "x";
    while (bytes.size() < 4097) bytes += "\xC3\xA9";
    bytes += "z";
    const std::string text = filled(bytes)->text();
    EXPECT_TRUE(text.starts_with("\xEF\xBF\xBD\xC3\xA9")) << text.substr(0, 8);
    EXPECT_EQ(text.size(), 4096u + 2u);  // one lone byte became the three bytes of U+FFFD
}

TEST(ErrorTailTest, LastLines) {
    struct Case {
        std::string text;
        size_t n;
        std::vector<std::string> ignoring;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {" \n \r\n\t\n", 3, {}, std::nullopt},
        {"", 3, {}, std::nullopt},
        {"one\ntwo\nthree\nfour\nfive\n", 3, {}, "three four five"},
        {"one\ntwo\n", 3, {}, "one two"},
        {"one\ntwo\n", 0, {}, ""},
        {"  getpwuid_r did not find a match\nreal problem  \n", 3, {"getpwuid_r did not find a match"}, "real problem"},
        {"getpwuid_r did not find a match\n\n  \n", 3, {"getpwuid_r did not find a match"}, std::nullopt},
        {"Getpwuid_r did not find a match\n", 3, {"getpwuid_r"}, "Getpwuid_r did not find a match"},
        {"a\xE2\x80\xA8"
         "b\xC2\x85"
         "c\rd",
         2,
         {},
         "c d"},
        {"\xC2\xA0 padded \xE3\x80\x80\n", 1, {}, "padded"},
    };
    for (const auto& c : cases) EXPECT_EQ(filled(c.text)->lastLines(c.n, c.ignoring), c.expected) << c.text;
}

TEST(ErrorTailTest, CollectsAChildsStandardErrorUntilItEnds) {
    auto tail = ErrorTail::make();
    auto task = Process::make();
    task->setExecutable("/bin/sh");
    task->setArguments({"-c", "echo first >&2; sleep 0.2; echo second >&2"});
    task->setStandardError(tail->pipe());
    ASSERT_TRUE(task->launch());
    // The pipe was handed over once; this process keeps no copy of the write end.
    EXPECT_EQ(tail->pipe().kind(), Stdio::Kind::nullDevice);
    task->waitUntilExit();
    for (int i = 0; i < 100 && !tail->ended(); ++i) TestSupport::runAwaitableVoid(tail->waitForEnd());
    EXPECT_TRUE(tail->ended());
    EXPECT_EQ(tail->text(), "first\nsecond\n");
}

TEST(ErrorTailTest, WaitForEndGivesUpWhileTheWriterLives) {
    auto tail = ErrorTail::make();
    Stdio open = tail->pipe();
    TestSupport::runAwaitableVoid(tail->waitForEnd());
    EXPECT_FALSE(tail->ended());
    TestSupport::runAwaitableVoid(tail->waitForEnd(), 0ms);  // cancelled: returns without waiting
    EXPECT_FALSE(tail->ended());
    EXPECT_FALSE(tail->waitForEndNow(50ms));
    { Stdio closing = std::move(open); }
    EXPECT_TRUE(tail->waitForEndNow(5000ms));
    EXPECT_TRUE(tail->ended());
}

TEST(ErrorTailTest, OutlivesNothingItDoesNotOwn) {
    // A tail dropped while its child still writes: the child keeps running and ends normally.
    auto task = Process::make();
    task->setExecutable("/bin/sh");
    task->setArguments({"-c", "i=0; while [ $i -lt 2000 ]; do echo line $i >&2; i=$((i+1)); done"});
    {
        auto tail = ErrorTail::make();
        task->setStandardError(tail->pipe());
    }
    ASSERT_TRUE(task->launch());
    task->waitUntilExit();
    EXPECT_EQ(task->terminationReason(), Process::TerminationReason::exit);
    EXPECT_EQ(task->terminationStatus(), 0);
}

}  // namespace

}  // namespace error_tail_test
