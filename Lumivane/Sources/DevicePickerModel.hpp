#pragma once
// The state and rules of the toolbar's source picker, without widgets: which sources pass the
// filter, the sections the popup shows, which rows are selected or disabled, the note that
// says which tool is missing, and what a pick does. The filter stays between openings for as
// long as the model lives.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "devices/SourceRef.hpp"

class SourceDiscovery;

class DevicePickerModel : public QObject {
    Q_OBJECT
public:
    struct Row {
        SourceRef source;
        bool selected = false;
        /// False for a known device that is not on USB: shown, but it cannot be picked.
        bool enabled = true;
        bool operator==(const Row&) const = default;
    };
    struct Section {
        std::string title;
        std::vector<Row> rows;
        bool operator==(const Section&) const = default;
    };

    /// `onSelect` switches the window to the picked source.
    DevicePickerModel(SourceDiscovery& discovery, SourceRef active, std::function<void(const SourceRef&)> onSelect,
                      QObject* parent = nullptr);

    SourceDiscovery& discovery() const { return discovery_; }
    const SourceRef& active() const { return active_; }
    void setActive(SourceRef active);
    bool presented() const { return presented_; }
    void setPresented(bool presented);
    const std::string& filter() const { return filter_; }
    void setFilter(std::string filter);
    /// This computer, as its section lists it.
    const SourceRef& thisComputer() const { return thisComputer_; }

    /// True when the filter, trimmed of spaces and tabs, is empty or is part of the source's
    /// name, compared without regard to letter case. Only the name counts.
    bool matches(const SourceRef& source) const;
    /// "This Computer", "Simulators", "Devices", each only with a source that passes the filter.
    std::vector<Section> sections() const;
    /// Why a list may be empty, or how to add a source; reads the whole device list.
    std::string availabilityNote() const;
    /// Calls `onSelect` with `source` and closes the popup; nothing for a disabled row.
    void pick(const SourceRef& source);

    static constexpr std::string_view helpText =
        "Log source — This Computer, a booted simulator, or a connected device";
    static constexpr std::string_view disabledHelp =
        "Connect this device via USB to stream its logs — Wi-Fi streaming isn't supported yet.";

Q_SIGNALS:
    void activeChanged();
    void presentedChanged(bool presented);
    void filterChanged();
    /// The discovery's lists or flags changed: the rows and the note may differ.
    void contentChanged();

private:
    static bool pickable(const SourceRef& source);

    SourceDiscovery& discovery_;
    SourceRef active_;
    SourceRef thisComputer_;
    std::function<void(const SourceRef&)> onSelect_;
    bool presented_ = false;
    std::string filter_;
};
