// The app's command line as the program entry reads it: the help and the version before any
// display, the files to open apart from the flags and their values, and a help that lists every
// flag the app's parts act on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        // Unknown options and empty arguments are no files.
        {{"lumivane-app", "--no-such-flag", "-x", "", "a.dlt"}, Request::open, {"a.dlt"}},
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
          std::string("--list-instances"), std::string("--instance-search off"), std::string("--instance-address"),
          std::string("--instance-open"), std::string("--instance-pause A,B"), std::string("--instance-stop"),
          std::string("--instance-quit"), std::string("--connect-device UDID"), std::string("--device-stop-after"),
          std::string(SoftwareUpdater::skipArgument), std::string("--help, -h"), std::string("--version")})
        EXPECT_NE(help.find("\n  " + flag), std::string::npos) << flag << "\n" << help;
    EXPECT_EQ(LaunchArguments::flags().size(), 15u) << "a new flag belongs in the help and in this list";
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

}  // namespace launch_arguments_test
