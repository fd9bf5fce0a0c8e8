/*
 * Builds the value that describes one live stream and derives the child's launch details from it.
 * The factories fix the program, leading arguments and wire. The const methods then branch on the
 * wire, leaving a device's arguments and environment to GoIOS and settling the console case here.
 */
#include "devices/LiveSourceSpec.hpp"

#include "Platform/ExternalTools.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DeviceOSTraceDecoder.hpp"
#include "devices/GoIOS.hpp"
#include "devices/SimulatorLog.hpp"

LiveSourceSpec LiveSourceSpec::thisMac() { return {ExternalTools::logTool(), {"stream"}, Wire::consoleNDJSON()}; }

LiveSourceSpec LiveSourceSpec::simulator(const std::string& udid) {
    return {SimulatorLog::xcrun(), SimulatorLog::streamPrefix(udid), Wire::consoleNDJSON()};
}

LiveSourceSpec LiveSourceSpec::device(std::string udid, std::string name) {
    return {GoIOS::expectedURL(), {}, Wire::deviceOSTrace(std::move(udid), std::move(name))};
}

std::optional<LiveSourceSpec> LiveSourceSpec::forSource(const SourceRef& source) {
    switch (source.kind) {
    case SourceRef::Kind::mac: return thisMac();
    case SourceRef::Kind::simulator:
        if (source.udid) return simulator(*source.udid);
        return std::nullopt;
    case SourceRef::Kind::device: return std::nullopt;
    }
    // Reached only if `kind` holds a value outside the enumerators.
    return std::nullopt;
}

std::vector<std::string> LiveSourceSpec::arguments(CaptureLevel level, int port) const {
    if (wire.isDevice()) return GoIOS::ostraceArguments(wire.udid, port, level);
    std::vector<std::string> out = argPrefix;
    // Appended last so that, for a simulator, the flags follow "log stream" and reach the log tool
    // rather than simctl.
    out.insert(out.end(), {"--style", "ndjson", "--level", std::string(CaptureLevels::rawValue(level))});
    return out;
}

std::string LiveSourceSpec::role() const {
    if (wire.isDevice()) return "device log stream";
    // Both console sources share one wire, so only the program's path tells a simulator from this
    // computer.
    return executableURL == SimulatorLog::xcrun() ? "simulator log stream" : "log stream";
}

std::optional<std::map<std::string, std::string>> LiveSourceSpec::environment() const {
    if (wire.isDevice()) return GoIOS::environment();
    return std::nullopt;
}

RowDecoderFactory LiveSourceSpec::decoder() const {
    if (wire.isDevice()) return [] { return std::make_unique<DeviceOSTraceDecoder>(); };
    return [] { return std::make_unique<ConsoleDecoder>(); };
}
