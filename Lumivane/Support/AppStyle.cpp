#include "Support/AppStyle.hpp"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QStandardPaths>
#include <QStyleFactory>

namespace AppStyle {

QPalette palette(Appearance appearance) {
    QPalette p;
    const bool dark = appearance == Appearance::dark;
    const QColor window = dark ? QColor(0x2b, 0x2b, 0x2e) : QColor(0xf2, 0xf2, 0xf4);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x21) : QColor(0xff, 0xff, 0xff);
    const QColor alternate = dark ? QColor(0x26, 0x26, 0x2a) : QColor(0xf5, 0xf5, 0xf7);
    const QColor text = dark ? QColor(0xe8, 0xe8, 0xea) : QColor(0x1d, 0x1d, 0x1f);
    const QColor disabledText = dark ? QColor(0x7a, 0x7a, 0x80) : QColor(0xa0, 0xa0, 0xa6);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3e) : QColor(0xe8, 0xe8, 0xec);
    const QColor highlight = dark ? QColor(0x0a, 0x60, 0xd0) : QColor(0x1a, 0x73, 0xe8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

void apply(QApplication& app, Appearance appearance) {
    app.setStyle(QStyleFactory::create("Fusion"));
    app.setPalette(palette(appearance));
    // Platforms without a desktop theme (offscreen, plain X servers) search only Qt's resources.
    QStringList paths = QIcon::themeSearchPaths();
    for (const auto& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons",
                                                       QStandardPaths::LocateDirectory))
        if (!paths.contains(folder)) paths << folder;
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName("Adwaita");
}

}  // namespace AppStyle
