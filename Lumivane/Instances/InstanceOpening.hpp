#pragma once
// The road from `--instance-open host:port` to a window without a click: the opening waits
// until the instance directory has reached the address (checking every 0.1 s, at most 30 s),
// builds the window's AttachedInstance, starts it and publishes it in `waiting`, where the first
// main window on its start page takes it. `--instance-pause a,b` then pauses that window a
// seconds after it went live and follows again b seconds later. GUI thread only.
#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <asio.hpp>

#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceAddress.hpp"
#include "Instances/InstanceAttachment.hpp"
#include "Instances/InstanceLaunchOptions.hpp"
#include "Platform/Timekeeper.hpp"

class InstanceDirectory;
class Settings;

/// A new attached instance for a window, built but not started, with the byte cap of the
/// storage setting.
std::shared_ptr<AttachedInstance> makeAttachedInstance(const InstanceAttachment& attachment, const Settings& settings);
/// The same with the app's settings.
std::shared_ptr<AttachedInstance> makeAttachedInstance(const InstanceAttachment& attachment);

class InstanceOpening : public QObject {
    Q_OBJECT
public:
    using Maker = std::function<std::shared_ptr<AttachedInstance>(const InstanceAttachment&)>;

    /// The seams; `standard()` is the app's (the boot-time clock and its timers,
    /// makeAttachedInstance with the app's settings).
    struct Setup {
        Timekeeper* timekeeper = nullptr;
        Maker make;
        static Setup standard();
    };

    static constexpr Timekeeper::Duration patience = std::chrono::seconds(30);
    static constexpr Timekeeper::Duration check = std::chrono::milliseconds(100);
    /// How long a scripted pause waits for the window to go live.
    static constexpr Timekeeper::Duration liveWait = std::chrono::seconds(60);

    explicit InstanceOpening(Setup setup = Setup::standard(), QObject* parent = nullptr);

    /// The app's one object, made on first use on the GUI thread.
    static InstanceOpening& shared();

    /// Observed: a started attached instance that no window has taken yet.
    const std::shared_ptr<AttachedInstance>& waiting() const { return waiting_; }
    /// Reads and clears `waiting` in one step, so one prepared instance reaches one window.
    std::shared_ptr<AttachedInstance> take();

    /// Opens the first `--instance-open` address in a task of its own; nothing for disabled
    /// options or none.
    void openFromLaunchOptions(const InstanceLaunchOptions& options, InstanceDirectory& directory);
    /// The started instance for `address`, or none when the directory gives no attachment.
    asio::awaitable<std::shared_ptr<AttachedInstance>> open(InstanceAddress address, InstanceDirectory& directory,
                                                            Timekeeper::Duration wait);
    /// Once `instance` is live (within liveWait): pause after `after`, follow after `holding`.
    asio::awaitable<void> pauseThenFollow(std::shared_ptr<AttachedInstance> instance, Timekeeper::Duration after,
                                          Timekeeper::Duration holding);

Q_SIGNALS:
    void waitingChanged();

private:
    void setWaiting(std::shared_ptr<AttachedInstance> value);

    Timekeeper& timekeeper_;
    Maker make_;
    std::shared_ptr<AttachedInstance> waiting_;
};
