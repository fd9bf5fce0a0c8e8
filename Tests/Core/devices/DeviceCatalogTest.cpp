// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>

#include "Support/AwaitSupport.hpp"
#include "devices/DeviceCatalog.hpp"
#include "devices/SimulatorLog.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace device_catalog_test {

namespace {

using Kind = SourceRef::Kind;

// Each entry stands for one rule. S3 is marked unavailable and never listed; S4 has null there and
// counts as available, just like S5 and S6, which lack the member. S4 also has no device type, so
// its "ipad" symbol can only come from its name, while S2 is named "Tablet" and gets the same
// symbol through its type. S7 sits under a key that is no simulator runtime and is left out.
const std::string simulators = R"({"devices":{
  "com.apple.CoreSimulator.SimRuntime.iOS-18-2":[
    {"udid":"S1","name":"iPhone 16","state":"Booted","isAvailable":true,"deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.iPhone-16"},
    {"udid":"S2","name":"Tablet","state":"Shutdown","isAvailable":true,"deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.iPad-Air-13-inch-M2"},
    {"udid":"S3","name":"Broken","state":"Booted","isAvailable":false},
    {"udid":"S4","name":"My iPad mini","state":"Booted","isAvailable":null,"extra":[1,2]},
    {"udid":"S5","name":"iPhone 16","state":"Booting"}
  ],
  "com.apple.CoreSimulator.SimRuntime.xrOS-2-0":[
    {"udid":"S6","name":"Apple Vision Pro","state":"Booted","deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.Apple-Vision-Pro"}
  ],
  "com.example.NotARuntime":[
    {"udid":"S7","name":"Elsewhere","state":"Booted"}
  ]
}})";

// Builds the expected reference. The id is the udid behind "sim:", and the udid is also kept on
// its own; the nullopt is the place where a physical device has its marketing name.
SourceRef simulator(const std::string& udid, const std::string& name, const std::string& os, bool booted,
                    const std::string& symbol) {
    return {Kind::simulator, "sim:" + udid, name, os, udid, std::nullopt, booted, symbol};
}

TEST(DeviceCatalogTest, ParsesSimulators) {
    // Sorted by name with capitals before small letters, not in document order: "My iPad mini"
    // comes before "iPhone 16".
    const std::vector<SourceRef> booted{
        simulator("S6", "Apple Vision Pro", "visionOS 2.0", true, "vision.pro"),
        simulator("S4", "My iPad mini", "iOS 18.2", true, "ipad"),
        simulator("S1", "iPhone 16", "iOS 18.2", true, "iphone"),
    };
    EXPECT_EQ(DeviceCatalog::parseSimulators(simulators, false), booted);
    // With the flag set, simulators that are not running are listed too. "Booting" does not count
    // as booted, so S5 appears only here, and with false.
    const std::vector<SourceRef> all{
        simulator("S6", "Apple Vision Pro", "visionOS 2.0", true, "vision.pro"),
        simulator("S4", "My iPad mini", "iOS 18.2", true, "ipad"),
        simulator("S2", "Tablet", "iOS 18.2", false, "ipad"),
        simulator("S1", "iPhone 16", "iOS 18.2", true, "iphone"),
        simulator("S5", "iPhone 16", "iOS 18.2", false, "iphone"),
    };
    EXPECT_EQ(DeviceCatalog::parseSimulators(simulators, true), all);
}

TEST(DeviceCatalogTest, OneBadSimulatorEntryEmptiesTheList) {
    // Parsing is all or nothing: in the first document S1 is complete, but S2 lacks its state, so
    // S1 is not listed either. A text where isAvailable should be a boolean has the same effect,
    // unlike the null accepted above.
    const std::vector<std::string> documents{
        R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-18-2":[{"udid":"S1","name":"A","state":"Booted"},{"udid":"S2","name":"B"}]}})",
        R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-18-2":[{"udid":"S1","name":"A","state":"Booted","isAvailable":"yes"}]}})",
        R"({"devices":{"com.example.Other":[{"udid":"S1","name":"A"}]}})",
        R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-18-2":{"udid":"S1"}}})",
        R"({"devices":[]})",
        R"({})",
        "not json",
    };
    for (const auto& document : documents)
        EXPECT_TRUE(DeviceCatalog::parseSimulators(document, true).empty()) << document;
}

