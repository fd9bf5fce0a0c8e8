#pragma once
// The desktop's light or dark preference, for the "System" appearance: the XDG desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting over the session bus, followed through the
// portal's SettingChanged signal. No portal, or no preference: none.
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include "Support/AppStyle.hpp"

class QDBusVariant;

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<AppStyle::Appearance> preference() const = 0;

    /// The portal's value (1 dark, 2 light, 0 or anything else none), however deeply it is
    /// wrapped in D-Bus variants.
    static std::optional<AppStyle::Appearance> fromPortalValue(const QVariant& value);

    /// The session bus's portal, asked once now and then followed; made on first use.
    static DesktopColorScheme& system();

Q_SIGNALS:
    void preferenceChanged();
};

class PortalColorScheme final : public DesktopColorScheme {
    Q_OBJECT
public:
    /// Asks the portal on `bus` (the session bus unless a suite names its own).
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    std::optional<AppStyle::Appearance> preference() const override { return preference_; }

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    std::optional<AppStyle::Appearance> preference_;
};
