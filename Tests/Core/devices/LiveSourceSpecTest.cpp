// The command lines, roles, environments and decoders of this computer's, a simulator's and a
// device's live capture, and which of them are equal.
#include <gtest/gtest.h>

#include "Platform/ExternalTools.hpp"
#include "devices/LiveSourceSpec.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DeviceOSTraceDecoder.hpp"
#include "devices/GoIOS.hpp"
#include "devices/SimulatorLog.hpp"

namespace live_source_spec_test {

namespace {

using Strings = std::vector<std::string>;

// Keeps the path and the identifier fixed, so two specs made here differ only in the prefix or the
// name that a test passes.
LiveSourceSpec deviceSpec(Strings prefix = {}, std::string name = "Ada's iPhone") {
    return {"/opt/lumivane/go-ios", std::move(prefix), LiveSourceSpec::Wire::deviceOSTrace("00008030-001A", name)};
}

}  // namespace

// This computer and a simulator take a single level word and ignore the port; the simulator's
// command is the same log stream run through simctl spawn. A device needs the port and lists each
// kind to let through, or gives no level at debug. Its prefix is left out of the command even when
// one is set.
TEST(LiveSourceSpecTest, ArgumentsByWireLevelAndPort) {
    const struct {
        const char* what;
        LiveSourceSpec spec;
        CaptureLevel level;
        int port;
        Strings expected;
    } cases[] = {
        {"this computer at debug",
         LiveSourceSpec::thisMac(),
         CaptureLevel::debug,
         0,
         {"stream", "--style", "ndjson", "--level", "debug"}},
        {"this computer at info, the port ignored",
         LiveSourceSpec::thisMac(),
         CaptureLevel::info,
         51000,
         {"stream", "--style", "ndjson", "--level", "info"}},
        {"a simulator at default",
         LiveSourceSpec::simulator("SIM-1"),
         CaptureLevel::default_,
         0,
         {"simctl", "spawn", "SIM-1", "log", "stream", "--style", "ndjson", "--level", "default"}},
        {"a device at debug: no level argument",
         deviceSpec(),
         CaptureLevel::debug,
         51000,
         {"ostrace", "--udid", "00008030-001A", "--tunnel-info-port", "51000"}},
        {"a device at default",
         deviceSpec(),
         CaptureLevel::default_,
         40002,
         {"ostrace", "--udid", "00008030-001A", "--tunnel-info-port", "40002", "--level=default,error,fault"}},
        {"a device at info",
         deviceSpec(),
         CaptureLevel::info,
         7,
         {"ostrace", "--udid", "00008030-001A", "--tunnel-info-port", "7", "--level=default,info,error,fault"}},
        {"a device's prefix takes no part",
         deviceSpec({"simctl", "extra"}),
         CaptureLevel::debug,
         51000,
         {"ostrace", "--udid", "00008030-001A", "--tunnel-info-port", "51000"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.spec.arguments(c.level, c.port), c.expected) << c.what;
}

TEST(LiveSourceSpecTest, WhatEachLaunchDerivesFromTheSpec) {
    // Has the simulator's prefix and wire but another path to xcrun. Its role is plain "log
    // stream", so the prefix alone does not make a spec count as a simulator.
    const LiveSourceSpec otherXcrun{"/usr/local/bin/xcrun", SimulatorLog::streamPrefix("SIM-1"),
                                    LiveSourceSpec::Wire::consoleNDJSON()};
    // One flag covers environment, decoder and port, because all three go together: a device has
    // go-ios' cleaned environment, the trace decoder and a port, and the others have none of
    // these. The last row shows that the log tool's path is not enough to be this computer; the
    // arguments must match too.
    const struct {
        const char* what;
        LiveSourceSpec spec;
        std::string role;
        bool device;  // go-ios' environment, the trace decoder and a port
        bool thisMac;
    } cases[] = {
        {"this computer", LiveSourceSpec::thisMac(), "log stream", false, true},
        {"a simulator", LiveSourceSpec::simulator("SIM-1"), "simulator log stream", false, false},
        {"another path to xcrun", otherXcrun, "log stream", false, false},
        {"a device", deviceSpec(), "device log stream", true, false},
        {"the log tool with another prefix",
         {ExternalTools::logTool(), {"stream", "--x"}, {}},
         "log stream",
         false,
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.spec.role(), c.role) << c.what;
        EXPECT_EQ(c.spec.choosesPort(), c.device) << c.what;
        EXPECT_EQ(c.spec.isThisMac(), c.thisMac) << c.what;
        if (c.device) {
            EXPECT_EQ(c.spec.environment(), GoIOS::environment()) << c.what;
        } else {
            EXPECT_EQ(c.spec.environment(), std::nullopt) << c.what;
        }
        // decoder() returns a factory, and the second pair of parentheses calls it. The result is
        // held in a variable, so the first decoder is still alive when the addresses are compared
        // further down and a new one cannot reuse its memory.
        const auto decoder = c.spec.decoder()();
        EXPECT_EQ(dynamic_cast<DeviceOSTraceDecoder*>(decoder.get()) != nullptr, c.device) << c.what;
        EXPECT_EQ(dynamic_cast<ConsoleDecoder*>(decoder.get()) != nullptr, !c.device) << c.what;
        // A new decoder for every reader run.
        EXPECT_NE(c.spec.decoder()().get(), decoder.get()) << c.what;
    }
}

// Each inequality changes one part and keeps the rest: the device name, its case, one word of the
// prefix, the executable, then the wire.
TEST(LiveSourceSpecTest, EqualityComparesExecutablePrefixAndWire) {
    EXPECT_NE(deviceSpec({}, "Ada's iPhone"), deviceSpec({}, "Ada's iPad")) << "the name takes part";
    EXPECT_NE(deviceSpec({}, "iPhone"), deviceSpec({}, "iphone")) << "exact, case-sensitive";
    EXPECT_EQ(deviceSpec(), deviceSpec());
    const LiveSourceSpec a{"/usr/bin/xcrun", {"simctl", "spawn", "X", "log", "stream"}, {}};
    const LiveSourceSpec b{"/usr/bin/xcrun", {"simctl", "spawn", "X", "log", "stream"}, {}};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, (LiveSourceSpec{"/usr/bin/xcrun", {"simctl", "spawn", "Y", "log", "stream"}, {}}));
    EXPECT_NE(a, (LiveSourceSpec{"/usr/bin/xcrun2", a.argPrefix, {}}));
    // The identifier and name are both empty here, so only the kind of wire can tell the two specs
    // apart.
    EXPECT_NE((LiveSourceSpec{"/g", {}, {}}), (LiveSourceSpec{"/g", {}, LiveSourceSpec::Wire::deviceOSTrace("", "")}))
        << "the wires differ even without a payload";
}

// A source gives a spec only when it is enough to build the command. A simulator without its
// identifier has nothing to put after "simctl spawn", so it gives none.
TEST(LiveSourceSpecTest, APickedSourceMapsToItsSpec) {
    SourceRef simulator{SourceRef::Kind::simulator, "sim:S1", "iPhone 16", "18.2", "S1", std::nullopt, true, ""};
    // A copy of the simulator that loses only its identifier, so the missing result below can have
    // no other cause.
    SourceRef noUdid = simulator;
    noUdid.udid.reset();
    SourceRef device{SourceRef::Kind::device, "device:1",   "Ana's iPhone", "18.2",
                     "00008110-AB",           std::nullopt, true,           ""};
    EXPECT_EQ(LiveSourceSpec::forSource(SourceRef::thisMac()), LiveSourceSpec::thisMac());
    EXPECT_EQ(LiveSourceSpec::forSource(simulator), LiveSourceSpec::simulator("S1"));
    EXPECT_EQ(LiveSourceSpec::forSource(noUdid), std::nullopt);
    EXPECT_EQ(LiveSourceSpec::forSource(device), std::nullopt) << "the device opening flow makes its own";
}

}  // namespace live_source_spec_test
