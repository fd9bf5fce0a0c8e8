/*
 * Checks how a value is read from KEY=value lines, with quotes, escapes and outer spaces removed,
 * and that this machine's system text is neither empty nor quoted.
 */
#include <gtest/gtest.h>

#include "Platform/Machine.hpp"

namespace machine_test {

namespace {

TEST(MachineTest, ReadsAssignmentFiles) {
    const std::string release = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                "NAME=\"Debian GNU/Linux\"\n"
                                "VERSION_ID='12'\n"
                                "  ID=debian  \n"
                                "QUOTED=\"say \\\"hi\\\"\"\n"
                                "EMPTY=\n";
    struct Case {
        std::string key;
        std::string value;
    };
    // Keys must match whole: PRETTY_NAME comes first and ends in NAME, and NAM is only the start
    // of it. A missing key and an empty value both give an empty string.
    const std::vector<Case> cases{
        {"NAME", "Debian GNU/Linux"},
        {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
        {"VERSION_ID", "12"},
        {"ID", "debian"},
        {"QUOTED", "say \"hi\""},
        {"EMPTY", ""},
        {"MISSING", ""},
        {"NAM", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Machine::assignmentValue(release, c.key), c.value) << c.key;
}

TEST(MachineTest, ThisMachineHasAnOperatingSystemText) {
    const std::string os = Machine::osVersion();
    EXPECT_FALSE(os.empty());
    EXPECT_EQ(os.find('"'), std::string::npos);
}

}  // namespace

}  // namespace machine_test
