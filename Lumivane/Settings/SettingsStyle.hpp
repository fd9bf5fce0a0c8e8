#pragma once
// Small pieces the settings tabs share: caption text in the secondary colour, a section title,
// a button drawn as a link.
#include <QLabel>
#include <QPushButton>

namespace SettingsStyle {

/// Wrapped plain text, smaller, in the secondary colour.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
/// A group's header text.
QLabel* header(const QString& text, QWidget* parent = nullptr);
/// A flat button in the link colour of the look in force (disabled: the disabled text colour).
QPushButton* link(const QString& text, QWidget* parent = nullptr);
/// A horizontal rule.
QWidget* divider(QWidget* parent = nullptr);

}  // namespace SettingsStyle
