/*
 * Builds the device list from one snapshot and encodes it as JSON. The list grows in passes: the
 * local computer, the simulators that can stream, the known iPhones and iPads, then the attached
 * devices the third pass did not list. That last pass relies on the identifiers gathered by the
 * one before it. Simulators left out because they are shut down become a count in the notes.
 */
#include "mcp/ListDevicesTool.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "devices/GoIOS.hpp"
#include "mcp/MCPServer.hpp"
#include "Platform/Text.hpp"

namespace ListDevicesTool {

namespace {

bool containsIgnoringCase(const std::vector<std::string>& list, std::string_view value) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return Text::equalsIgnoringAsciiCase(item, value); });
}

// Lower-cases the text before the first space: "iOS 17.2" gives "ios_simulator", and a text
// without a space is used whole.
std::string simulatorType(const std::string& osVersion) {
    const auto space = osVersion.find(' ');
    return Text::asciiLower(space == std::string::npos ? osVersion : osVersion.substr(0, space)) + "_simulator";
}

}  // namespace

Listing listing(const DeviceSnapshot& snapshot) {
    Listing out;
    out.devices.push_back({"local", snapshot.localName, "macos", "connected", true, std::nullopt});
    size_t shutDown = 0;
    for (const auto& simulator : snapshot.simulators) {
        // Counted before the identifier check, so a shut-down simulator without one still reaches
        // the note; a streamable one without an identifier is dropped uncounted.
        if (!simulator.streamable) ++shutDown;
        if (!simulator.udid || !simulator.streamable) continue;
        out.devices.push_back({*simulator.udid, simulator.name + " Simulator (" + simulator.osVersion + ")",
                               simulatorType(simulator.osVersion), "connected", true, std::nullopt});
    }
    std::vector<std::string> listed;
    for (const auto& device : snapshot.devices) {
        if (!device.udid || !(device.osVersion.starts_with("iOS") || device.osVersion.starts_with("iPadOS"))) continue;
        listed.push_back(*device.udid);
        Device entry{*device.udid, device.name, "ios_device", "", false, std::nullopt};
        // Without go-ios the attached list is not consulted here, so the status stays unknown
        // instead of claiming a disconnection.
        if (!snapshot.goIOS) {
            entry.status = "unknown";
            entry.reason = "go-ios is missing";
        } else if (containsIgnoringCase(snapshot.attached, *device.udid)) {
            entry.status = "connected";
            entry.capturable = true;
        } else {
            entry.status = "disconnected";
            entry.reason = "not connected by USB";
        }
        out.devices.push_back(std::move(entry));
    }
    // An attached device skipped above for its OS prefix also lands here, under the placeholder
    // name.
    for (const auto& udid : snapshot.attached)
        if (!containsIgnoringCase(listed, udid))
            out.devices.push_back(
                {udid, std::string(GoIOS::unnamedDevice), "ios_device", "connected", true, std::nullopt});
    out.notes = snapshot.notes;
    if (shutDown > 0)
        out.notes.push_back(std::to_string(shutDown) +
                            " simulator(s) are shut down and not listed. A simulator is captured while it is booted: "
                            "`xcrun simctl boot <udid>`.");
    return out;
}

std::string jsonText(const Listing& listing) {
    try {
        nlohmann::ordered_json devices = nlohmann::ordered_json::array();
        for (const auto& device : listing.devices) {
            nlohmann::ordered_json entry = {{"id", device.id},
                                            {"name", device.name},
                                            {"type", device.type},
                                            {"status", device.status},
                                            {"capturable", device.capturable}};
            if (device.reason) entry["reason"] = *device.reason;
            devices.push_back(std::move(entry));
        }
        return MCPServer::encode({{"devices", std::move(devices)}, {"notes", listing.notes}});
    } catch (const nlohmann::json::exception&) {
        // Same shape as a real answer, so a reader finds both keys; even the local computer is
        // missing from it.
        return R"({"devices":[],"notes":[]})";
    }
}

}  // namespace ListDevicesTool