TEST(DeviceCatalogTest, RuntimeLabels) {
    struct Case {
        std::string key, label;
    };
    // The label is made from what follows the last "SimRuntime.", or from the whole key if that is
    // missing. It is split at dashes with empty parts skipped; the first part is the platform and
    // the others are joined by dots, so "watchOS--11--1-" gives "watchOS 11.1". If nothing follows
    // the prefix the label is "iOS", and a rest made of dashes alone comes back as it is.
    const std::vector<Case> cases{
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "iOS 18.2"},
        {"com.apple.CoreSimulator.SimRuntime.xrOS-2-0", "visionOS 2.0"},
        {"com.apple.CoreSimulator.SimRuntime.tvOS", "tvOS"},
        {"com.apple.CoreSimulator.SimRuntime.", "iOS"},
        {"com.apple.CoreSimulator.SimRuntime.watchOS--11--1-", "watchOS 11.1"},
        {"com.apple.CoreSimulator.SimRuntime.---", "---"},
        {"a.SimRuntime.b.SimRuntime.iOS-17-0", "iOS 17.0"},
        {"iOS-16-4", "iOS 16.4"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceCatalog::osLabel(c.key), c.label) << c.key;
    // Only the exact spelling "xrOS" is translated; another case, such as "xros", passes through
    // unchanged.
    EXPECT_EQ(DeviceCatalog::displayPlatform("xrOS"), "visionOS");
    EXPECT_EQ(DeviceCatalog::displayPlatform("iOS"), "iOS");
    EXPECT_EQ(DeviceCatalog::displayPlatform("xros"), "xros");
}

TEST(DeviceCatalogTest, ParsesPhysicalDevicesOnly) {
    // "\u00C9mile" decomposed: E and a combining acute; it sorts as the composed form does.
    const std::string document = R"({"result":{"devices":[
      {"identifier":"ID-1","deviceProperties":{"name":"Zed's iPhone","osVersionNumber":"18.2"},
       "hardwareProperties":{"marketingName":"iPhone 15 Pro","deviceType":"iPhone","platform":"iOS","reality":"physical","udid":"00008110-AB"}},
      {"deviceProperties":{"name":"E\u0301mile's iPad"},
       "hardwareProperties":{"marketingName":"iPad Pro","deviceType":"iPad","platform":"iOS","reality":"physical","udid":"00008120-CD"}},
      {"identifier":"ID-3",
       "hardwareProperties":{"marketingName":"Apple Vision Pro","platform":"xrOS","reality":"physical"}},
      {"identifier":"ID-4","deviceProperties":{"name":"a watch"},"hardwareProperties":{"deviceType":"appleWatch","platform":"watchOS","reality":"physical"}},
      {"identifier":"MAC","deviceProperties":{"name":"The Mac"},"hardwareProperties":{"platform":"macOS","reality":"physical"}},
      {"identifier":"MAC2","deviceProperties":{"name":"Mac 2"},"hardwareProperties":{"deviceType":"Mac","platform":"iOS","reality":"physical"}},
      {"identifier":"VIRT","deviceProperties":{"name":"Virtual"},"hardwareProperties":{"platform":"iOS","reality":"virtual"}},
      {"identifier":"NOREAL","deviceProperties":{"name":"No reality"},"hardwareProperties":{"platform":"iOS"}},
      {"identifier":"NOHW","deviceProperties":{"name":"No hardware"}}
    ]},"info":{}})";
    // The id uses the identifier when there is one and the udid otherwise, as for the iPad. A
    // missing name is replaced by the marketing name, and a missing version leaves the platform
    // alone as the system. Macs are left out whether platform or deviceType tells it, as are
    // entries whose reality is not "physical". For sorting, the accented E counts as U+00C9, which
    // comes after "a" (U+0061); a plain E would have put the iPad before "Zed's iPhone". The name
    // itself keeps its decomposed bytes.
    const std::vector<SourceRef> expected{
        {Kind::device, "device:ID-3", "Apple Vision Pro", "visionOS", std::nullopt, "Apple Vision Pro", false,
         "vision.pro"},
        {Kind::device, "device:ID-1", "Zed's iPhone", "iOS 18.2", "00008110-AB", "iPhone 15 Pro", false, "iphone"},
        {Kind::device, "device:ID-4", "a watch", "watchOS", std::nullopt, std::nullopt, false, "applewatch"},
        {Kind::device, "device:00008120-CD", "E\xCC\x81mile's iPad", "iOS", "00008120-CD", "iPad Pro", false, "ipad"},
    };
    EXPECT_EQ(DeviceCatalog::parseDevices(document), expected);
}

