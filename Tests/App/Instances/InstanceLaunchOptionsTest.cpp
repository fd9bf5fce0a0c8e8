/*
 * Checks how command line arguments and the environment turn into the fields of an
 * InstanceLaunchOptions. Every case goes through parse, which supplies the program path, and then
 * compares single fields or the whole value with a default one. Address flags fill a list of their
 * own as well as the shared address list, and a value that does not parse leaves the defaults as
 * they were. The later cases cover the flags that may be repeated, where a later valid value
 * replaces the earlier one, and the switches that need no value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Instances/InstanceLaunchOptions.hpp"

namespace instance_launch_options_test {

namespace {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// Puts a path in the first place, where a real command line has the program, so the cases list
// only what follows it.
InstanceLaunchOptions parse(Args tail, Env environment = {}) {
    tail.insert(tail.begin(), "/opt/lumivane/bin/lumivane-app");
    return InstanceLaunchOptions(tail, environment);
}

TEST(InstanceLaunchOptionsTest, AddressFlagsFillTheirListsAndAddressesOnce) {
    const auto quit = parse({"--instance-quit", "10.0.0.5:4000"});
    InstanceLaunchOptions expected;
    // A quit address is also one to connect to, so the same pair is expected in both lists.
    expected.addresses = expected.quit = {{"10.0.0.5", 4000}};
    EXPECT_EQ(quit, expected);

    const auto both = parse({"--instance-stop", "a:1", "--instance-quit", "a:1"});
    EXPECT_EQ(both.addresses, (std::vector<InstanceAddress>{{"a", 1}}));
    EXPECT_EQ(both.stop, (std::vector<InstanceAddress>{{"a", 1}}));
    EXPECT_EQ(both.quit, (std::vector<InstanceAddress>{{"a", 1}}));

    const auto mixed = parse({"--instance-open", "b:2", "--instance-address", "[fe80::1]:3", "--instance-open", "b:2",
                              "--instance-stop", "c:4"});
    // Addresses stand in the order first seen. The second b:2 adds nothing here though it does to
    // the open list, and fe80::1 has lost its brackets.
    EXPECT_EQ(mixed.addresses, (std::vector<InstanceAddress>{{"b", 2}, {"fe80::1", 3}, {"c", 4}}));
    EXPECT_EQ(mixed.open, (std::vector<InstanceAddress>{{"b", 2}, {"b", 2}}));  // repeats kept
    EXPECT_EQ(mixed.stop, (std::vector<InstanceAddress>{{"c", 4}}));

    // A flag read as the value of the one before still opens its own pair.
    const auto overlap = parse({"--instance-address", "--instance-quit", "h:9"});
    // The first pair reads "--instance-quit" as an address and fails. Reading then moves on by one
    // argument, not two, so "--instance-quit" and "h:9" still form a pair.
    EXPECT_EQ(overlap.addresses, (std::vector<InstanceAddress>{{"h", 9}}));
    EXPECT_EQ(overlap.quit, (std::vector<InstanceAddress>{{"h", 9}}));
}

TEST(InstanceLaunchOptionsTest, ValuesThatDoNotParseAreSkipped) {
    // In turn: no port, port 0, an IPv6 address without the brackets that set its port apart, a
    // port above 65535, a host that starts with a dash, and no colon.
    for (const char* value : {"a", "a:0", "fe80::1:4000", "a:65536", "-x:1", "a=1"}) {
        const auto options = parse({"--instance-address", value, "--instance-quit", value});
        EXPECT_EQ(options, InstanceLaunchOptions()) << value;
    }
    // A flag without a following value, an unknown flag, a flag joined to its value.
    EXPECT_EQ(parse({"--instance-quit"}), InstanceLaunchOptions());
    EXPECT_EQ(parse({"--instance-nothing", "a:1"}), InstanceLaunchOptions());
    // The extra "x" gives the joined flag an argument after it, so it is the joined form that is
    // refused and not a missing value.
    EXPECT_EQ(parse({"--instance-quit=a:1", "x"}), InstanceLaunchOptions());
    EXPECT_EQ(parse({"--INSTANCE-QUIT", "a:1"}), InstanceLaunchOptions());
}

TEST(InstanceLaunchOptionsTest, SearchTurnsOffOnlyForExactlyOffAndTheLastFlagWins) {
    struct Case {
        Args args;
        bool search;
    };
    const Case cases[] = {
        {{}, true},
        {{"--instance-search", "off"}, false},
        {{"--instance-search", "OFF"}, true},
        {{"--instance-search", "no"}, true},
        {{"--instance-search", "off", "--instance-search", "on"}, true},
        {{"--instance-search", "on", "--instance-search", "off"}, false},
        {{"--instance-search"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.args).search, c.search) << ::testing::PrintToString(c.args);
}

TEST(InstanceLaunchOptionsTest, PauseNeedsTwoFiniteNumbersWithinALongestPause) {
    struct Case {
        const char* value;
        std::vector<double> pause;
    };
    // The text is split at commas, pieces that are no number are dropped, and exactly two must
    // remain: "2,x,5" leaves 2 and 5, while "1,2,3" leaves three and gives no pause. A number that
    // is negative, not finite or too large rejects the whole value. 1e9 still passes and 1e10 does
    // not.
    const Case cases[] = {
        {"2,5", {2.0, 5.0}},
        {"0,0.25", {0.0, 0.25}},
        {"2,x,5", {2.0, 5.0}},  // the piece that is no number is dropped
        {",2,,5,", {2.0, 5.0}},
        {"1e3,2E-1", {1000.0, 0.2}},
        {"2", {}},
        {"1,2,3", {}},
        {"-1,2", {}},
        {"2, 5", {}},  // no spaces around a number: one piece is dropped, one number stays
        {"nan,1", {}},
        {"inf,1", {}},
        {"1,infinity", {}},
        {"1e999,1", {}},  // reads as infinity
        {"1e10,1", {}},   // past the longest pause
        {"1000000000,1", {1e9, 1.0}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse({"--instance-pause", c.value}).pause, c.pause) << c.value;
    // A later valid value replaces an earlier one; an invalid one leaves it.
    EXPECT_EQ(parse({"--instance-pause", "1,2", "--instance-pause", "3,4"}).pause, (std::vector<double>{3, 4}));
    // The 4 is not taken on its own: a value counts as a whole or not at all.
    EXPECT_EQ(parse({"--instance-pause", "1,2", "--instance-pause", "nan,4"}).pause, (std::vector<double>{1, 2}));
}

TEST(InstanceLaunchOptionsTest, ListInstancesCountsAnywhereAndTestRunsDisable) {
    EXPECT_TRUE(parse({"--list-instances", "x"}).listsDetails);
    EXPECT_TRUE(parse({"--list-instances"}).listsDetails);  // as the last argument too
    // Here the flag stands where the search flag expects its value, and it counts all the same.
    EXPECT_TRUE(parse({"--instance-search", "--list-instances"}).listsDetails);
    EXPECT_FALSE(parse({}).listsDetails);

    EXPECT_TRUE(parse({}).enabled);
    const auto test = parse({"--instance-quit", "a:1"}, {{"XCTestConfigurationFilePath", ""}});
    EXPECT_FALSE(test.enabled);
    EXPECT_EQ(test.quit, (std::vector<InstanceAddress>{{"a", 1}}));  // still parsed
}

}  // namespace

}  // namespace instance_launch_options_test
