// A window's capture activity: each begin matched by one end, repeats ignored, one per window.
#include <gtest/gtest.h>

#include "Sources/CaptureActivity.hpp"
#include "SystemLog.hpp"

namespace capture_activity_test {

namespace {

std::vector<std::string> messages(const SystemLog::Recorder& log) {
    std::vector<std::string> out;
    for (const auto& entry : log.matching("activity: ")) {
        EXPECT_EQ(entry.category, "lifecycle");
        EXPECT_EQ(entry.level, SystemLog::Level::info);
        out.push_back(entry.message);
    }
    return out;
}

}  // namespace

TEST(CaptureActivityTest, RepeatsOfTheCurrentStateAreIgnored) {
    SystemLog::Recorder log;
    CaptureActivity activity;
    activity.setHolding(false);
    EXPECT_TRUE(messages(log).empty()) << "a new holder holds nothing to release";
    activity.setHolding(true);
    activity.setHolding(true);
    EXPECT_TRUE(activity.holding());
    activity.setHolding(false);
    activity.setHolding(false);
    EXPECT_FALSE(activity.holding());
    EXPECT_EQ(messages(log), (std::vector<std::string>{"activity: held, a window takes rows",
                                                       "activity: released, the window takes no rows"}));
}

TEST(CaptureActivityTest, EachWindowHoldsItsOwn) {
    CaptureActivity first, second;
    first.setHolding(true);
    second.setHolding(true);
    first.setHolding(false);
    EXPECT_FALSE(first.holding());
    EXPECT_TRUE(second.holding());
}

}  // namespace capture_activity_test