TEST(DeviceCatalogTest, ADeviceWithoutIdentifierGetsAFreshId) {
    const std::string document =
        R"({"result":{"devices":[{"hardwareProperties":{"platform":"iOS","reality":"physical"}}]}})";
    // The same document is parsed twice to show that the id is made anew each time, so such a
    // device cannot be recognised by its id from one listing to the next.
    const auto first = DeviceCatalog::parseDevices(document);
    const auto second = DeviceCatalog::parseDevices(document);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // "device:" and an upper-case version-4 UUID.
    const std::string& id = first[0].id;
    ASSERT_EQ(id.size(), 7u + 36u) << id;
    EXPECT_TRUE(id.starts_with("device:"));
    for (size_t i = 7; i < id.size(); ++i) {
        // Offsets count from the end of the seven-character "device:". A UUID in the 8-4-4-4-12
        // form has its dashes at offsets 8, 13, 18 and 23, and the other 32 places must be
        // upper-case hex digits.
        const bool dash = i - 7 == 8 || i - 7 == 13 || i - 7 == 18 || i - 7 == 23;
        EXPECT_TRUE(dash ? id[i] == '-' : std::string_view("0123456789ABCDEF").find(id[i]) != std::string_view::npos)
            << id;
    }
    // Offset 14 opens the third group and holds the version, 4. Offset 19 opens the fourth group,
    // whose top two bits are the variant; as binary 10 they allow only 8, 9, A or B.
    EXPECT_EQ(id[7 + 14], '4') << id;
    EXPECT_NE(std::string_view("89AB").find(id[7 + 19]), std::string_view::npos) << id;
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_EQ(first[0].name, "Device");
    EXPECT_EQ(first[0].symbol, "iphone");
}

TEST(DeviceCatalogTest, AMistypedDeviceDocumentGivesNoDevices) {
    // A missing list, a list in the wrong place and a member of the wrong type all end in an empty
    // result rather than an error.
    const std::vector<std::string> documents{
        R"({"result":{}})",
        R"({"devices":[]})",
        R"({"result":{"devices":{}}})",
        R"({"result":{"devices":[{"hardwareProperties":"x"}]}})",
        R"({"result":{"devices":[{"identifier":7,"hardwareProperties":{"reality":"physical"}}]}})",
        R"({"result":{"devices":[{"hardwareProperties":{"reality":"physical","udid":1}}]}})",
    };
    for (const auto& document : documents) EXPECT_TRUE(DeviceCatalog::parseDevices(document).empty()) << document;
}

TEST(DeviceCatalogTest, MergesKnownDevicesWithTheUSBList) {
    // The udid is in lower case here while the USB list has "00008110-AB", so the match has to
    // ignore case. The expected result keeps the known spelling.
    const SourceRef known{Kind::device,  "device:ID-1",   "Zed's iPhone", "iOS 18.2",
                          "00008110-ab", "iPhone 15 Pro", false,          "iphone"};
    // Starts out as true, as does `noUdid` below, so that the expected false proves the merge
    // resets the value instead of leaving it alone.
    const SourceRef network{Kind::device,  "device:ID-2", "Wi-Fi iPad", "iOS 18.2",
                            "00008120-CD", std::nullopt,  true,         "ipad"};
    const SourceRef noUdid{Kind::device, "device:ID-3", "Vision", "visionOS",
                           std::nullopt, std::nullopt,  true,     "vision.pro"};
    // Takes the reference by value, so the shared constants stay as they are for the other cases.
    auto streamable = [](SourceRef ref, bool value) {
        ref.streamable = value;
        return ref;
    };
    // What is listed for a device known from the USB list alone: a general name, an empty system
    // and the udid as its id.
    const auto usbOnly = [](const std::string& udid) {
        return SourceRef{Kind::device, "device:" + udid, "iPhone or iPad", "", udid, std::nullopt, true, "iphone"};
    };
    struct Case {
        std::vector<SourceRef> known;
        std::vector<std::string> onUSB;
        std::vector<SourceRef> expected;
    };
    // Known devices come first in their own order, followed by USB entries that matched none of
    // them. Those are not freed of duplicates: "U1" given twice makes two rows, while
    // "00008110-AB" only marks the known device and adds none.
    const std::vector<Case> cases{
        {{known, network, noUdid},
         {"00008110-AB"},
         {streamable(known, true), streamable(network, false), streamable(noUdid, false)}},
        {{}, {"U1", "U2"}, {usbOnly("U1"), usbOnly("U2")}},
        {{known}, {"U1", "U1", "00008110-AB"}, {streamable(known, true), usbOnly("U1"), usbOnly("U1")}},
        {{known}, {}, {streamable(known, false)}},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceCatalog::devices(c.known, c.onUSB), c.expected);
}

