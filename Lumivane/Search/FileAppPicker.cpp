/*
 * A toolbar button and its popover list, both drawn from the model and the filter store it holds.
 * The model's signals and the store's process scope signal refresh the popover, and a scope change
 * also renames the button. Typed text goes to the model as the query, and clicking a row calls
 * pick, which sets the scope, so the new label arrives through the store's signal rather than from
 * the click itself.
 */
#include "Search/FileAppPicker.hpp"

#include <QLabel>

#include "Search/FileAppPickerModel.hpp"
#include "Search/FilterStore.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SourceListPopup.hpp"

// The callbacks read model_, which is bound only after the PickerButton base is built, so the base
// constructor must not run them.
FileAppPicker::FileAppPicker(FileAppPickerModel& model, std::function<void()> onApply, QSize popoverSize,
                             QWidget* parent, Timekeeper& clock)
    : PickerButton(popoverSize, helpText,
                   {[this] { return model_.presented(); }, [this](bool value) { model_.setPresented(value); },
                    [this] { return makeList(); }, [this](SourceListPopup::ListContent& list) { fillList(list); }},
                   parent, clock),
      model_(model) {
    model_.setOnApply(std::move(onApply));
    connect(&model_, &FileAppPickerModel::presentedChanged, this, [this] { popover().update(); });
    connect(&model_, &FileAppPickerModel::appsChanged, this, [this] { popover().update(); });
    connect(&model_, &FileAppPickerModel::queryChanged, this, [this] { popover().update(); });
    connect(&model_.filterStore(), &FilterStore::processScopeChanged, this, [this] {
        showLabel();
        popover().update();
    });
    // The signal reports only later changes, so a scope that is already set has to be shown here.
    showLabel();
}

void FileAppPicker::showLabel() {
    const auto& scope = model_.filterStore().processScope();
    if (scope) {
        showChoice(QString::fromStdString(*scope), SymbolIcons::icon("cpu"));
    } else {
        showChoice("All Apps", SymbolIcons::icon("square.grid.2x2"));
    }
}

SourceListPopup::ListContent* FileAppPicker::makeList() {
    auto* list = new SourceListPopup::ListContent("Filter", [] {});
    connect(list->searchField(), &SourceListPopup::SearchField::textEdited, list,
            [this](const QString& text) { model_.setQuery(text.toStdString()); });
    fillList(*list);
    return list;
}

// Rebuilds the rows from the model's present state, both for a new list and on a refresh. "All
// Apps" stays whatever the query is; the header is left out when no app matches.
void FileAppPicker::fillList(SourceListPopup::ListContent& list) {
    list.searchField()->setText(QString::fromStdString(model_.query()));
    const auto& scope = model_.filterStore().processScope();
    std::vector<QWidget*> rows;
    rows.push_back(new SourceListPopup::Row(!scope, "All Apps", std::nullopt, SymbolIcons::icon("square.grid.2x2"),
                                            [this] { model_.pick(std::nullopt); }));
    const auto visible = model_.visibleApps();
    if (!visible.empty()) {
        rows.push_back(SourceListPopup::sectionHeader("Apps in this file"));
        for (const auto& app : visible) {
            // An empty scope equals no name, so then only "All Apps" is marked. The click handler
            // copies the name because `visible` ends with this call.
            rows.push_back(new SourceListPopup::Row(scope == app.name, QString::fromStdString(app.name),
                                                    QString::fromStdString(FileAppPickerModel::countText(app.count)),
                                                    SymbolIcons::icon("cpu"),
                                                    [this, name = app.name] { model_.pick(name); }));
        }
    }
    list.setRows(rows);
}
