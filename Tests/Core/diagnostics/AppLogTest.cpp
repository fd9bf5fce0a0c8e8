/*
 * Sends one message through each of five AppLog channels and compares what a recorder captured
 * with the expected subsystem, category, level and text. The recorder is created before the first
 * message, and the entries must match in the order logged.
 */
#include <gtest/gtest.h>

#include "diagnostics/AppLog.hpp"

namespace app_log_test {

namespace {

TEST(AppLogTest, ChannelsCarrySubsystemCategoryLevelAndText) {
    SystemLog::Recorder recorder;
    AppLog::lifecycle().info("capture: started pid=42");
    AppLog::ui().debug("ui: window opened");
    AppLog::store().error("insert: failed error=disk I/O error");
    AppLog::instance().fault("instance: listener failed");
    AppLog::device().info("device: capture ended udid=U1 reason=stopped");

    const std::vector<SystemLog::Entry> expected = {
        {"io.sarnwick.Lumivane", "lifecycle", SystemLog::Level::info, "capture: started pid=42"},
        {"io.sarnwick.Lumivane", "ui", SystemLog::Level::debug, "ui: window opened"},
        {"io.sarnwick.Lumivane", "store", SystemLog::Level::error, "insert: failed error=disk I/O error"},
        {"io.sarnwick.Lumivane", "instance", SystemLog::Level::fault, "instance: listener failed"},
        {"io.sarnwick.Lumivane", "device", SystemLog::Level::info, "device: capture ended udid=U1 reason=stopped"},
    };
    EXPECT_EQ(recorder.entries(), expected);
    EXPECT_EQ(AppLog::subsystem, "io.sarnwick.Lumivane");
    // Compares addresses, so two calls must return the same object and not equal copies.
    EXPECT_EQ(&AppLog::store(), &AppLog::store());
    // Of the five texts just one contains "insert:", the store message.
    EXPECT_EQ(recorder.matching("insert:").size(), 1u);
}

}  // namespace

}  // namespace app_log_test
