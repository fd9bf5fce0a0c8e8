// ctest-labels: threaded
// Source discovery over fakes: xcrun, xcode-select and go-ios are the replaying fake in the
// override folder, their answers changed between passes; pauses follow a fake clock.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeTime.hpp"
#include "Sources/SourceDiscovery.hpp"
#include "Support/ReplayFolder.hpp"
#include "Support/TestSupport.hpp"
#include "devices/DeviceCatalog.hpp"
#include "devices/SourceRef.hpp"

namespace source_discovery_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

const std::string bootedSimulator = R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-18-2":[
  {"udid":"S1","name":"iPhone 16","state":"Booted","isAvailable":true,"deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.iPhone-16"}]}})";
const std::string shutDownSimulator = R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-18-2":[
  {"udid":"S1","name":"iPhone 16","state":"Shutdown","isAvailable":true,"deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.iPhone-16"}]}})";
const std::string knownPhone =
    R"({"result":{"devices":[{"identifier":"ID-1","deviceProperties":{"name":"Ana's iPhone","osVersionNumber":"18.2"},)"
    R"("hardwareProperties":{"platform":"iOS","reality":"physical","udid":"00008110-AB","marketingName":"iPhone 16 Pro"}}]}})";
const std::string phoneOnUSB = R"({"deviceList":["00008110-AB"]})";
const std::string nothingOnUSB = R"({"deviceList":[]})";

using AppTestSupport::FakeTime;

class SourceDiscoveryTest : public TestSupport::ReplayFolderTest {
protected:
    SourceDiscoveryTest() : overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()) { clearFake(); }
    ~SourceDiscoveryTest() override {
        // The polling task ends with its object: let it see that before the fakes go.
        for (auto& discovery : made_) discovery.reset();
        time.advance(1h);
        AppTestSupport::runFor(100ms);
    }

    /// Puts the named tools in the override folder; the others are missing.
    void install(std::initializer_list<const char*> tools) {
        for (const char* tool : tools)
            std::filesystem::create_symlink(TestSupport::fakePath("replay"), tools_.file(tool));
    }
    void answer(const std::string& key, const std::string& text) { TestSupport::writeFile(fake->file(key), text); }
    /// How often the fake was called with this first argument.
    int count(const std::string& key) const {
        const auto path = fake->file(key + ".count");
        // The fake rewrites the file on each call: a read may catch it empty.
        const std::string text = std::filesystem::exists(path) ? TestSupport::readFile(path) : std::string();
        return text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ? 0 : std::stoi(text);
    }
    SourceDiscovery& make() {
        made_.push_back(std::make_unique<SourceDiscovery>(time));
        return *made_.back();
    }
    /// Runs until the fake has been called `calls` times with this first argument and the pass
    /// that made the call has published (its pause began).
    bool passed(const std::string& key, int calls) {
        const size_t pauses = static_cast<size_t>(calls);
        return AppTestSupport::runUntil([&] { return count(key) >= calls && time.asked.size() >= pauses; }, 15s);
    }

    TempDir tools_;
    ScopedEnv overrides_;
    std::vector<std::unique_ptr<SourceDiscovery>> made_;

public:
    FakeTime time;
};

TEST_F(SourceDiscoveryTest, WithoutAnyToolBothFlagsTurnFalseAndNoPassRuns) {
    if (std::filesystem::exists("/usr/bin/xcrun") || std::filesystem::exists("/usr/bin/xcode-select"))
        GTEST_SKIP() << "this machine has the Xcode tools";
    auto& discovery = make();
    EXPECT_TRUE(discovery.toolchainAvailable());
    EXPECT_TRUE(discovery.goIOSAvailable());
    QSignalSpy toolchain(&discovery, &SourceDiscovery::toolchainAvailableChanged);
    QSignalSpy goIOS(&discovery, &SourceDiscovery::goIOSAvailableChanged);
    discovery.startPolling(4s);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !discovery.goIOSAvailable(); }));
    EXPECT_FALSE(discovery.toolchainAvailable());
    EXPECT_EQ(toolchain.count(), 1);
    EXPECT_EQ(goIOS.count(), 1);
    time.advance(1h);
    AppTestSupport::runFor(200ms);
    EXPECT_TRUE(time.asked.empty()) << "no pass, no pause";
    EXPECT_TRUE(discovery.simulators().empty());
    EXPECT_TRUE(discovery.devices().empty());
    EXPECT_TRUE(discovery.polling()) << "and no later call starts another task";
}

