#include "Support/SymbolIcons.hpp"

#include <algorithm>

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QString>

namespace SymbolIcons {

const std::vector<Entry>& table() {
    // Sorted by symbol, so lookups can bisect.
    static const std::vector<Entry> entries = {
        {"antenna.radiowaves.left.and.right", "network-wireless-symbolic"},
        {"app", "application-x-executable-symbolic"},
        {"app.dashed", "application-x-executable-symbolic"},
        {"appletv", "video-display-symbolic"},
        {"applewatch", "computer-symbolic"},
        {"archivebox", "package-x-generic-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"arrow.down.circle.fill", "go-bottom-symbolic"},
        {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
        {"arrow.up.right", "go-jump-symbolic"},
        {"binoculars", "edit-find-symbolic"},
        {"bolt.horizontal.circle", "network-transmit-receive-symbolic"},
        {"book", "help-contents-symbolic"},
        {"cable.connector", "drive-harddisk-usb-symbolic"},
        {"car", "preferences-system-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"chevron.compact.right", "go-next-symbolic"},
        {"chevron.right", "go-next-symbolic"},
        {"clock", "preferences-system-time-symbolic"},
        {"cpu", "applications-system-symbolic"},
        {"curlybraces", "text-x-generic-symbolic"},
        {"cylinder", "drive-harddisk-symbolic"},
        {"desktopcomputer.and.macbook", "computer-symbolic"},
        {"display", "video-display-symbolic"},
        {"doc", "text-x-generic-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"doc.text", "text-x-generic-symbolic"},
        {"doc.text.magnifyingglass", "edit-find-symbolic"},
        {"ellipsis.circle", "view-more-symbolic"},
        {"exclamationmark.triangle", "dialog-warning-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"flag.checkered", "emblem-default-symbolic"},
        {"function", "accessories-calculator-symbolic"},
        {"gearshape", "emblem-system-symbolic"},
        {"house", "go-home-symbolic"},
        {"info.circle", "dialog-information-symbolic"},
        {"ipad", "computer-apple-ipad-symbolic"},
        {"iphone", "phone-apple-iphone-symbolic"},
        {"key", "dialog-password-symbolic"},
        {"laptopcomputer", "computer-symbolic"},
        {"line.3.horizontal.decrease", "view-list-symbolic"},
        {"lock", "changes-prevent-symbolic"},
        {"macwindow.badge.plus", "window-new-symbolic"},
        {"moon.zzz", "weather-clear-night-symbolic"},
        {"network", "network-wired-symbolic"},
        {"network.slash", "network-offline-symbolic"},
        {"number", "format-justify-left-symbolic"},
        {"number.square", "format-justify-fill-symbolic"},
        {"paintbrush", "applications-graphics-symbolic"},
        {"pause.circle", "media-playback-pause-symbolic"},
        {"pause.fill", "media-playback-pause-symbolic"},
        {"play.fill", "media-playback-start-symbolic"},
        {"plus", "list-add-symbolic"},
        {"server.rack", "network-server-symbolic"},
        {"shippingbox", "package-x-generic-symbolic"},
        {"sidebar.right", "sidebar-show-right-symbolic"},
        {"sidebar.trailing", "sidebar-show-right-symbolic"},
        {"sparkles", "starred-symbolic"},
        {"square.grid.2x2", "view-app-grid-symbolic"},
        {"square.stack.3d.up", "view-paged-symbolic"},
        {"stethoscope", "applications-science-symbolic"},
        {"tag", "bookmark-new-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"vision.pro", "camera-web-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
    };
    return entries;
}

std::optional<std::string_view> themeName(std::string_view symbol) {
    const auto& entries = table();
    const auto it = std::lower_bound(entries.begin(), entries.end(), symbol,
                                     [](const Entry& entry, std::string_view key) { return entry.symbol < key; });
    if (it == entries.end() || it->symbol != symbol) return std::nullopt;
    return it->themeName;
}

QIcon icon(std::string_view symbol) {
    const auto name = themeName(symbol);
    if (!name) return {};
    return QIcon::fromTheme(QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size())));
}

QPixmap tinted(std::string_view symbol, int size, const QColor& colour) {
    const QPixmap shape = icon(symbol).pixmap(size, size);
    if (shape.isNull()) return {};
    QPixmap out(shape.size());
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    return out;
}

}  // namespace SymbolIcons
