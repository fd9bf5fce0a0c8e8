/*
 * Runs tables of command lines through the four launch flag parsers and compares each result with
 * an expected optional. An empty optional means that the flag is absent or has no usable value;
 * for the settings flag an empty string is a result of its own. The parsers differ in how they
 * treat a following word that starts with two dashes, and the tables pin that difference. Each row
 * is a complete argument list built by launch(), and the rows do not depend on each other.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Window/WindowLaunchFlags.hpp"

namespace window_launch_flags_test {

namespace {

using WindowLaunchFlags::HostPort;
using Arguments = std::vector<std::string>;

// Puts a program path in front, as in a real argument list. It also keeps the list from being
// empty, so `arguments.back()` in the failure messages is valid even for launch({}).
Arguments launch(Arguments flags) {
    flags.insert(flags.begin(), "/usr/bin/lumivane-app");
    return flags;
}

struct HostPortCase {
    Arguments arguments;
    std::optional<HostPort> expected;
};

// A port that cannot be read does not refuse the host; it falls back to 3490. 65535 is the largest
// accepted, and 65536 gives the default instead of wrapping to 0. A sign is read, so "+80" is 80
// and "-0" is 0, but "-80" is out of range. In "fe80::1:3490" the rest after the first colon is
// ":1:3490", which is no number: the 3490 expected there is the default, not the digits at the
// end. An empty host gives no result.
TEST(WindowLaunchFlagsTest, ConnectDLTTakesTheHostBeforeTheFirstColonAndAReadablePortAfterIt) {
    const HostPortCase cases[] = {
        {launch({"--connect-dlt", "ecu.local"}), HostPort{"ecu.local", 3490}},
        {launch({"--connect-dlt", "ecu.local:"}), HostPort{"ecu.local", 3490}},
        {launch({"--connect-dlt", "ecu.local:abc"}), HostPort{"ecu.local", 3490}},
        {launch({"--connect-dlt", "ecu.local:65536"}), HostPort{"ecu.local", 3490}},
        {launch({"--connect-dlt", "ecu.local:0"}), HostPort{"ecu.local", 0}},
        {launch({"--connect-dlt", "ecu.local:+80"}), HostPort{"ecu.local", 80}},
        {launch({"--connect-dlt", "ecu.local:-0"}), HostPort{"ecu.local", 0}},
        {launch({"--connect-dlt", "ecu.local:-80"}), HostPort{"ecu.local", 3490}},
        {launch({"--connect-dlt", "ecu.local:65535"}), HostPort{"ecu.local", 65535}},
        // No bracket form: an IPv6 address is cut at its first colon.
        {launch({"--connect-dlt", "fe80::1:3490"}), HostPort{"fe80", 3490}},
        {launch({"--connect-dlt", "[::1]:3490"}), HostPort{"[", 3490}},
        // The value is taken as it is, even when it looks like a flag.
        {launch({"--connect-dlt", "--connect-android"}), HostPort{"--connect-android", 3490}},
        // Only the first occurrence counts.
        {launch({"--connect-dlt", "first", "--connect-dlt", "second:1"}), HostPort{"first", 3490}},
        {launch({"--connect-dlt", ":3490"}), std::nullopt},
        {launch({"--connect-dlt"}), std::nullopt},
        {launch({"--connect-dlt=ecu.local"}), std::nullopt},
        {launch({"--Connect-DLT", "ecu.local"}), std::nullopt},
        {launch({}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowLaunchFlags::parseConnectDLT(c.arguments), c.expected) << c.arguments.back();
    }
}

// The same split at the colon, with 21570 as the default port. A host that begins with "--" is
// refused even with a port behind it, as in "--studio:1".
TEST(WindowLaunchFlagsTest, ConnectRemoteReadsLikeConnectDLTButRefusesAFlagAsItsHost) {
    const HostPortCase cases[] = {
        {launch({"--connect-remote", "studio.local"}), HostPort{"studio.local", 21570}},
        {launch({"--connect-remote", "studio.local:9000"}), HostPort{"studio.local", 9000}},
        {launch({"--connect-remote", "studio.local:99999"}), HostPort{"studio.local", 21570}},
        {launch({"--connect-remote", "--connect-android"}), std::nullopt},
        {launch({"--connect-remote", "--studio:1"}), std::nullopt},
        {launch({"--connect-remote", ":1"}), std::nullopt},
        {launch({"--connect-remote"}), std::nullopt},
        // A single dash is no flag.
        {launch({"--connect-remote", "-studio"}), HostPort{"-studio", 21570}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowLaunchFlags::parseConnectRemote(c.arguments), c.expected) << c.arguments.back();
    }
}

struct TextCase {
    Arguments arguments;
    std::optional<std::string> expected;
};

TEST(WindowLaunchFlagsTest, ConnectAndroidTakesASerialOnlyWhenOneFollows) {
    const TextCase cases[] = {
        {launch({"--connect-android", "emulator-5554"}), "emulator-5554"},
        {launch({"--connect-android", "192.168.1.7:5555"}), "192.168.1.7:5555"},
        {launch({"--connect-android"}), std::nullopt},
        {launch({"--connect-android", ""}), std::nullopt},
        {launch({"--connect-android", "--open-settings"}), std::nullopt},
        {launch({"--connect-android", "a", "--connect-android", "b"}), "a"},
        {launch({}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowLaunchFlags::parseConnectAndroid(c.arguments), c.expected) << c.arguments.back();
    }
}

// Two kinds of nothing: an empty string means open the settings without naming a tab, an empty
// optional means the flag was not given. The tab's name is not checked here, so "No Such Tab"
// comes back as written.
TEST(WindowLaunchFlagsTest, OpenSettingsAlwaysOpensAndNamesATabOnlyWhenANonFlagFollows) {
    const TextCase cases[] = {
        {launch({"--open-settings"}), ""},
        {launch({"--open-settings", "Diagnostics"}), "Diagnostics"},
        {launch({"--open-settings", "--autostart-capture"}), ""},
        {launch({"--open-settings", "No Such Tab"}), "No Such Tab"},
        {launch({"--open-settings", "About", "--open-settings", "General"}), "About"},
        {launch({"--open-settings=About"}), std::nullopt},
        {launch({}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowLaunchFlags::parseOpenSettings(c.arguments), c.expected) << c.arguments.back();
    }
}

}  // namespace

}  // namespace window_launch_flags_test
