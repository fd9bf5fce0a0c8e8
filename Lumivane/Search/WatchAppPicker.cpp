/*
 * Shows the model's state as a toolbar button and, in its popover, a list of rows. Typed text and
 * clicks go straight to the model; its signals and those of its filter store come back through one
 * redraw, so the label and the rows are not changed directly by a click. The model is held by
 * reference and must outlive the picker.
 */
#include "Search/WatchAppPicker.hpp"

#include <QGuiApplication>
#include <QLabel>

#include "Search/FilterStore.hpp"
#include "Search/IconCache.hpp"
#include "Search/WatchAppPickerModel.hpp"
#include "Support/DesktopAppCatalog.hpp"
#include "Support/QtText.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SourceListPopup.hpp"

// The base class is constructed before model_ and icons_, so the callbacks handed to it may run
// only after this initialiser list has finished: each of them reads model_ through this.
WatchAppPicker::WatchAppPicker(WatchAppPickerModel& model, std::function<void()> onApply, QSize popoverSize,
                               QWidget* parent, Timekeeper& clock)
    : PickerButton(popoverSize, helpText,
                   {[this] { return model_.presented(); }, [this](bool value) { model_.setPresented(value); },
                    [this] { return makeList(); }, [this](SourceListPopup::ListContent& list) { fillList(list); }},
                   parent, clock),
      model_(model),
      icons_(std::make_unique<IconCache>(model.catalog())) {
    model_.setOnApply(onApply);

    const auto redraw = [this] {
        showLabel();
        popover().update();
    };
    connect(&model_, &WatchAppPickerModel::presentedChanged, this, redraw);
    connect(&model_, &WatchAppPickerModel::queryChanged, this, redraw);
    connect(&model_, &WatchAppPickerModel::runningAppsChanged, this, redraw);
    connect(&model_, &WatchAppPickerModel::installedAppsChanged, this, redraw);
    FilterStore& filters = model_.filterStore();
    connect(&filters, &FilterStore::filterChanged, this, redraw);
    connect(&filters, &FilterStore::recentlyWatchedChanged, this, redraw);

    // Installed locations are looked at again when the catalogue changes and when the app
    // becomes active (the user may have installed or removed an app meanwhile).
    if (const auto* desktop = dynamic_cast<const DesktopAppCatalog*>(&model_.catalog())) {
        connect(desktop, &DesktopAppCatalog::changed, this, [this] { model_.refreshInstalledApps(); });
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_.refreshInstalledApps();
    });
    // Runs after the connections, so a changed set of locations already redraws. The label is
    // still set by hand, because a refresh that finds nothing new emits no signal.
    model_.refreshInstalledApps();
    showLabel();
}

WatchAppPicker::~WatchAppPicker() = default;

QIcon WatchAppPicker::appIcon(const std::string& bundleId) const {
    if (auto icon = model_.icon(bundleId, *icons_)) return *icon;
    return SymbolIcons::icon("app.dashed");
}

void WatchAppPicker::showLabel() {
    if (const auto& filter = model_.filterStore().filter()) {
        showChoice(qtext(model_.displayName(filter->bundleId)), appIcon(filter->bundleId));
    } else {
        showChoice("All Apps", SymbolIcons::icon("square.grid.2x2"));
    }
}

SourceListPopup::ListContent* WatchAppPicker::makeList() {
    auto* list = new SourceListPopup::ListContent("Filter", [this] { model_.submit(); });
    // The list is the context object, so the connection ends with the list, even while the picker
    // lives on.
    connect(list->searchField(), &SourceListPopup::SearchField::textEdited, list,
            [this](const QString& text) { model_.setQuery(text.toStdString()); });
    fillList(*list);
    return list;
}

// Rebuilds the rows from the model. The first argument of a row marks the current choice; without
// a filter no app is current and "All Apps" is marked instead.
void WatchAppPicker::fillList(SourceListPopup::ListContent& list) {
    list.searchField()->setText(qtext(model_.query()));
    const auto& filter = model_.filterStore().filter();
    const std::string current = filter ? filter->bundleId : std::string();
    std::vector<QWidget*> rows;
    // Typing "org.kde.kate" brings up this row, typing "kate" does not. Submitting has no such
    // condition: the model takes any text that is not blank.
    if (model_.queryLooksLikeBundleId()) {
        rows.push_back(new SourceListPopup::Row(false, "Watch “" + qtext(model_.trimmedQuery()) + "”", std::nullopt,
                                                SymbolIcons::icon("binoculars"), [this] { model_.submit(); }));
    }
    rows.push_back(new SourceListPopup::Row(!filter, "All Apps", std::nullopt, SymbolIcons::icon("square.grid.2x2"),
                                            [this] { model_.pickAll(); }));
    // A section header is added only together with at least one row, so a query without matches
    // leaves no empty section.
    if (const auto recent = model_.recentMatches(); !recent.empty()) {
        rows.push_back(SourceListPopup::sectionHeader("Recently watched"));
        for (const auto& id : recent) {
            // The identifier is captured by value: the vector it comes from is gone by the time
            // the row is clicked. The running rows copy their app for the same reason.
            rows.push_back(new SourceListPopup::Row(current == id, qtext(model_.displayName(id)), qtext(id),
                                                    appIcon(id), [this, id] { model_.pickRecent(id); }));
        }
    }
    if (const auto running = model_.runningMatches(); !running.empty()) {
        rows.push_back(SourceListPopup::sectionHeader("Running apps"));
        for (const auto& app : running) {
            rows.push_back(new SourceListPopup::Row(current == app.bundleId, qtext(app.name), qtext(app.bundleId),
                                                    appIcon(app.bundleId), [this, app] { model_.pickRunning(app); }));
        }
    }
    list.setRows(rows);
}
