// ctest-labels: threaded
#include <gtest/gtest.h>

#include "Support/AwaitSupport.hpp"
#include "capture/StreamDrops.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace stream_drops_test {

namespace {

using namespace std::chrono_literals;
using StreamDrops::Report;

// Puts the message into the JSON text without escaping, so it must hold no quote or backslash. The
// closing quote follows the message directly, which is why most messages here end in a space: the
// total needs something after it that ends the number.
std::string dropLine(const std::string& message) {
    return R"({"processImagePath":"/usr/libexec/diagnosticd","eventMessage":")" + message + "\"}\n";
}

TEST(StreamDropsTest, ParsesTheFirstDropMessageOfThePid) {
    struct Case {
        std::string output;
        int32_t pid;
        std::optional<Report> expected;
    };
    // Runs of spaces are skipped and one sign is accepted, so "+5 of -9" reads as 5 and -9. The
    // total has to end at a space or at the end of the output. A number too large for 64 bits
    // gives no report instead of a clamped one.
    const std::vector<Case> cases{
        {dropLine("Stream client PID: 812 - Dropped 42 of 100 "), 812, Report{42, 100}},
        {"Stream client PID: 812 - Dropped 0 of 7 messages", 812, Report{0, 7}},
        {"Stream client PID: 812 - Dropped    5   of   9", 812, Report{5, 9}},
        {"Stream client PID: 812 - Dropped +5 of -9 x", 812, Report{5, -9}},
        {dropLine("Stream client PID: 812 - Dropped 1 of 2 ") + dropLine("Stream client PID: 812 - Dropped 3 of 4 "),
         812, Report{1, 2}},
        // The marker includes the text after the pid, so neither pid matches the other.
        {dropLine("Stream client PID: 81 - Dropped 1 of 2 "), 812, std::nullopt},
        {dropLine("Stream client PID: 812 - Dropped 1 of 2 "), 81, std::nullopt},
        // The total runs into the JSON string's closing quote.
        {dropLine("Stream client PID: 812 - Dropped 42 of 100"), 812, std::nullopt},
        {"Stream client PID: 812 - Dropped 42 out 100 ", 812, std::nullopt},
        {"Stream client PID: 812 - Dropped 42 of", 812, std::nullopt},
        {"Stream client PID: 812 - Dropped x of 100 ", 812, std::nullopt},
        {"Stream client PID: 812 - Dropped +-4 of 100 ", 812, std::nullopt},
        {"Stream client PID: 812 - Dropped 99999999999999999999 of 100 ", 812, std::nullopt},
        {"stream client pid: 812 - dropped 1 of 2 ", 812, std::nullopt},
        {"", 812, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(StreamDrops::parse(c.output, c.pid), c.expected) << c.output;
}

// Runs the real query against a fake log tool, which replays the file "out" as its output and
// leaves the arguments it was given in the file "args".
class StreamDropsToolTest : public ::testing::Test {
protected:
    // With an empty output file, a test that writes nothing of its own sees a tool that ran and
    // found nothing.
    void SetUp() override { TestSupport::writeFile(output.file("out"), ""); }
    // Reads one argument per line. Text after the last line feed is left out, so each argument has
    // to end with one.
    std::vector<std::string> recordedArguments() const {
        std::vector<std::string> lines;
        std::string text = TestSupport::readFile(record.file("args"));
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // The directories are declared before the environment overrides because those call file() on
    // them while being constructed. Members are destroyed in reverse, so the overrides also end
    // first.
    TestSupport::TempDir record, output;
    TestSupport::ScopedEnv overrides{"LUMIVANE_TOOL_OVERRIDES", std::string(LUMIVANE_FAKES_DIR)};
    TestSupport::ScopedEnv args{"LUMIVANE_FAKE_ARGS", record.file("args")};
    TestSupport::ScopedEnv replay{"LUMIVANE_FAKE_OUTPUT", output.file("out")};
};

TEST_F(StreamDropsToolTest, AsksTheLogToolForTheWindowAndLogsWhatItFinds) {
    TestSupport::writeFile(output.file("out"),
                           dropLine("other") + dropLine("Stream client PID: 812 - Dropped 42 of 100 "));
    SystemLog::Recorder recorder;
    // The window opens 5 seconds before the given time, in whole seconds: 1700000000.9 becomes
    // @1699999995, cut and not rounded up.
    EXPECT_EQ(StreamDrops::query(812, 1'700'000'000.9), (Report{42, 100}));
    EXPECT_EQ(
        recordedArguments(),
        (std::vector<std::string>{"show", "--start", "@1699999995", "--style", "ndjson", "--predicate",
                                  "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: 812 - "
                                  "Dropped \""}));
    const auto lines = recorder.matching("dropped");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, SystemLog::Level::error);
    EXPECT_EQ(lines[0].category, "lifecycle");
    EXPECT_EQ(lines[0].message,
              "capture: the system dropped 42 of 100 messages for log stream pid 812, which could not keep up");
}

TEST_F(StreamDropsToolTest, NothingFoundIsNoneAndNotLogged) {
    SystemLog::Recorder recorder;
    EXPECT_EQ(StreamDrops::query(812, 1'700'000'000), std::nullopt);
    EXPECT_TRUE(recorder.matching("dropped").empty());
    // Index 2 is the value after "show" and "--start".
    EXPECT_EQ(recordedArguments()[2], "@1699999995");
}

TEST_F(StreamDropsToolTest, AMissingLogToolGivesNone) {
    TestSupport::TempDir empty;
    // Points the tool lookup at an empty directory for this test only, so there is no log tool to
    // run and the query has to answer with none.
    TestSupport::ScopedEnv none("LUMIVANE_TOOL_OVERRIDES", empty.path());
    EXPECT_EQ(StreamDrops::query(812, 1'700'000'000), std::nullopt);
}

TEST_F(StreamDropsToolTest, ACancelledCallerStillGetsTheAnswer) {
    TestSupport::writeFile(output.file("out"), dropLine("Stream client PID: 77 - Dropped 3 of 9 "));
    // The caller gets 0ms, yet the tool's own figures must come back. An answer of none would read
    // as if the system had dropped nothing.
    EXPECT_EQ(TestSupport::runAwaitable(StreamDrops::report(77, 1'700'000'000), 0ms), (Report{3, 9}));
}

}  // namespace

}  // namespace stream_drops_test
