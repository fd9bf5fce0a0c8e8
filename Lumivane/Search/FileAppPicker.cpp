#include "Search/FileAppPicker.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "Search/FileAppPickerModel.hpp"
#include "Search/FilterStore.hpp"
#include "Search/InstantPopover.hpp"
#include "Search/SegmentButton.hpp"
#include "Search/SourceListPopup.hpp"
#include "Support/SymbolIcons.hpp"

FileAppPicker::FileAppPicker(FileAppPickerModel& model, std::function<void()> onApply, QSize popoverSize,
                             QWidget* parent)
    : QWidget(parent), model_(model) {
    model_.setOnApply(std::move(onApply));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new SegmentButton(this);
    button_->setToolTip(helpText);
    layout->addWidget(button_);
    popover_ = new InstantPopover(
        button_, popoverSize, InstantPopover::ArrowEdge::bottom, [this] { return model_.presented(); },
        [this](bool value) { model_.setPresented(value); }, [this] { return makeList(); },
        [this](QWidget* content) { fillList(*static_cast<SourceListPopup::ListContent*>(content)); });
    connect(button_, &QAbstractButton::clicked, this, [this] { model_.setPresented(!model_.presented()); });
    connect(&model_, &FileAppPickerModel::presentedChanged, this, [this] { popover_->update(); });
    connect(&model_, &FileAppPickerModel::appsChanged, this, [this] { popover_->update(); });
    connect(&model_, &FileAppPickerModel::queryChanged, this, [this] { popover_->update(); });
    connect(&model_.filterStore(), &FilterStore::processScopeChanged, this, [this] {
        showLabel();
        popover_->update();
    });
    showLabel();
}

SourceListPopup::ListContent* FileAppPicker::list() const {
    return qobject_cast<SourceListPopup::ListContent*>(popover_->content());
}

void FileAppPicker::showLabel() {
    const auto& scope = model_.filterStore().processScope();
    if (scope) {
        button_->setText(QString::fromStdString(*scope));
        button_->setIcon(SymbolIcons::icon("cpu"));
    } else {
        button_->setText("All Apps");
        button_->setIcon(SymbolIcons::icon("square.grid.2x2"));
    }
    button_->updateGeometry();
    button_->adjustSize();
}

QWidget* FileAppPicker::makeList() {
    auto* list = new SourceListPopup::ListContent("Filter", [] {});
    connect(list->searchField(), &SourceListPopup::SearchField::textEdited, list,
            [this](const QString& text) { model_.setQuery(text.toStdString()); });
    fillList(*list);
    return list;
}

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
            rows.push_back(new SourceListPopup::Row(scope == app.name, QString::fromStdString(app.name),
                                                    QString::fromStdString(FileAppPickerModel::countText(app.count)),
                                                    SymbolIcons::icon("cpu"), [this, name = app.name] { model_.pick(name); }));
        }
    }
    list.setRows(rows);
}
