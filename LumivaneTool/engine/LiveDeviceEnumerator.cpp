/*
 * Gathers what can be captured into one snapshot, then matches a deviceId against that snapshot.
 * The tool checks come first because both listings take their results; the listings and the go-ios
 * question are then awaited together. Trouble with go-ios becomes a note beside whatever else was
 * found, and resolve() repeats the notes when it knows no such id. Its answer is only as fresh as
 * the snapshot passed in.
 */
#include "engine/LiveDeviceEnumerator.hpp"

#include <algorithm>

#include <asio/experimental/awaitable_operators.hpp>

#include "devices/DeviceCatalog.hpp"
#include "devices/GoIOS.hpp"
#include "Platform/Text.hpp"

namespace LiveDeviceEnumerator {

namespace {

// A name of "iPhone 15" with osVersion "17.2" gives "iPhone 15 Simulator (17.2)".
std::string simulatorName(const SourceRef& simulator) {
    return simulator.name + " Simulator (" + simulator.osVersion + ")";
}

}  // namespace

const std::string& goIOSMissingNote() {
    // Built on the first call, so the expected path is read once and the returned reference stays
    // valid for later callers.
    static const std::string note =
        "iPhones and iPads cannot be captured: go-ios is not installed. Lumivane does not ship it: put "
        "the go-ios program at " +
        GoIOS::expectedURL() + " (beside lumivane) to capture them.";
    return note;
}

namespace {

// A set goIOS does not mean that the listing worked: when it fails, goIOS and note are both set
// and attached is empty.
struct GoIOSAnswer {
    std::optional<std::string> goIOS;
    std::vector<std::string> attached;
    std::optional<std::string> note;
};

asio::awaitable<GoIOSAnswer> askGoIOS() {
    GoIOSAnswer answer;
    answer.goIOS = GoIOS::find();
    if (!answer.goIOS) {
        answer.note = goIOSMissingNote();
    } else if (auto attached = co_await GoIOS::attached(*answer.goIOS)) {
        answer.attached = std::move(*attached);
    } else {
        answer.note = "iPhones and iPads cannot be listed: go-ios said: " + attached.error().text;
    }
    co_return answer;
}

}  // namespace

asio::awaitable<DeviceSnapshot> snapshot() {
    using namespace asio::experimental::awaitable_operators;
    const bool simctl = co_await DeviceCatalog::toolExists("simctl");
    const bool devicectl = co_await DeviceCatalog::toolExists("devicectl");
    // The two listings and the go-ios question run side by side.
    auto [simulators, devices, go] = co_await (DeviceCatalog::discoverSimulators(simctl, true) &&
                                               DeviceCatalog::discoverDevices(devicectl) && askGoIOS());
    DeviceSnapshot out;
    out.simulators = std::move(simulators);
    out.devices = std::move(devices);
    if (!simctl)
        out.notes.push_back(
            "Simulators cannot be listed or captured: `xcrun simctl` was not found. Simulators come with Xcode, "
            "which runs only on a Mac.");
    out.goIOS = std::move(go.goIOS);
    out.attached = std::move(go.attached);
    if (go.note) out.notes.push_back(std::move(*go.note));
    out.localName = SourceRef::thisMac().name;
    co_return out;
}

std::expected<DeviceSnapshot::Target, ToolError> resolve(std::string_view deviceId, const DeviceSnapshot& snapshot) {
    for (const auto& simulator : snapshot.simulators) {
        // An entry without a udid can never match. Case is ignored, so "ab12" finds "AB12", and
        // the target carries the catalogue's spelling, not the caller's.
        if (!simulator.udid || !Text::equalsIgnoringAsciiCase(*simulator.udid, deviceId)) continue;
        const std::string name = simulatorName(simulator);
        if (!simulator.streamable)
            return std::unexpected(ToolError{name + ", " + *simulator.udid +
                                             ", is shut down. Boot it — `xcrun simctl boot " + *simulator.udid +
                                             "` — and call start_capture again."});
        return DeviceSnapshot::Simulator{*simulator.udid, name};
    }

    const GoIOS::Reach reach = GoIOS::reach(std::string(deviceId), snapshot.devices, snapshot.attached);
    if (reach.kind == GoIOS::Reach::Kind::onUSB) {
        if (!snapshot.goIOS) return std::unexpected(ToolError{goIOSMissingNote()});
        return DeviceSnapshot::Device{reach.udid, reach.name, *snapshot.goIOS};
    }
    if (reach.kind == GoIOS::Reach::Kind::notOnUSB) {
        // Without go-ios, askGoIOS() leaves the attached list empty, so absence from it proves
        // nothing about the cable. The missing tool is therefore reported first.
        if (!snapshot.goIOS) return std::unexpected(ToolError{goIOSMissingNote()});
        return std::unexpected(ToolError{GoIOS::notOnUSB(reach.name, reach.udid)});
    }
    std::string text =
        "Unknown deviceId '" + std::string(deviceId) +
        "': it is not 'local', not a simulator of this computer and not an iPhone or iPad connected by USB. "
        "list_devices shows what can be captured.";
    // An id may be unknown only because a listing could not run; the notes tell the caller so.
    for (const auto& note : snapshot.notes) text += " " + note;
    return std::unexpected(ToolError{std::move(text)});
}

}  // namespace LiveDeviceEnumerator
