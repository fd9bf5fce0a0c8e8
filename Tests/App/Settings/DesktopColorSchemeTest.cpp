// The portal's value as the bus carries it, and the portal itself: a stand-in for
// xdg-desktop-portal's Settings interface on a private session bus (dbus-daemon) that the test starts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QScopeGuard>
#include <QThread>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Support/TestSupport.hpp"

namespace desktop_color_scheme_test {

namespace {

using Look = AppStyle::Appearance;

TEST(DesktopColorSchemeTest, ReadsThePortalsValueThroughItsVariants) {
    // Each call adds one variant layer, so wrap(wrap(x)) has the shape that the portal's Read
    // returns and wrap(x) the shape its signal carries.
    const auto wrap = [](QVariant value) { return QVariant::fromValue(QDBusVariant(value)); };
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(QVariant(1u)), Look::dark);
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(wrap(QVariant(2u))), Look::light);
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(wrap(wrap(QVariant(1u)))), Look::dark) << "Read's double variant";
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(wrap(wrap(QVariant(0u)))), std::nullopt) << "no preference";
    // Numbers other than 1 and 2 count as no preference, so a value added to the portal later
    // doesn't pick a look.
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(QVariant(7u)), std::nullopt);
    // QVariant could convert this text to the number 1, so the result depends on the type being
    // checked and not on a conversion that succeeds.
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(QVariant(QString("1"))), std::nullopt);
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(QVariant()), std::nullopt);
}

// Answers Read for the colour scheme the way the portal does (a variant inside a variant).
class FakePortal final : public QDBusVirtualObject {
public:
    // Atomic because the portal answers on its own thread while the test's thread reads these.
    std::atomic<uint> scheme{1};
    std::atomic<int> reads{0};

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false tells Qt the message was not handled here, which leaves the answer to
        // Qt.
        if (message.interface() != "org.freedesktop.portal.Settings" || message.member() != "Read") return false;
        // Counted before the arguments are checked, so a Read for a different setting would also
        // show up in the count.
        ++reads;
        const auto arguments = message.arguments();
        QDBusMessage reply;
        if (arguments.size() == 2 && arguments[0] == "org.freedesktop.appearance" && arguments[1] == "color-scheme")
            reply = message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme.load()))))));
        else reply = message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting");
        return connection.send(reply);
    }
};

TEST(DesktopColorSchemeTest, AsksThePortalOnceAndFollowsItsSignal) {
    TestSupport::TempDir dir;
    const std::string socket = dir.file("bus");
    TestSupport::PeerProcess daemon(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}, {},
        dir.file("daemon.out"));
    // The daemon is a separate process and needs a moment to open its socket; what it printed is
    // shown if it never does.
    ASSERT_TRUE(AppTestSupport::waitForBus(socket)) << TestSupport::readFile(dir.file("daemon.out"));
    const QString address = QString::fromStdString("unix:path=" + socket);
    {
        // No portal on the bus: no preference, at once. (A connection of its own: a connection
        // that saw the name without an owner learns of its new owner only later.)
        QDBusConnection emptyBus = QDBusConnection::connectToBus(address, "app-before-portal");
        ASSERT_TRUE(emptyBus.isConnected());
        {
            // The inner block destroys the scheme before its connection is dropped by name.
            PortalColorScheme nobody(emptyBus);
            EXPECT_EQ(nobody.preference(), std::nullopt);
        }
        QDBusConnection::disconnectFromBus("app-before-portal");
    }

    // The scheme's constructor has its answer by the time it returns, so it holds up the test's
    // thread meanwhile. The portal needs a running event loop elsewhere to reply.
    QThread portalThread;
    portalThread.start();
    FakePortal portal;
    portal.moveToThread(&portalThread);
    QDBusConnection portalBus = QDBusConnection::connectToBus(address, "fake-portal");
    // Runs on a failed ASSERT as well. The scheme is declared later and so goes first; then the
    // portal leaves the bus while it still exists, and the thread is waited for because destroying
    // a running QThread is fatal.
    const auto cleanup = qScopeGuard([&] {
        portalBus.unregisterObject("/org/freedesktop/portal/desktop");
        QDBusConnection::disconnectFromBus("fake-portal");
        QDBusConnection::disconnectFromBus("app");
        portalThread.quit();
        portalThread.wait();
    });
    ASSERT_TRUE(portalBus.isConnected());
    // The name and the object must be in place before the scheme is built, since it reads the
    // value just once, at construction.
    ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(portalBus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
    QDBusConnection appBus = QDBusConnection::connectToBus(address, "app");
    ASSERT_TRUE(appBus.isConnected());

    PortalColorScheme scheme(appBus);
    EXPECT_EQ(portal.reads.load(), 1);
    EXPECT_EQ(scheme.preference(), Look::dark);

    int changes = 0;
    QObject::connect(&scheme, &DesktopColorScheme::preferenceChanged, [&] { ++changes; });
    // Sends what the portal sends on a change: group, key and the value in a single variant,
    // unlike the two layers of Read.
    const auto announce = [&](const char* group, const char* key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString(group) << QString(key) << QVariant::fromValue(QDBusVariant(QVariant(value)));
        ASSERT_TRUE(portalBus.send(signal));
    };
    // The group fits but the key does not, so the change awaited below is meant to come from the
    // second signal.
    announce("org.freedesktop.appearance", "accent-color", 2);
    announce("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return changes == 1; }));
    EXPECT_EQ(scheme.preference(), Look::light);
    // A change to 0 takes the preference away again, and counts as a change like the others.
    announce("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return changes == 2; }));
    EXPECT_EQ(scheme.preference(), std::nullopt);
    // The new values came with the signals themselves, without a second Read.
    EXPECT_EQ(portal.reads.load(), 1) << "asked once";
}

}  // namespace

}  // namespace desktop_color_scheme_test
