// ctest-labels: threaded
// The device listing and the resolution of a deviceId, from snapshots made up for each case.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/AwaitSupport.hpp"
#include "mcp/ListDevicesTool.hpp"
#include "engine/LiveDeviceEnumerator.hpp"
#include "Support/TestSupport.hpp"

namespace list_devices_tool_test {

namespace {

// The second field is "sim" for each simulator built here, so the ids "S1" and "S2" expected in
// the listing can come only from the udid.
SourceRef simulator(std::string name, std::string os, std::optional<std::string> udid, bool booted) {
    return SourceRef{
        SourceRef::Kind::simulator, "sim", std::move(name), std::move(os), std::move(udid), std::nullopt, booted, ""};
}
// The model is "iPhone17,1" and the booted flag is false for each device, even for the ones named
// "Pad" and "Mac". Cases that differ in outcome therefore differ by name, system, udid or the
// snapshot around them.
SourceRef device(std::string name, std::string os, std::optional<std::string> udid) {
    return SourceRef{SourceRef::Kind::device, "dev",        std::move(name), std::move(os),
                     std::move(udid),         "iPhone17,1", false,           ""};
}

using Device = ListDevicesTool::Device;
// The name has to match the "host" that the snapshots below give as their local name. This entry
// is expected first in each listing, even when nothing else was found.
const Device thisMac{"local", "host", "macos", "connected", true, std::nullopt};
// The count of 2 stands for "Old" and "No udid" in the case below: a shut-down simulator counts
// even without a udid. "Odd" is booted but has no udid to serve as its id, so it is neither listed
// nor counted.
const std::string shutDownNote2 =
    "2 simulator(s) are shut down and not listed. A simulator is captured while it is booted: `xcrun simctl boot <udid>`.";

TEST(ListDevicesToolTest, ListingCases) {
    struct Case {
        const char* name;
        // The initializers below fill it in this order: simulators, devices, local name, path of
        // go-ios, udids attached by USB, notes.
        DeviceSnapshot snapshot;
        std::vector<Device> devices;
        std::vector<std::string> notes;
    };
    const std::string missing = LiveDeviceEnumerator::goIOSMissingNote();
    // In the USB case, attached "D1" matches the known "d1" without regard to case, and the
    // listing keeps the known spelling. "D2" is known but not attached, so it is disconnected;
    // "Nameless" has no udid and is dropped. "X9" is attached but unknown and gets the general
    // name "iPhone or iPad". "M1" gets it too: its known entry is a macOS one and is passed over,
    // yet the udid is on USB.
    const Case cases[] = {
        {"only this computer", {{}, {}, "host", std::nullopt, {}, {"a note"}}, {thisMac}, {"a note"}},
        {"booted simulators are listed with their kind, shut-down ones counted",
         {{simulator("iPhone 16", "iOS 18.2", "S1", true), simulator("Watch", "watchOS 11.0", "S2", true),
           simulator("Old", "iOS 17.0", "S3", false), simulator("No udid", "iOS 18.2", std::nullopt, false),
           simulator("Odd", "visionOS", std::nullopt, true)},
          {},
          "host",
          "/bin/go-ios",
          {},
          {}},
         {thisMac,
          {"S1", "iPhone 16 Simulator (iOS 18.2)", "ios_simulator", "connected", true, std::nullopt},
          {"S2", "Watch Simulator (watchOS 11.0)", "watchos_simulator", "connected", true, std::nullopt}},
         {shutDownNote2}},
        {"go-ios missing: every iPhone and iPad is unknown",
         {{},
          {device("Phone", "iOS 18.1", "D1"), device("Pad", "iPadOS 18.1", "D2")},
          "host",
          std::nullopt,
          {},
          {missing}},
         {thisMac,
          {"D1", "Phone", "ios_device", "unknown", false, "go-ios is missing"},
          {"D2", "Pad", "ios_device", "unknown", false, "go-ios is missing"}},
         {missing}},
        {"on USB, not on USB, other systems and unknown USB devices",
         {{},
          {device("Phone", "iOS 18.1", "d1"), device("Away", "iOS 18.1", "D2"), device("Mac", "macOS 15.0", "M1"),
           device("Nameless", "iOS 18.1", std::nullopt)},
          "host",
          "/bin/go-ios",
          {"D1", "X9", "M1"},
          {}},
         {thisMac,
          {"d1", "Phone", "ios_device", "connected", true, std::nullopt},
          {"D2", "Away", "ios_device", "disconnected", false, "not connected by USB"},
          {"X9", "iPhone or iPad", "ios_device", "connected", true, std::nullopt},
          {"M1", "iPhone or iPad", "ios_device", "connected", true, std::nullopt}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = ListDevicesTool::listing(c.snapshot);
        // Order counts here: this computer, then the booted simulators, then the known devices,
        // and last the USB devices that matched no known one.
        EXPECT_EQ(listing.devices, c.devices);
        EXPECT_EQ(listing.notes, c.notes);
    }
}

TEST(ListDevicesToolTest, JsonLeavesOutAbsentReasonsAndEscapesSlashes) {
    const ListDevicesTool::Listing listing{
        {thisMac, {"D2", "Away", "ios_device", "disconnected", false, "not connected by USB"}}, {"see a/b"}};
    // The first device has no reason and so no "reason" key, while the second one has it as its
    // last key. The text is compared exactly, which also fixes the order of the other keys.
    EXPECT_EQ(ListDevicesTool::jsonText(listing),
              R"({"devices":[{"id":"local","name":"host","type":"macos","status":"connected","capturable":true},)"
              R"({"id":"D2","name":"Away","type":"ios_device","status":"disconnected","capturable":false,)"
              R"("reason":"not connected by USB"}],"notes":["see a\/b"]})");
    // Both keys stay when there is nothing to list, so a client can read the two arrays without
    // testing for them.
    EXPECT_EQ(ListDevicesTool::jsonText({}), R"({"devices":[],"notes":[]})");
}

// This computer has neither Xcode's tools nor go-ios: the snapshot lists itself and says why
// nothing else is there.
TEST(LiveDeviceEnumeratorTest, SnapshotWithoutXcodeOrGoIOS) {
    // A named object, so that it lasts until the end of the test; a temporary would be gone before
    // the snapshot is taken.
    TestSupport::ScopedEnv noOverrides("LUMIVANE_TOOL_OVERRIDES", nullptr);
    const DeviceSnapshot snapshot = TestSupport::runAwaitable(LiveDeviceEnumerator::snapshot());
    EXPECT_TRUE(snapshot.simulators.empty());
    EXPECT_TRUE(snapshot.devices.empty());
    EXPECT_EQ(snapshot.goIOS, std::nullopt);
    EXPECT_EQ(snapshot.localName, SourceRef::thisMac().name);
    // The order is fixed too: the note about simulators comes before the one about go-ios.
    EXPECT_EQ(snapshot.notes,
              (std::vector<std::string>{"Simulators cannot be listed or captured: `xcrun simctl` was not found. "
                                        "Simulators come with Xcode, which runs only on a Mac.",
                                        LiveDeviceEnumerator::goIOSMissingNote()}));
    // The note is formed once per process, where the first use looked for go-ios.
    const std::string& note = LiveDeviceEnumerator::goIOSMissingNote();
    // The directory in the middle of the note depends on where the program runs, so only the
    // beginning and the end are compared.
    EXPECT_TRUE(
        note.starts_with("iPhones and iPads cannot be captured: go-ios is not installed. Lumivane does not ship "
                         "it: put the go-ios program at /"))
        << note;
    EXPECT_TRUE(note.ends_with("/go-ios (beside lumivane) to capture them.")) << note;
}

TEST(LiveDeviceEnumeratorTest, ResolveCases) {
    using Target = DeviceSnapshot::Target;
    using Sim = DeviceSnapshot::Simulator;
    using Dev = DeviceSnapshot::Device;
    const std::string missing = LiveDeviceEnumerator::goIOSMissingNote();
    const std::string unknownX =
        "Unknown deviceId 'X': it is not 'local', not a simulator of this computer and not an iPhone or iPad connected by USB. "
        "list_devices shows what can be captured.";
    // Each entry serves one outcome: "AB12" is booted, "CD34" is shut down, "D1" is attached under
    // the spelling "d1", "D2" is known but not attached, and "E5" is attached but not known.
    const DeviceSnapshot withGo{
        {simulator("iPhone 16", "iOS 18.2", "AB12", true), simulator("Old", "iOS 17.0", "CD34", false)},
        {device("Phone", "iOS 18.1", "D1"), device("Away", "iOS 18.1", "D2")},
        "host",
        "/bin/go-ios",
        {"d1", "E5"},
        {"Note one."}};
    // A copy that differs only in what go-ios supplies. The attached list is emptied along with
    // the path, since without the program no USB device would have been found.
    DeviceSnapshot withoutGo = withGo;
    withoutGo.goIOS.reset();
    withoutGo.attached.clear();

    struct Case {
        const char* id;
        const DeviceSnapshot* snapshot;
        // A Target means that the id resolves; a string is the exact error text.
        std::variant<Target, std::string> expected;
    };
    // Ids match without regard to case, and the target carries the snapshot's spelling: "ab12"
    // gives "AB12". For a USB device it is the attached spelling that wins, so "D1" gives "d1".
    // "D2" fails in two ways: with go-ios it is not connected, without it the missing program is
    // named first. For an unknown id the snapshot's notes follow the error after a space.
    const Case cases[] = {
        {"ab12", &withGo, Target{Sim{"AB12", "iPhone 16 Simulator (iOS 18.2)"}}},
        {"CD34", &withGo,
         std::string("Old Simulator (iOS 17.0), CD34, is shut down. Boot it — `xcrun simctl boot CD34` — and call "
                     "start_capture again.")},
        {"D1", &withGo, Target{Dev{"d1", "Phone", "/bin/go-ios"}}},
        {"e5", &withGo, Target{Dev{"E5", "iPhone or iPad", "/bin/go-ios"}}},
        {"D2", &withGo,
         std::string("Away, D2, is not connected by USB. Connect it with a cable and unlock it; a device on Wi-Fi "
                     "cannot be captured.")},
        {"D2", &withoutGo, missing},
        {"X", &withGo, unknownX + " Note one."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto resolved = LiveDeviceEnumerator::resolve(c.id, *c.snapshot);
        if (const auto* target = std::get_if<Target>(&c.expected)) {
            // ASSERT leaves the test at once, which keeps the next line from reading a target out
            // of a failed result.
            ASSERT_TRUE(resolved) << resolved.error().text;
            EXPECT_EQ(*resolved, *target);
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().text, std::get<std::string>(c.expected));
        }
    }
}

}  // namespace

}  // namespace list_devices_tool_test
