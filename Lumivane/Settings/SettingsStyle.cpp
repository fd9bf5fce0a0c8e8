#include "Settings/SettingsStyle.hpp"

#include <QFrame>

#include "Support/PaletteFollow.hpp"

namespace SettingsStyle {

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* header(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QPushButton* link(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A style sheet keeps the colours it was set with, palette(link) included: set again with
    // each look's colours. A disabled link is drawn as disabled text, so it does not look usable.
    PaletteFollow::follow(button, "link-look", [button](const QPalette& palette) {
        button->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 0; text-align: left; }"
                                      "QPushButton:disabled { color: %2; }")
                                  .arg(palette.color(QPalette::Link).name(),
                                       palette.color(QPalette::Disabled, QPalette::ButtonText).name()));
    });
    return button;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace SettingsStyle
