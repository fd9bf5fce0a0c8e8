/*
 * Turns the transport's device records into plain entries of its own and those into the JSON text
 * of the answer, keeping their order through both steps.
 */
#include "mcp/ListAndroidDevicesTool.hpp"

#include <nlohmann/json.hpp>

#include "mcp/MCPServer.hpp"

namespace ListAndroidDevicesTool {

std::vector<AndroidDevice> devices(const std::vector<ADBTransport::Device>& from) {
    std::vector<AndroidDevice> out;
    out.reserve(from.size());
    // Filled by position: the values must follow the field order of AndroidDevice, and two swapped
    // strings would still compile.
    for (const auto& device : from)
        out.push_back({device.serial, device.state, device.product, device.model, device.device, device.isEmulator()});
    return out;
}

std::string jsonText(const std::vector<AndroidDevice>& devices) {
    try {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& device : devices) {
            // Ordered JSON keeps keys as inserted, so isEmulator stays last whichever identity
            // keys are absent.
            nlohmann::ordered_json entry = {{"serial", device.serial}, {"state", device.state}};
            if (device.product) entry["product"] = *device.product;
            if (device.model) entry["model"] = *device.model;
            if (device.device) entry["device"] = *device.device;
            entry["isEmulator"] = device.isEmulator;
            list.push_back(std::move(entry));
        }
        return MCPServer::encode(list);
    } catch (const nlohmann::json::exception&) {
        return "[]";
    }
}

}  // namespace ListAndroidDevicesTool
