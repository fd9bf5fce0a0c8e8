#pragma once
// Keeps the computer from going idle or to sleep while the app captures: one logind inhibitor
// (org.freedesktop.login1.Manager.Inhibit, "idle:sleep", mode "block", who "Lumivane", why
// "Capturing logs", as `systemd-inhibit --list` shows it) held while at least one holder holds
// it, and released by closing its descriptor when the last one lets go. The request goes out
// without waiting; an answer that comes after the last holder let go is closed at once. Where
// logind is not there (no system bus, no login1 on it, or it refuses) captures run without one,
// and that is logged once.
#include <optional>

#include <QDBusConnection>
#include <QObject>

#include "Platform/UniqueFd.hpp"

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char* what = "idle:sleep";
    static constexpr const char* who = "Lumivane";
    static constexpr const char* why = "Capturing logs";
    static constexpr const char* mode = "block";

    /// Asks logind on `bus` (the system bus unless a suite names its own).
    explicit SleepInhibitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~SleepInhibitor() override;

    /// The app's one inhibitor, on the system bus; made on first use, never destroyed.
    static SleepInhibitor& system();

    /// One more holder; the first one asks logind.
    void acquire();
    /// One holder fewer; the last one closes the inhibitor (or drops the answer still to come).
    void release();

    int holders() const { return holders_; }
    /// True while logind's inhibitor descriptor is held.
    bool inhibiting() const { return fd_.has_value(); }
    /// True while a request to logind waits for its answer.
    bool asking() const { return asking_; }

Q_SIGNALS:
    /// `inhibiting()` changed.
    void inhibitingChanged(bool inhibiting);

private:
    void ask();
    void answered(UniqueFd fd);
    void unavailable(const QString& error);

    QDBusConnection bus_;
    int holders_ = 0;
    /// A request is on its way; its answer is kept only while someone holds.
    bool asking_ = false;
    bool toldUnavailable_ = false;
    std::optional<UniqueFd> fd_;
};
