/*
 * Shows the model's state as a toolbar button with a list popup and sends what the user does back
 * to the model. Typing and clicks only call the model; its four signals then all run one redraw,
 * which sets the button's label and has the popover update. The base class reaches the list
 * through the callbacks given at construction: one makes it, one fills it again from the model.
 */
#include "Sources/DevicePicker.hpp"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>

#include "Sources/DevicePickerModel.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/QtText.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SourceListPopup.hpp"

// The base is constructed before model_ is bound, so these callbacks must not be called from
// within the PickerButton constructor.
DevicePicker::DevicePicker(DevicePickerModel& model, QSize popoverSize, QWidget* parent, Timekeeper& clock)
    : PickerButton(popoverSize, qtext(DevicePickerModel::helpText),
                   {[this] { return model_.presented(); }, [this](bool value) { model_.setPresented(value); },
                    [this] { return makeList(); }, [this](SourceListPopup::ListContent& list) { fillList(list); }},
                   parent, clock),
      model_(model) {
    const auto redraw = [this] {
        showLabel();
        popover().update();
    };
    connect(&model_, &DevicePickerModel::presentedChanged, this, redraw);
    connect(&model_, &DevicePickerModel::activeChanged, this, redraw);
    connect(&model_, &DevicePickerModel::filterChanged, this, redraw);
    connect(&model_, &DevicePickerModel::contentChanged, this, redraw);
    // The signals report changes only, so the first label has to be set here.
    showLabel();
}

DevicePicker::~DevicePicker() = default;

// The name must stay equal to the one makeList gives the label; null while there is no list.
QLabel* DevicePicker::note() const { return list() ? list()->findChild<QLabel*>("availabilityNote") : nullptr; }

void DevicePicker::showLabel() {
    const auto& active = model_.active();
    showChoice(qtext(active.name), SymbolIcons::icon(active.symbol));
}

SourceListPopup::ListContent* DevicePicker::makeList() {
    // Submitting the filter does nothing: a pick is always a click on a row.
    auto* list = new SourceListPopup::ListContent("Filter", [] {});
    // Typed text comes back through filterChanged and redraw. Setting an unchanged filter emits
    // nothing, so the round ends there. With the list as context, the connection goes when the
    // list does.
    connect(list->searchField(), &SourceListPopup::SearchField::textEdited, list,
            [this](const QString& text) { model_.setFilter(text.toStdString()); });
    auto* footer = new QWidget;
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(14, 8, 14, 8);
    auto* note = new QLabel(footer);
    note->setObjectName("availabilityNote");
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont caption = note->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    note->setFont(caption);
    PaletteFollow::colour(note, PaletteFollow::role(QPalette::PlaceholderText));
    footerLayout->addWidget(note);
    list->setFooter(footer);
    // Runs after setFooter because fillList looks the note up among the list's children.
    fillList(*list);
    return list;
}

void DevicePicker::fillList(SourceListPopup::ListContent& list) {
    list.searchField()->setText(qtext(model_.filter()));
    std::vector<QWidget*> rows;
    for (const auto& section : model_.sections()) {
        rows.push_back(SourceListPopup::sectionHeader(qtext(section.title)));
        for (const auto& row : section.rows) {
            // The lambda below needs a copy of its own: the sections are a temporary that is gone
            // before a row can be clicked.
            const SourceRef source = row.source;
            auto* widget = new SourceListPopup::Row(row.selected, qtext(source.name), qtext(source.osVersion),
                                                    SymbolIcons::icon(source.symbol), [] {});
            if (row.enabled) {
                widget->setAction([this, source] { model_.pick(source); });
            } else {
                widget->setEnabled(false);
                widget->setToolTip(qtext(DevicePickerModel::disabledHelp));
                // A graphics effect belongs to one widget, so each disabled row gets a new one.
                auto* half = new QGraphicsOpacityEffect(widget);
                half->setOpacity(0.5);
                widget->setGraphicsEffect(half);
            }
            rows.push_back(widget);
        }
    }
    list.setRows(rows);
    if (auto* label = list.findChild<QLabel*>("availabilityNote")) label->setText(qtext(model_.availabilityNote()));
}