TEST_F(SourceDiscoveryTest, WithGoIOSOnlyEveryDeviceOnUSBIsAnUnnamedStreamableEntry) {
    if (std::filesystem::exists("/usr/bin/xcrun") || std::filesystem::exists("/usr/bin/xcode-select"))
        GTEST_SKIP() << "this machine has the Xcode tools";
    install({"go-ios"});
    answer("go-ios.list.out", phoneOnUSB);
    auto& discovery = make();
    discovery.startPolling(4s);
    ASSERT_TRUE(passed("go-ios.list", 1));
    EXPECT_FALSE(discovery.toolchainAvailable());
    EXPECT_TRUE(discovery.goIOSAvailable());
    EXPECT_TRUE(discovery.simulators().empty());
    ASSERT_EQ(discovery.devices().size(), 1u);
    EXPECT_EQ(discovery.devices()[0], (SourceRef{SourceRef::Kind::device, "device:00008110-AB", "iPhone or iPad", "",
                                                 "00008110-AB", std::nullopt, true, "iphone"}));
    EXPECT_EQ(time.asked, std::vector<std::chrono::nanoseconds>{4s});
}

TEST_F(SourceDiscoveryTest, ListsFollowTheToolsFromPassToPassAndUnchangedListsSayNothing) {
    install({"go-ios", "xcrun", "xcode-select"});
    answer("xcrun.simctl.1.out", bootedSimulator);
    answer("xcrun.simctl.2.out", bootedSimulator);
    answer("xcrun.simctl.out", shutDownSimulator);
    answer("xcrun.devicectl.out", knownPhone);
    answer("go-ios.list.1.out", phoneOnUSB);
    answer("go-ios.list.2.out", phoneOnUSB);
    answer("go-ios.list.3.out", nothingOnUSB);
    answer("go-ios.list.4.out", "");
    answer("go-ios.list.4.status", "1");  // a failing list counts as empty for its pass
    answer("go-ios.list.out", phoneOnUSB);
    auto& discovery = make();
    QSignalSpy simulators(&discovery, &SourceDiscovery::simulatorsChanged);
    QSignalSpy devices(&discovery, &SourceDiscovery::devicesChanged);
    QSignalSpy toolchain(&discovery, &SourceDiscovery::toolchainAvailableChanged);
    discovery.startPolling(4s);

    ASSERT_TRUE(passed("go-ios.list", 1));
    EXPECT_TRUE(discovery.toolchainAvailable());
    EXPECT_TRUE(discovery.goIOSAvailable());
    EXPECT_EQ(toolchain.count(), 0) << "true from the start";
    ASSERT_EQ(discovery.simulators().size(), 1u);
    EXPECT_EQ(discovery.simulators()[0].id, "sim:S1");
    ASSERT_EQ(discovery.devices().size(), 1u);
    EXPECT_EQ(discovery.devices()[0].name, "Ana's iPhone");
    EXPECT_TRUE(discovery.devices()[0].streamable);
    EXPECT_EQ(simulators.count(), 1);
    EXPECT_EQ(devices.count(), 1);

    struct Pass {
        size_t simulators;
        bool streamable;
        int simulatorSignals, deviceSignals;
    };
    const Pass later[] = {
        {1, true, 1, 1},   // the same answers: no signal
        {0, false, 2, 2},  // simulator shut down, phone unplugged (known, so still listed)
        {0, false, 2, 2},  // go-ios fails: still nothing on USB
        {0, true, 2, 3},   // plugged back in
    };
    int pass = 1;
    for (const auto& p : later) {
        ++pass;
        SCOPED_TRACE("pass " + std::to_string(pass));
        time.advance(4s);
        ASSERT_TRUE(passed("go-ios.list", pass));
        EXPECT_EQ(discovery.simulators().size(), p.simulators);
        ASSERT_EQ(discovery.devices().size(), 1u);
        EXPECT_EQ(discovery.devices()[0].streamable, p.streamable);
        EXPECT_EQ(simulators.count(), p.simulatorSignals);
        EXPECT_EQ(devices.count(), p.deviceSignals);
    }
    // The tools were looked for once: two xcode-select runs (simctl, devicectl) in five passes.
    EXPECT_EQ(count("xcode-select.-p"), 2);
    EXPECT_EQ(count("xcrun.simctl"), 5);
}