// Xcode's tools replaced by the replaying fake.
class DeviceCatalogToolTest : public ::testing::Test {
protected:
    // Sets one part of the fake's reply as a file named from key and suffix: key "xcrun.--find"
    // with suffix "status" writes "xcrun.--find.status". An answer stays in force until it is
    // written again.
    void answer(const std::string& key, const std::string& suffix, const std::string& content) {
        TestSupport::writeFile(answers.file(key + "." + suffix), content);
    }
    // A missing file means that the tool was never run and reads as an empty string, so tests can
    // compare with "" to show that nothing was started.
    std::string calls(const std::string& tool) const {
        const std::string path = answers.file(tool + ".calls");
        return std::filesystem::exists(path) ? TestSupport::readFile(path) : std::string();
    }

    // Has to be declared before `fakeDir`, which takes its path. Members are destroyed in reverse
    // order, so both environment overrides also end before this directory does.
    TestSupport::TempDir answers;
    TestSupport::ScopedEnv overrides{"LUMIVANE_TOOL_OVERRIDES", std::string(LUMIVANE_FAKES_DIR)};
    TestSupport::ScopedEnv fakeDir{"LUMIVANE_FAKE_DIR", answers.path()};
};

TEST_F(DeviceCatalogToolTest, ToolExistsAsksXcodeSelectThenXcrun) {
    struct Case {
        std::string selectStatus, findStatus;
        bool exists;
        bool xcrunRuns;
    };
    // In the last case the find status is 0, yet the answer is false and xcrun is not run: a
    // failing xcode-select settles the question by itself.
    const std::vector<Case> cases{{"0", "0", true, true}, {"0", "1", false, true}, {"1", "0", false, false}};
    for (const auto& c : cases) {
        // The fakes add to their call records with each run, so the records of the previous case
        // must go first. Removing a file that does not exist is no error, which covers the first
        // pass.
        std::filesystem::remove(answers.file("xcrun.calls"));
        std::filesystem::remove(answers.file("xcode-select.calls"));
        answer("xcode-select.-p", "status", c.selectStatus);
        answer("xcode-select.-p", "out", "/Applications/Xcode.app/Contents/Developer\n");
        answer("xcrun.--find", "status", c.findStatus);
        EXPECT_EQ(TestSupport::runAwaitable(DeviceCatalog::toolExists("simctl")), c.exists);
        // A recorded call has one argument per line and ends with a line of four dashes.
        EXPECT_EQ(calls("xcode-select"), "-p\n----\n");
        EXPECT_EQ(calls("xcrun"), c.xcrunRuns ? "--find\nsimctl\n----\n" : "");
    }
}

TEST_F(DeviceCatalogToolTest, WithoutXcodeEverythingIsEmpty) {
    TestSupport::TempDir empty;
    // Replaces the fixture's override until the end of this test, so the fakes are not found
    // either.
    TestSupport::ScopedEnv none("LUMIVANE_TOOL_OVERRIDES", empty.path());
    // With no override the lookup falls back to /usr/bin/xcrun, so on a machine that has it the
    // real tool would run and the expectations below would not hold.
    if (std::filesystem::exists("/usr/bin/xcrun")) GTEST_SKIP() << "this machine has xcrun";
    EXPECT_FALSE(TestSupport::runAwaitable(DeviceCatalog::toolExists("simctl")));
    EXPECT_EQ(TestSupport::runAwaitable(DeviceCatalog::runJSON({"simctl", "list"})), std::nullopt);
    EXPECT_TRUE(TestSupport::runAwaitable(DeviceCatalog::discoverSimulators(true, true)).empty());
    EXPECT_TRUE(TestSupport::runAwaitable(DeviceCatalog::discoverDevices(true)).empty());
}

