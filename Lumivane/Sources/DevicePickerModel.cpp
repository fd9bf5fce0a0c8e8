/*
 * Combines this computer with the discovery's simulators and devices into the filtered sections of
 * the picker. Nothing derived is cached: sections and note are worked out at each call, so a view
 * has to ask again after a signal. The discovery's four signals are merged into contentChanged. A
 * pick goes out through the callback and closes the popup, but the active source changes only
 * through setActive.
 */
#include "Sources/DevicePickerModel.hpp"

#include <algorithm>

#include <QString>

#include "Sources/SourceDiscovery.hpp"
#include "Support/Observed.hpp"
#include "Support/QtText.hpp"

namespace {

/// Spaces and tabs off both ends; line breaks stay.
std::string_view trimmed(std::string_view text) {
    // " \tiPad " gives first 2 and last 5, so 4 characters, "iPad". Blank text must return early,
    // since substr throws for a start at npos.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

DevicePickerModel::DevicePickerModel(SourceDiscovery& discovery, SourceRef active,
                                     std::function<void(const SourceRef&)> onSelect, QObject* parent)
    : QObject(parent),
      discovery_(discovery),
      active_(std::move(active)),
      thisComputer_(SourceRef::thisMac()),
      onSelect_(std::move(onSelect)) {
    connect(&discovery_, &SourceDiscovery::simulatorsChanged, this, &DevicePickerModel::contentChanged);
    connect(&discovery_, &SourceDiscovery::devicesChanged, this, &DevicePickerModel::contentChanged);
    connect(&discovery_, &SourceDiscovery::toolchainAvailableChanged, this, &DevicePickerModel::contentChanged);
    connect(&discovery_, &SourceDiscovery::goIOSAvailableChanged, this, &DevicePickerModel::contentChanged);
}

void DevicePickerModel::setActive(SourceRef active) {
    if (Observed::assign(active_, std::move(active))) Q_EMIT activeChanged();
}

void DevicePickerModel::setPresented(bool presented) {
    if (Observed::assign(presented_, presented)) Q_EMIT presentedChanged(presented_);
}

void DevicePickerModel::setFilter(std::string filter) {
    // Stored untrimmed, so the search field gets back exactly what was typed, a trailing space
    // included.
    if (Observed::assign(filter_, std::move(filter))) Q_EMIT filterChanged();
}

bool DevicePickerModel::matches(const SourceRef& source) const {
    const std::string_view needle = trimmed(filter_);
    if (needle.empty()) return true;
    // Qt compares by Unicode case folding: "İ", "ß" and the like fold as the locale's users expect.
    return qtext(source.name).contains(qtext(std::string(needle)), Qt::CaseInsensitive);
}

bool DevicePickerModel::pickable(const SourceRef& source) {
    // Only devices can be refused; for other kinds the streamable flag is not looked at.
    return source.kind != SourceRef::Kind::device || source.streamable;
}

std::vector<DevicePickerModel::Section> DevicePickerModel::sections() const {
    const auto row = [this](const SourceRef& source) {
        const bool enabled = pickable(source);
        // An active device that stops being streamable loses its selection mark as well. Comparing
        // ids keeps the mark when other details of the source differ.
        return Row{source, enabled && source.id == active_.id, enabled};
    };
    const auto section = [&](std::string title, const std::vector<SourceRef>& sources) {
        Section out{std::move(title), {}};
        for (const auto& source : sources)
            if (matches(source)) out.rows.push_back(row(source));
        return out;
    };
    std::vector<Section> out;
    // Taken by value because the elements of an initializer list are const and could not be moved
    // from. The order here is the order shown.
    for (auto candidate : {section("This Computer", {thisComputer_}), section("Simulators", discovery_.simulators()),
                           section("Devices", discovery_.devices())}) {
        if (!candidate.rows.empty()) out.push_back(std::move(candidate));
    }
    return out;
}

std::string DevicePickerModel::availabilityNote() const {
    // The first case that holds wins: with both tools missing, only go-ios is reported.
    if (!discovery_.goIOSAvailable())
        return "iPhone and iPad logs are unavailable: go-ios is missing from this copy of Lumivane.";
    if (!discovery_.toolchainAvailable())
        return "Simulators are not available on Linux; connect a device via USB to stream it here.";
    const auto& devices = discovery_.devices();
    const bool anyStreamable = std::any_of(devices.begin(), devices.end(),
                                           [](const SourceRef& d) { return d.streamable; });
    // any_of is false for an empty list, so the first test keeps the USB hint for known devices.
    // Two devices with one streamable get the general note.
    if (!devices.empty() && !anyStreamable)
        return "Connect a device via USB to stream it — Wi-Fi streaming isn't supported yet.";
    return "Boot a simulator or connect a device via USB to stream it here.";
}

void DevicePickerModel::pick(const SourceRef& source) {
    // Judges the flags in the copy passed in, which date from when the row was built.
    if (!pickable(source)) return;
    // Don't read `source` after this call: it may live in the clicked row, which a redraw can
    // replace.
    if (onSelect_) onSelect_(source);
    setPresented(false);
}
