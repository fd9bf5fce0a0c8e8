/*
 * Checks that an echo installed with LogEcho::set receives just the lines logged until it is
 * cleared, while a recorder alive throughout gets all three.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/LogEcho.hpp"
#include "Platform/SystemLog.hpp"

namespace log_echo_test {

TEST(LogEchoTest, AnEchoSeesEveryLineWhileItIsSetAndTheRecordersStillDo) {
    const SystemLog::Logger logger("io.sarnwick.Lumivane.test", "echo");
    SystemLog::Recorder recorder;
    std::vector<SystemLog::Entry> echoed;
    logger.info("before");
    LogEcho::set([&echoed](const SystemLog::Entry& entry) { echoed.push_back(entry); });
    EXPECT_TRUE(LogEcho::active());
    logger.error("during");
    // An empty function removes the echo. This has to happen before the test ends, since the
    // lambda refers to a local vector.
    LogEcho::set({});
    EXPECT_FALSE(LogEcho::active());
    logger.info("after");

    EXPECT_EQ(echoed, (std::vector<SystemLog::Entry>{
                          {"io.sarnwick.Lumivane.test", "echo", SystemLog::Level::error, "during"}}));
    ASSERT_EQ(recorder.entries().size(), 3u);
    EXPECT_EQ(recorder.entries()[1].message, "during");
}

}  // namespace log_echo_test
