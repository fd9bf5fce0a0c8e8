/*
 * Keeps the list of recent servers in memory and writes it to the settings as JSON. The
 * constructor decodes the stored text; remember() rebuilds the list, notifies through
 * setConnections() and then saves.
 */
#include "Sources/DLTConnectionStore.hpp"

#include <nlohmann/json.hpp>

#include "Support/Observed.hpp"
#include "Support/Settings.hpp"

namespace {

std::vector<DLTConnection> decode(const std::string& text) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an array and so ends as an empty list.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_array()) return {};
    std::vector<DLTConnection> list;
    for (const auto& entry : value) {
        if (!entry.is_object()) return {};
        const auto host = entry.find("host");
        const auto port = entry.find("port");
        if (host == entry.end() || !host->is_string()) return {};
        if (port == entry.end() || !port->is_number_integer()) return {};
        const auto number = port->get<int64_t>();
        // Checked before the cast, which would otherwise wrap 65536 to port 0.
        if (number < 0 || number > 65535) return {};
        list.push_back({host->get<std::string>(), static_cast<uint16_t>(number)});
    }
    return list;
}

}  // namespace

DLTConnectionStore::DLTConnectionStore(Settings& settings, QObject* parent)
    : QObject(parent), settings_(settings), connections_(decode(settings.text(key, ""))) {}

void DLTConnectionStore::setConnections(std::vector<DLTConnection> connections) {
    if (Observed::assign(connections_, std::move(connections))) Q_EMIT connectionsChanged();
}

void DLTConnectionStore::remember(const std::string& host, uint16_t port) {
    const DLTConnection added{host, port};
    std::vector<DLTConnection> list{added};
    // Skipping the same id moves a known server to the front instead of listing it twice.
    for (const auto& entry : connections_)
        if (entry.id() != added.id()) list.push_back(entry);
    // With 10 saved servers a new one makes 11, and the last, least recently used, is dropped.
    if (list.size() > limit) list.resize(limit);
    setConnections(std::move(list));
    save();
}

void DLTConnectionStore::save() {
    auto array = nlohmann::json::array();
    for (const auto& entry : connections_) array.push_back({{"host", entry.host}, {"port", entry.port}});
    // Text that cannot be encoded (not UTF-8) leaves the stored list as it was.
    try {
        settings_.setText(key, array.dump());
    } catch (const nlohmann::json::exception&) {}
}
