// The lines of `lumivane status`: sizes, one line per instance, and why a search that could
// not look gives no "none running".
#include <gtest/gtest.h>

#include "StatusCommand.hpp"

namespace status_command_test {

namespace {

TEST(StatusCommandTest, FormatByteCount) {
    const struct {
        int64_t bytes;
        std::string text;
    } cases[] = {
        {-5, ""},          {0, ""},
        {1, ", 0 KB"},     {999, ", 0 KB"},
        {1000, ", 1 KB"},  {999'999, ", 999 KB"},
        {1'000'000, ", 1.0 MB"}, {2'500'000, ", 2.5 MB"},
        {1'049'999, ", 1.0 MB"}, {123'456'789'012, ", 123456.8 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusCommand::formatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(StatusCommandTest, SurveyLines) {
    InstanceStatus idle;
    idle.name = "Lumivane 0000ABCD";
    idle.pid = 4321;
    idle.hostApp = "lumivane serve";
    idle.projectFolder = "/home/ada";
    idle.source = "console";
    idle.toolVersion = "0.1.0";
    InstanceStatus local = idle;
    local.capturing = true;
    local.level = "debug";
    local.deviceId = "local";
    local.deviceName = "this computer";
    local.rows = 1200;
    local.storeBytes = 2'500'000;
    InstanceStatus device = local;
    device.deviceName = "Ada's iPhone";
    device.deviceId = "00008110-001";
    device.level.reset();
    device.storeBytes = 0;
    InstanceStatus unnamed = device;
    unnamed.deviceName.reset();
    const std::string start = "Lumivane 0000ABCD — pid 4321, host lumivane serve, folder /home/ada, ";
    const struct {
        std::variant<InstanceStatus, InstanceError> result;
        std::string line;
    } cases[] = {
        {idle, start + "not capturing, 0 rows, tool 0.1.0"},
        {local, start + "capturing console at level debug, 1200 rows, 2.5 MB, tool 0.1.0"},
        {device, start + "capturing console from Ada's iPhone [00008110-001], 1200 rows, tool 0.1.0"},
        {unnamed, start + "capturing console from 00008110-001 [00008110-001], 1200 rows, tool 0.1.0"},
        {InstanceError::timeout(), "Other — no answer (timeout)"},
        {InstanceError::unreachable("the \"service\" did not resolve"),
         "Other — no answer (unreachable(\"the \\\"service\\\" did not resolve\"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusCommand::surveyLine("Other", c.result), c.line);
}

TEST(StatusCommandTest, ASearchThatCouldNotLookIsNotNoneRunning) {
    using Outcome = StatusCommand::SearchOutcome;
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{true, false, false, ""}), std::nullopt);
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{}), std::nullopt);
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{false, true, false, ""}),
              "cannot look up the Lumivane instances on this computer: avahi-daemon does not allow this program to search.");
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{false, false, true, "Avahi error -26: Daemon not running"}),
              "cannot look up the Lumivane instances on this computer: the search through avahi-daemon failed "
              "(Avahi error -26: Daemon not running). Is avahi-daemon running?");
}

}  // namespace

}  // namespace status_command_test
