/*
 * Describes what can be captured on this computer and turns a device id into a capture target or
 * an error that tells the user what to do. The snapshot coroutine fills in only the local name and
 * two notes on why simulators and iOS devices are absent. The lookup works on whichever snapshot
 * it is given, and its final error repeats that snapshot's notes, so the reason for an absence
 * reaches whoever asked for the id.
 */
#include "LiveDeviceEnumerator.hpp"

#include <algorithm>

#include "ExternalTools.hpp"
#include "Text.hpp"

namespace LiveDeviceEnumerator {

namespace {

constexpr std::string_view unnamedDevice = "iPhone or iPad";

std::string simulatorName(const SourceRef& simulator) {
    return simulator.name + " Simulator (" + simulator.osVersion + ")";
}

}  // namespace

// The text is built on the first call and kept for the life of the process, so the returned
// reference stays valid.
const std::string& goIOSMissingNote() {
    static const std::string note = "iPhones and iPads cannot be captured: go-ios is missing. It belongs beside lumivane, at " +
                                    ExternalTools::executableDirectory() + "/go-ios" +
                                    "; installing lumivane again puts it there.";
    return note;
}

asio::awaitable<DeviceSnapshot> snapshot() {
    // Simulators and USB devices are looked up with Xcode's tools and go-ios; neither is on
    // this computer's kind of system, so only this computer is listed, with the notes that say so.
    DeviceSnapshot out;
    out.notes.push_back(
        "Simulators cannot be listed or captured: `xcrun simctl` was not found. It comes with Xcode; the "
        "command-line tools alone do not have it.");
    out.notes.push_back(goIOSMissingNote());
    out.localName = SourceRef::thisMac().name;
    co_return out;
}

// Simulators are tried first, then devices attached by USB, then devices merely known. Ids match
// without regard to ASCII case, and a target carries the snapshot's spelling of the id, not the
// caller's. There is no branch for 'local', so callers must deal with that word beforehand.
std::expected<DeviceSnapshot::Target, ToolError> resolve(std::string_view deviceId, const DeviceSnapshot& snapshot) {
    for (const auto& simulator : snapshot.simulators) {
        if (!simulator.udid || !Text::equalsIgnoringAsciiCase(*simulator.udid, deviceId)) continue;
        const std::string name = simulatorName(simulator);
        if (!simulator.streamable)
            return std::unexpected(ToolError{name + ", " + *simulator.udid + ", is shut down. Boot it — `xcrun simctl boot " +
                                             *simulator.udid + "` — and call start_capture again."});
        return DeviceSnapshot::Simulator{*simulator.udid, name};
    }

    // Looked up ahead of the USB list because an attached entry is a bare id; the name comes from
    // here, or from the generic one when the device is not known.
    const auto known = std::find_if(snapshot.devices.begin(), snapshot.devices.end(), [&](const SourceRef& device) {
        return device.udid && Text::equalsIgnoringAsciiCase(*device.udid, deviceId);
    });
    const auto onUSB = std::find_if(snapshot.attached.begin(), snapshot.attached.end(),
                                    [&](const std::string& udid) { return Text::equalsIgnoringAsciiCase(udid, deviceId); });
    if (onUSB != snapshot.attached.end()) {
        if (!snapshot.goIOS) return std::unexpected(ToolError{goIOSMissingNote()});
        const std::string name = known != snapshot.devices.end() ? known->name : std::string(unnamedDevice);
        return DeviceSnapshot::Device{*onUSB, name, *snapshot.goIOS};
    }
    if (known != snapshot.devices.end()) {
        // The missing program is reported before the missing cable, since plugging the device in
        // would not help without it.
        if (!snapshot.goIOS) return std::unexpected(ToolError{goIOSMissingNote()});
        return std::unexpected(ToolError{known->name + ", " + *known->udid +
                                         ", is not connected by USB. Connect it with a cable and unlock it; a device on "
                                         "Wi-Fi cannot be captured."});
    }
    std::string text = "Unknown deviceId '" + std::string(deviceId) +
                       "': it is not 'local', not a simulator of this Mac and not an iPhone or iPad connected by USB. "
                       "list_devices shows what can be captured.";
    for (const auto& note : snapshot.notes) text += " " + note;
    return std::unexpected(ToolError{std::move(text)});
}

}  // namespace LiveDeviceEnumerator
