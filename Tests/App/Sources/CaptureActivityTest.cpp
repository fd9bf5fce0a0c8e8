// A window's capture activity: each begin matched by one end, repeats ignored, one per window,
// each held through the app's inhibitor (here one on a bus that cannot be reached).
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "Sources/CaptureActivity.hpp"
#include "Support/SleepInhibitor.hpp"
#include "Platform/SystemLog.hpp"

namespace capture_activity_test {

namespace {

// The category and level are checked in here, so each test that reads the messages checks them
// too. Entries without the "activity: " prefix are passed over.
std::vector<std::string> messages(const SystemLog::Recorder& log) {
    std::vector<std::string> out;
    for (const auto& entry : log.matching("activity: ")) {
        EXPECT_EQ(entry.category, "lifecycle");
        EXPECT_EQ(entry.level, SystemLog::Level::info);
        out.push_back(entry.message);
    }
    return out;
}

class CaptureActivityTest : public ::testing::Test {
protected:
    // Qt keeps named connections for the whole process. Dropping the name here lets the next test
    // open its own instead of getting this one back.
    ~CaptureActivityTest() override { QDBusConnection::disconnectFromBus("capture-activity-test"); }
    // Nothing answers at this path, so the tests rest on the inhibitor's own count of holders and
    // not on a desktop service.
    SleepInhibitor inhibitor{QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "capture-activity-test")};
};

TEST_F(CaptureActivityTest, RepeatsOfTheCurrentStateAreIgnored) {
    SystemLog::Recorder log;
    CaptureActivity activity(&inhibitor);
    activity.setHolding(false);
    EXPECT_TRUE(messages(log).empty()) << "a new holder holds nothing to release";
    activity.setHolding(true);
    activity.setHolding(true);
    EXPECT_TRUE(activity.holding());
    EXPECT_EQ(inhibitor.holders(), 1);
    activity.setHolding(false);
    activity.setHolding(false);
    EXPECT_FALSE(activity.holding());
    EXPECT_EQ(inhibitor.holders(), 0);
    // Five calls give two messages, one for each real change of state.
    EXPECT_EQ(messages(log), (std::vector<std::string>{"activity: held, a window takes rows",
                                                       "activity: released, the window takes no rows"}));
}

TEST_F(CaptureActivityTest, EachWindowHoldsItsOwn) {
    CaptureActivity first(&inhibitor);
    {
        // The inner scope destroys this one while it still holds, so the count can only reach zero
        // through its destructor.
        CaptureActivity second(&inhibitor);
        first.setHolding(true);
        second.setHolding(true);
        first.setHolding(false);
        EXPECT_FALSE(first.holding());
        EXPECT_TRUE(second.holding());
        EXPECT_EQ(inhibitor.holders(), 1);
    }
    EXPECT_EQ(inhibitor.holders(), 0) << "a window that goes while capturing lets go";
}

}  // namespace

}  // namespace capture_activity_test
