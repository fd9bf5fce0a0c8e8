// The app's command line as the program entry reads it: the help and the version before any
// display, the files to open apart from the flags and their values, and a help that lists every
// flag the app's parts act on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/LaunchArguments.hpp"
#include "Update/SoftwareUpdater.hpp"
#include "Window/WindowLaunchFlags.hpp"

namespace launch_arguments_test {

using Request = LaunchArguments::Reading::Request;

TEST(LaunchArgumentsTest, FilesAreTheArgumentsThatAreNoFlagNorAFlagsValue) {
    const struct {
        std::vector<std::string> arguments;
        Request request;
        std::vector<std::string> files;
        std::optional<std::string> unknown = std::nullopt;
    } cases[] = {
        {{"lumivane-app"}, Request::open, {}},
        {{"lumivane-app", "a.dlt", "/tmp/b.logcat", "c.logarchive"},
         Request::open,
         {"a.dlt", "/tmp/b.logcat", "c.logarchive"}},
        // Values of the flags that take one are never files.
        {{"lumivane-app", "--connect-dlt", "ecu.local", "a.dlt"}, Request::open, {"a.dlt"}},
        {{"lumivane-app", "--instance-pause", "1,2", "--instance-open", "h:7300", "x.lvlog"},
         Request::open,
         {"x.lvlog"}},
        {{"lumivane-app", "--connect-device", "00008110", "--device-stop-after", "5", "a.dlt"},
         Request::open,
         {"a.dlt"}},
        // An optional value is taken unless the next argument is a flag, as the flag's reader does.
        {{"lumivane-app", "--open-settings", "About", "a.dlt"}, Request::open, {"a.dlt"}},
        {{"lumivane-app", "--open-settings", "--autostart-capture", "a.dlt"}, Request::open, {"a.dlt"}},
        {{"lumivane-app", "--connect-android", "emulator-5554"}, Request::open, {}},
        {{"lumivane-app", "--connect-android", "--list-instances", "a.dlt"}, Request::open, {"a.dlt"}},
        // A flag that is the value of another is that value: --connect-dlt takes any host.
        {{"lumivane-app", "--connect-dlt", "--help"}, Request::open, {}},
        // Unknown options and empty arguments are no files; the first unknown one is named.
        {{"lumivane-app", "--no-such-flag", "-x", "", "a.dlt"}, Request::open, {"a.dlt"}, "--no-such-flag"},
        {{"lumivane-app", "a.dlt", "-", "--bogus"}, Request::open, {"a.dlt"}, "-"},
        {{"lumivane-app", "--connect-android", "--bogus"}, Request::open, {}, "--bogus"},
        // The flags the help leaves out are read all the same.
        {{"lumivane-app", "--skip-update-check", "--instance-pause", "1,2", "--list-instances"}, Request::open, {}},
        {{"lumivane-app", "a.dlt", "--help"}, Request::help, {"a.dlt"}},
        {{"lumivane-app", "-h"}, Request::help, {}},
        {{"lumivane-app", "--version", "--help"}, Request::version, {}},
        {{"lumivane-app", "--help", "--version"}, Request::help, {}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        const auto reading = LaunchArguments::read(c.arguments);
        EXPECT_EQ(reading.request, c.request);
        EXPECT_EQ(reading.files, c.files);
        EXPECT_EQ(reading.unknown, c.unknown);
    }
}

TEST(LaunchArgumentsTest, TheHelpListsEveryLaunchFlag) {
    BundleInfo bundle;
    bundle.properties[BundleInfo::shortVersionKey] = "2.1";
    const std::string help = LaunchArguments::helpText(bundle);
    EXPECT_TRUE(help.starts_with("Lumivane — ")) << help;
    EXPECT_NE(help.find("Usage: lumivane-app [OPTION…] [FILE…]\n"), std::string::npos) << help;
    using namespace WindowLaunchFlags;
    for (const std::string& flag :
         {std::string(autostartCapture), std::string(connectDLTFlag) + " HOST[:PORT]", std::string(connectAndroidFlag),
          std::string(connectRemoteFlag) + " HOST[:PORT]", std::string(openSettingsFlag) + " [TAB]",
          std::string("--instance-address"), std::string("--instance-open"), std::string("--connect-device UDID"),
          std::string("--help, -h"), std::string("--version")})
        EXPECT_NE(help.find("\n  " + flag), std::string::npos) << flag << "\n" << help;
    // The flags that tests and diagnostics drive the app with are left out.
    for (const std::string& flag :
         {std::string("--list-instances"), std::string("--instance-search"), std::string("--instance-pause"),
          std::string("--instance-stop"), std::string("--instance-quit"), std::string("--device-stop-after"),
          std::string(SoftwareUpdater::skipArgument)})
        EXPECT_EQ(help.find(flag), std::string::npos) << flag << "\n" << help;
    EXPECT_EQ(LaunchArguments::flags().size(), 15u) << "a new flag belongs in the help or among those left out";
    // A help longer than its column goes on under it.
    EXPECT_NE(help.find("\n  --connect-remote HOST[:PORT]  a new window connects to a relay on another\n"
                        "                                computer (port 21570; token from\n"),
              std::string::npos)
        << help;
}

TEST(LaunchArgumentsTest, TheVersionIsTheProductsNameAndItsVersionTexts) {
    BundleInfo bundle;
    EXPECT_EQ(LaunchArguments::versionText(bundle), "Lumivane —\n");
    bundle.properties[BundleInfo::shortVersionKey] = "2.1";
    EXPECT_EQ(LaunchArguments::versionText(bundle), "Lumivane 2.1\n");
    bundle.properties[BundleInfo::buildVersionKey] = "57";
    EXPECT_EQ(LaunchArguments::versionText(bundle), "Lumivane 2.1 (57)\n");
    bundle.properties[BundleInfo::productModeKey] = "automotive";
    EXPECT_EQ(LaunchArguments::versionText(bundle), "Lumivane for Automotive 2.1 (57)\n");
}

/// The longest line of `text` in columns (characters), and that line.
std::pair<size_t, std::string> widest(const std::string& text) {
    std::pair<size_t, std::string> out{0, ""};
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const auto width = static_cast<size_t>(std::ranges::count_if(line, [](char c) { return (c & 0xC0) != 0x80; }));
        if (width > out.first) out = {width, line};
        start = end + 1;
    }
    return out;
}

// The built program, as a user starts it: its help fits a terminal, an option it does not
// know and a machine without a display are each one line on standard error, before any window.
TEST(LaunchArgumentsTest, TheProgramAnswersHelpUnknownOptionsAndNoDisplayInOneLine) {
    const std::string app = TestSupport::binPath("lumivane-app");
    if (::access(app.c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no " << app;
    TestSupport::TempDir home;
    const std::vector<std::string> quiet{"HOME=" + home.path(),
                                         "XDG_CONFIG_HOME=" + home.file("config"),
                                         "XDG_DATA_HOME=" + home.file("data"),
                                         "XDG_CACHE_HOME=" + home.file("cache"),
                                         "TMPDIR=" + home.path(),
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus")};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), quiet.begin(), quiet.end());
        return more;
    };
    const std::vector<std::string> offscreen = with({"QT_QPA_PLATFORM=offscreen"});
    const std::vector<std::string> noDisplay = with({"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    const std::string noDisplayLine = "lumivane-app: no display to open a window on: neither DISPLAY nor "
                                      "WAYLAND_DISPLAY is set. Start it in a desktop session, or under Xvfb.\n";
    const std::string unknownLine =
        "lumivane-app: unknown option `--bogus`. `lumivane-app --help` lists its options.\n";
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        std::string err;  // for a status 0: empty, and the output is the help
    } cases[] = {
        {{"--help"}, offscreen, 0, ""},           {{"-h"}, noDisplay, 0, ""},
        {{"--bogus"}, offscreen, 1, unknownLine}, {{"a.dlt", "--bogus", "-x"}, offscreen, 1, unknownLine},
        {{}, noDisplay, 1, noDisplayLine},        {{"--bogus"}, noDisplay, 1, noDisplayLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + ::testing::PrintToString(c.environment.back()));
        std::vector<std::string> argv{app};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = JournalFiles::run(argv, c.environment);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(result.out, "");
            continue;
        }
        EXPECT_TRUE(result.out.starts_with("Lumivane")) << result.out;
        const auto [width, line] = widest(result.out);
        EXPECT_LE(width, 80u) << line;
        EXPECT_EQ(result.out.find("--instance-pause"), std::string::npos) << result.out;
    }
    // A display that is named but does not answer: Qt cannot start its platform, and says so in
    // one line instead of aborting.
    const auto gone = JournalFiles::run({app}, with({"QT_QPA_PLATFORM=xcb", "DISPLAY=:7319",
                                                     "WAYLAND_DISPLAY=", "XAUTHORITY=" + home.file("no-xauthority")}));
    EXPECT_EQ(gone.status, 1);
    EXPECT_TRUE(gone.err.starts_with("lumivane-app: cannot open a window: no display Qt can use")) << gone.err;
    EXPECT_EQ(std::ranges::count(gone.err, '\n'), 1) << gone.err;
}

}  // namespace launch_arguments_test
