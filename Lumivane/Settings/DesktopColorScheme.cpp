#include "Settings/DesktopColorScheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

constexpr const char* service = "org.freedesktop.portal.Desktop";
constexpr const char* path = "/org/freedesktop/portal/desktop";
constexpr const char* interface = "org.freedesktop.portal.Settings";
constexpr const char* group = "org.freedesktop.appearance";
constexpr const char* key = "color-scheme";

}  // namespace

std::optional<AppStyle::Appearance> DesktopColorScheme::fromPortalValue(const QVariant& value) {
    QVariant inner = value;
    // Read answers a variant inside a variant; the signal one level less.
    for (int depth = 0;
         depth < 4 && inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    if (inner.userType() != QMetaType::UInt && inner.userType() != QMetaType::Int) return std::nullopt;
    switch (inner.toUInt()) {
    case 1: return AppStyle::Appearance::dark;
    case 2: return AppStyle::Appearance::light;
    default: return std::nullopt;
    }
}

DesktopColorScheme& DesktopColorScheme::system() {
    static auto* scheme = new PortalColorScheme;
    return *scheme;
}

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject* parent) : DesktopColorScheme(parent) {
    if (!bus.isConnected()) return;
    // The signal's slot names QDBusVariant: its type must be known by name before the first signal.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(service, path, interface, "SettingChanged", this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(service, path, interface, "Read");
    read << QString(group) << QString(key);
    // Once, at start, before the first window: a missing portal answers at once with an error.
    const QDBusMessage reply = bus.call(read, QDBus::Block, 1000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        preference_ = fromPortalValue(reply.arguments().front());
}

void PortalColorScheme::settingChanged(const QString& changedGroup, const QString& changedKey,
                                       const QDBusVariant& value) {
    if (changedGroup != group || changedKey != key) return;
    const auto next = fromPortalValue(value.variant());
    if (next == preference_) return;
    preference_ = next;
    Q_EMIT preferenceChanged();
}
