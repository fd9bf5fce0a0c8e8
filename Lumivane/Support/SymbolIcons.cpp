/*
 * Turns symbol names into icons and pixmaps whose colour is chosen here and not by the theme. A
 * name is looked up in a sorted table, which leads to a theme icon or a bundled SVG, and that
 * shape then serves only as a mask. icon() wraps it in an engine that recolours it from the
 * palette and keeps results in QPixmapCache, while tinted() paints it once in the given colour.
 * Both share themeIcon() and paintShape().
 */
#include "Support/SymbolIcons.hpp"

#include <algorithm>

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>
#include <QStyle>
#include <QStyleOption>

// The drawings live in a static library: its resources are registered by hand, once.
static void registerDrawings() {
    // The static's initialiser runs on the first call only. Q_INIT_RESOURCE declares a function of
    // its own and so cannot expand inside a namespace, which is why this helper stands at file
    // scope.
    static const bool registered = [] {
        Q_INIT_RESOURCE(symbols);
        return true;
    }();
    (void)registered;
}

namespace SymbolIcons {

// The order is plain byte order, where a dot comes before any letter: "app", "app.dashed",
// "appletv". A new entry must go in its exact place, or the search in themeName() can miss it or
// its neighbours. The views point at string literals, so they stay valid for the whole run.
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
        {"cpu", "lumivane-cpu-symbolic"},
        {"curlybraces", "lumivane-curlybraces-symbolic"},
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
        {"function", "lumivane-function-symbolic"},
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
    // The search yields the first entry not less than the key, which need not be a match: "apple"
    // lands on "appletv". Without the comparison an unknown symbol would get its neighbour's icon.
    if (it == entries.end() || it->symbol != symbol) return std::nullopt;
    return it->themeName;
}

QString bundledPath(const QString& name) {
    // The prefix alone tells a drawing from a theme icon: "lumivane-cpu-symbolic" becomes
    // ":/symbols/lumivane-cpu-symbolic.svg". Registration happens before the path is handed out,
    // since the path cannot be opened until then.
    if (!name.startsWith(QLatin1String(bundledPrefix))) return {};
    registerDrawings();
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

namespace {

QIcon themeIcon(std::string_view symbol) {
    const auto name = themeName(symbol);
    if (!name) return {};
    const QString text = QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));
    if (const QString drawn = bundledPath(text); !drawn.isEmpty()) return QIcon(drawn);
    return QIcon::fromTheme(text);
}

// Keeps the shape's transparency and replaces its colours. SourceIn multiplies the fill's alpha by
// what is already there, so a colour at 0.55 on an edge pixel covered by half ends at about 0.28.
QPixmap paintShape(const QPixmap& shape, const QColor& colour) {
    QPixmap out(shape.size());
    // Both pixmaps need the same ratio: a shape with ratio 2 drawn on one with ratio 1 would fill
    // only the top left quarter.
    out.setDevicePixelRatio(shape.devicePixelRatio());
    // A new pixmap's content is undefined. Starting from transparent leaves nothing for SourceIn
    // to colour outside the shape.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in device pixels, so at a ratio above 1 it reaches past the logical size
    // and is clipped.
    painter.fillRect(out.rect(), colour);
    return out;
}

/// The theme's symbolic icons come in one fixed dark colour. This engine paints the shape in the
/// application palette's colour each time it is asked for, so an icon set before a switch between
/// light and dark shows in the new look at its next paint.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QIcon shape, QString name) : shape_(std::move(shape)), name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // A 16 by 16 rectangle on a screen with ratio 2 asks for 32 by 32 pixels, which are then
        // drawn into the 16 by 16 rectangle and stay sharp.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State state) override {
        // The shape is only ever asked for its normal mode; the other modes are made in pixmap().
        return shape_.actualSize(size, QIcon::Normal, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QPalette palette = QGuiApplication::palette();
        // The Active group is used whatever the window's state, so symbols keep their colour when
        // the window loses focus.
        QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
        // Disabled: the text colour at the secondary strength, about the grey the style makes of
        // a light theme's icon, and still apart from the enabled symbols on a dark palette.
        if (mode == QIcon::Disabled) colour.setAlphaF(0.55f);
        // The colour, alpha included, is part of the key, so a palette switch misses the old
        // entries and paints anew; nothing has to be cleared. Opaque black at 16 by 16, normal and
        // off, gives a key ending in "16x16/0/1/ff000000".
        const QString key = QStringLiteral("lumivane-symbol/%1/%2x%3/%4/%5/%6")
                                .arg(name_)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(mode))
                                .arg(int(state))
                                .arg(colour.rgba(), 8, 16, QChar('0'));
        QPixmap out;
        if (QPixmapCache::find(key, &out)) return out;
        // The size from paint() is already multiplied by the screen's ratio; 1.0 keeps it from
        // being applied twice.
        const QPixmap shape = shape_.pixmap(size, 1.0, QIcon::Normal, state);
        // Returns before the insert, so a failure is not cached and the next paint tries again.
        if (shape.isNull()) return {};
        out = paintShape(shape, colour);
        // Selected and active looks are the style's, as for any other icon.
        if (mode == QIcon::Selected || mode == QIcon::Active) {
            if (const QStyle* style = QApplication::style()) {
                QStyleOption option;
                // The style works from the same palette that gave the text colour.
                option.palette = palette;
                out = style->generatedIconPixmap(mode, out, &option);
            }
        }
        QPixmapCache::insert(key, out);
        return out;
    }

    // QIcon clones its engine when a shared icon is about to be changed. The copy keeps the name
    // and therefore finds the same cache entries.
    QIconEngine* clone() const override { return new SymbolIconEngine(shape_, name_); }
    QString key() const override { return QStringLiteral("LumivaneSymbol"); }
    QString iconName() override { return name_; }
    bool isNull() override { return shape_.isNull(); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State state) override {
        return shape_.availableSizes(QIcon::Normal, state);
    }

private:
    QIcon shape_;
    QString name_;
};

}  // namespace

QIcon icon(std::string_view symbol) {
    QIcon shape = themeIcon(symbol);
    if (shape.isNull()) return {};
    // A drawing of ours is a file icon, which has no name of its own.
    const auto theme = themeName(symbol);
    // theme holds a value here: themeIcon() gives a null icon when the lookup fails, and that case
    // has already returned. The name must be read before shape is moved into the engine.
    const QString name = shape.name().isEmpty()
                             ? QString::fromUtf8(theme->data(), static_cast<qsizetype>(theme->size()))
                             : shape.name();
    return QIcon(new SymbolIconEngine(std::move(shape), name));
}

// The colour is fixed at the call, so unlike with icon() the caller has to ask again after a
// switch between light and dark.
QPixmap tinted(std::string_view symbol, int size, const QColor& colour) {
    const QPixmap shape = themeIcon(symbol).pixmap(size, size);
    if (shape.isNull()) return {};
    return paintShape(shape, colour);
}

}  // namespace SymbolIcons
