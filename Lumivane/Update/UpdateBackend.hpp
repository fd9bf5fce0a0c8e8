#pragma once
// What the app asks of an update mechanism: whether a check may start now, its automatic-check
// setting and a user's "check now". The mechanism asks its delegate which channels are allowed
// and tells it what a check found; offering the update to the user is the mechanism's own.
#include <set>
#include <string>

#include <QObject>

#include "Update/UpdateFeed.hpp"

class UpdateBackendDelegate {
public:
    virtual ~UpdateBackendDelegate() = default;
    /// Channels beyond the default one that may be offered, asked at every check.
    virtual std::set<std::string> allowedChannels() = 0;
    virtual void foundValidUpdate(const UpdateFeed::Item& item) = 0;
    /// A check that worked and found nothing newer; `description` says so.
    virtual void foundNoUpdate(const std::string& description) = 0;
};

class UpdateBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Whether this build can check at all (it has what a check needs).
    virtual bool available() const = 0;
    /// Whether a user's check may start now.
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    /// A check the user asked for; it shows its result whatever it is.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
};