TEST_F(DeviceCatalogToolTest, DiscoversThroughXcrun) {
    EXPECT_TRUE(TestSupport::runAwaitable(DeviceCatalog::discoverSimulators(false, true)).empty());
    EXPECT_TRUE(TestSupport::runAwaitable(DeviceCatalog::discoverDevices(false)).empty());
    // Has to be checked before the first enabled discovery, as the record then holds only what the
    // two disabled calls did.
    EXPECT_EQ(calls("xcrun"), "");  // not enabled: nothing runs

    // The key holds only the tool and its first argument, so this answer serves each `xcrun
    // simctl` call below, whatever arguments follow.
    answer("xcrun.simctl", "out", simulators);
    EXPECT_EQ(TestSupport::runAwaitable(DeviceCatalog::discoverSimulators(true, false)),
              DeviceCatalog::parseSimulators(simulators, false));
    answer(
        "xcrun.devicectl", "out",
        R"({"result":{"devices":[{"identifier":"ID-1","hardwareProperties":{"platform":"iOS","reality":"physical"}}]}})");
    const auto devices = TestSupport::runAwaitable(DeviceCatalog::discoverDevices(true));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "device:ID-1");
    // Both runs are in the one record, in call order. devicectl is given /dev/stdout as its output
    // file, so its JSON arrives through the same pipe as that of simctl.
    EXPECT_EQ(calls("xcrun"), "simctl\nlist\ndevices\n--json\n----\n"
                              "devicectl\nlist\ndevices\n--json-output\n/dev/stdout\n--quiet\n----\n");

    // The "out" file written earlier is still there, so the fake still has the full listing to
    // print; only the exit status makes the result empty.
    answer("xcrun.simctl", "status", "1");  // output of a failed run does not count
    EXPECT_TRUE(TestSupport::runAwaitable(DeviceCatalog::discoverSimulators(true, true)).empty());
    EXPECT_EQ(TestSupport::runAwaitable(DeviceCatalog::runJSON({"simctl", "x"})), std::nullopt);
    answer("xcrun.simctl", "status", "0");
    // runJSON hands back the tool's output unchanged and leaves the parsing to its callers.
    EXPECT_EQ(TestSupport::runAwaitable(DeviceCatalog::runJSON({"simctl", "x"})), simulators);

    // A listing that never ends is stopped at the limit, logged, and gives nothing.
    SystemLog::Recorder log;
    // The fake would now take 300 s against a limit of 0.3 s. Returning in under 5 s therefore
    // shows that the call was cut short, with ample room for a slow machine.
    answer("xcrun.simctl", "sleep", "300");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(TestSupport::runAwaitable(DeviceCatalog::runJSON({"simctl", "list"}, 0.3)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(log.matching("devices: `xcrun simctl list` did not finish within 0.3 s and was stopped").size(), 1u);
    EXPECT_EQ(DeviceCatalog::listingLimit, 10.0);
}

TEST(SimulatorLogTest, StreamsThroughXcrun) {
    EXPECT_EQ(SimulatorLog::streamPrefix("S1"), (std::vector<std::string>{"simctl", "spawn", "S1", "log", "stream"}));
    {
        // The inner scope ends this override before the next one is set, so the two lookups do not
        // affect each other. No skip is needed here, since only the path is asked for and nothing
        // is run.
        TestSupport::TempDir empty;
        TestSupport::ScopedEnv none("LUMIVANE_TOOL_OVERRIDES", empty.path());
        EXPECT_EQ(SimulatorLog::xcrun(), "/usr/bin/xcrun");
    }
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", std::string(LUMIVANE_FAKES_DIR));
    EXPECT_EQ(SimulatorLog::xcrun(), std::string(LUMIVANE_FAKES_DIR) + "/xcrun");
}

}  // namespace

}  // namespace device_catalog_test
