#pragma once
// The booted simulators and the iPhones and iPads this computer knows, kept current for every
// window by one polling task on the GUI thread: the Xcode tools and go-ios are looked for once,
// then each pass runs the three listings at once and writes a list only when it changed. The
// pause between passes counts from the end of a pass, so slow tools stretch the period instead
// of piling up passes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <asio.hpp>

#include "Platform/Timekeeper.hpp"
#include "devices/SourceRef.hpp"

class SourceDiscovery : public QObject {
    Q_OBJECT
public:
    /// The polling task waits between passes on `timekeeper` (the boot-time clock in the app).
    explicit SourceDiscovery(Timekeeper& timekeeper = Timekeeper::boot(), QObject* parent = nullptr);
    ~SourceDiscovery() override;

    /// The app's one object, made on first use.
    static SourceDiscovery& shared();

    /// Booted simulators, in the simulator list's order.
    const std::vector<SourceRef>& simulators() const { return simulators_; }
    /// Known devices, then the devices only go-ios sees; streamable exactly when on USB.
    const std::vector<SourceRef>& devices() const { return devices_; }
    /// False once the first check found neither simctl nor devicectl.
    bool toolchainAvailable() const { return toolchainAvailable_; }
    /// False once the first check found no go-ios beside the executable.
    bool goIOSAvailable() const { return goIOSAvailable_; }
    /// Whether the polling task was started (it never is again).
    bool polling() const { return polling_; }

    /// Starts the one polling task with `pause` between passes; nothing when it was started.
    void startPolling(std::chrono::nanoseconds pause);
    /// One pass: the three listings at once, then the lists that changed are written.
    asio::awaitable<void> refresh(bool simctl, bool devicectl, std::optional<std::string> goIOS);

    // The steps of the task, public so that the picker's suites can set the lists directly.
    /// Writes each list that differs from the one held (and only those notify).
    void publish(std::vector<SourceRef> simulators, std::vector<SourceRef> devices);
    /// Writes what the one tool check found.
    void setAvailability(bool toolchain, bool goIOS);

Q_SIGNALS:
    void simulatorsChanged();
    void devicesChanged();
    void toolchainAvailableChanged(bool available);
    void goIOSAvailableChanged(bool available);

private:
    struct Lists {
        std::vector<SourceRef> simulators;
        std::vector<SourceRef> devices;
    };
    static asio::awaitable<Lists> list(bool simctl, bool devicectl, std::optional<std::string> goIOS);
    static asio::awaitable<void> poll(QPointer<SourceDiscovery> discovery, Timekeeper* timekeeper,
                                      std::chrono::nanoseconds interval);

    Timekeeper& timekeeper_;
    std::vector<SourceRef> simulators_;
    std::vector<SourceRef> devices_;
    bool toolchainAvailable_ = true;
    bool goIOSAvailable_ = true;
    bool polling_ = false;
};