TEST_F(SourceDiscoveryTest, TwoWindowsShareOneTaskWhosePassesNeverOverlap) {
    install({"go-ios", "xcrun", "xcode-select"});
    answer("xcrun.simctl.out", bootedSimulator);
    answer("xcrun.devicectl.out", knownPhone);
    answer("go-ios.list.out", phoneOnUSB);
    // Every listing takes 3 s.
    for (const char* key : {"xcrun.simctl.sleep", "xcrun.devicectl.sleep", "go-ios.list.sleep"}) answer(key, "3");
    auto& discovery = make();
    discovery.startPolling(4s);
    discovery.startPolling(1s);  // the second window's call

    // The three listings of a pass run at once: one after the other, the last would start 6 s
    // after the first; together, all have started before the first could end.
    ASSERT_TRUE(AppTestSupport::runUntil(
        [&] { return count("xcrun.simctl") + count("xcrun.devicectl") + count("go-ios.list") > 0; }, 10s));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(AppTestSupport::runUntil(
        [&] { return count("xcrun.simctl") == 1 && count("xcrun.devicectl") == 1 && count("go-ios.list") == 1; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - first, 3s);
    EXPECT_TRUE(time.asked.empty()) << "the pass waits for all three";
    // Moving the clock while the pass runs starts no other pass: the pause begins after it.
    time.advance(1h);
    ASSERT_TRUE(passed("go-ios.list", 1));
    EXPECT_EQ(count("go-ios.list"), 1);
    EXPECT_EQ(discovery.simulators().size(), 1u);
    EXPECT_EQ(time.asked, std::vector<std::chrono::nanoseconds>{4s}) << "the first window's pause";
    time.advance(3900ms);
    AppTestSupport::runFor(200ms);
    EXPECT_EQ(count("go-ios.list"), 1);
    time.advance(100ms);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return count("go-ios.list") == 2; }));
    EXPECT_EQ(count("xcode-select.-p"), 2) << "one task checked the tools";
    // The suite ends only after that pass has asked for its pause: its listings run on pool
    // threads, which must not outlive the program's statics.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return time.asked.size() == 2; }, 10s));
}

TEST_F(SourceDiscoveryTest, AGoneObjectEndsItsTaskAndItsPassWritesNothing) {
    install({"go-ios"});
    answer("go-ios.list.out", phoneOnUSB);
    answer("go-ios.list.sleep", "1");
    auto& discovery = make();
    discovery.startPolling(4s);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return count("go-ios.list") == 1; }));
    made_.clear();  // gone while its pass runs
    AppTestSupport::runFor(1500ms);
    time.advance(1h);
    AppTestSupport::runFor(200ms);
    EXPECT_EQ(count("go-ios.list"), 1);
    EXPECT_TRUE(time.asked.empty());
}

}  // namespace

}  // namespace source_discovery_test
