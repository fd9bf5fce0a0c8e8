#include "Settings/AppearanceSettingsView.hpp"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Settings/SettingsStyle.hpp"
#include "Support/PaletteFollow.hpp"

AppearanceSettingsView::AppearanceSettingsView(ApplicationAppearance& appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance), choice_(appearance.choice()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* group = new QGroupBox("Appearance");
    auto* inner = new QVBoxLayout(group);
    picker_ = new QWidget;
    picker_->setObjectName("appearance-picker");
    picker_->setAccessibleName("Appearance");
    picker_->setAccessibleDescription("Choose System, Light, or Dark");
    auto* row = new QHBoxLayout(picker_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* buttons = new QButtonGroup(this);
    buttons->setExclusive(true);
    for (size_t i = 0; i < AppearanceChoices::all.size(); ++i) {
        const auto choice = AppearanceChoices::all[i];
        auto* segment = new QPushButton(QString::fromUtf8(AppearanceChoices::label(choice).data()));
        segment->setCheckable(true);
        segment->setChecked(choice == choice_);
        segment->setMinimumWidth(90);
        // One control: only the outer corners are round.
        const char* radius = i == 0 ? "border-top-left-radius: 5px; border-bottom-left-radius: 5px;"
                             : i + 1 == AppearanceChoices::all.size()
                                 ? "border-top-right-radius: 5px; border-bottom-right-radius: 5px;"
                                 : "";
        // A style sheet keeps the colours it was given when it was set, palette() references
        // included: it is set again with the new colours for every change of look.
        PaletteFollow::follow(segment, "segment-look", [segment, radius = QString(radius)](const QPalette& p) {
            // The keyboard's focus: a 2 px edge in the highlight (the text colour on the chosen
            // segment, which is filled with the highlight), its room taken from the padding.
            segment->setStyleSheet(
                QString("QPushButton { border: 1px solid %1; padding: 4px 12px; "
                        "background: %2; color: %3; %4 }"
                        "QPushButton:checked { background: %5; color: %6; }"
                        "QPushButton:focus { border: 2px solid %5; padding: 3px 11px; }"
                        "QPushButton:checked:focus { border-color: %7; }")
                    .arg(p.color(QPalette::Mid).name(), p.color(QPalette::Button).name(),
                         p.color(QPalette::ButtonText).name(), radius, p.color(QPalette::Highlight).name(),
                         p.color(QPalette::HighlightedText).name(), p.color(QPalette::WindowText).name()));
        });
        buttons->addButton(segment);
        row->addWidget(segment);
        segments_.push_back(segment);
        connect(segment, &QPushButton::clicked, this, [this, choice] {
            // The segment already chosen changes nothing.
            if (choice == choice_) return;
            choice_ = choice;
            appearance_.apply(choice);
        });
    }
    row->addStretch(1);
    inner->addWidget(picker_);
    inner->addWidget(SettingsStyle::caption(caption));
    layout->addWidget(group);
    layout->addStretch(1);
}
