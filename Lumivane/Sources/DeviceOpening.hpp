#pragma once
// An iPhone or iPad capture opened from the launch flags "--connect-device <udid>" and
// "--device-stop-after <seconds>": the device check (shared with the window's own device
// opening), the capture's store and source, the optional stop timer, and the watch that reports
// a running device capture on the "device" log channel. The opened capture waits in `waiting`
// until a window that shows its start page takes it; reading and clearing happen in one step on
// the GUI thread, so one capture reaches exactly one window.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <asio.hpp>

#include "Platform/Timekeeper.hpp"
#include "devices/LiveSourceSpec.hpp"
#include "devices/SourceRef.hpp"

class LogProcessSource;
class LogStore;
class Settings;

class DeviceOpening : public QObject {
    Q_OBJECT
public:
    /// A device capture that runs into a store of its own.
    struct Capture {
        SourceRef ref;
        std::shared_ptr<LogStore> store;
        std::shared_ptr<LogProcessSource> source;
        bool operator==(const Capture&) const = default;
    };

    /// What the launch flags ask for.
    struct Request {
        std::string udid;
        /// Seconds after which the capture stops; none: it runs until stopped otherwise.
        std::optional<std::chrono::nanoseconds> stopAfter;
        bool operator==(const Request&) const = default;
    };

    /// Why a device cannot be captured; `text` is the sentence the user is shown.
    struct CheckError {
        enum class Kind {
            goIOSMissing,   ///< this copy of Lumivane has no go-ios
            listingFailed,  ///< go-ios could not list the devices; text: what it said
            notOnUSB,       ///< the device is known but not connected by USB
            unknownDevice,  ///< no device with this identifier is connected or known
        };
        Kind kind;
        std::string text;
        bool operator==(const CheckError&) const = default;
    };
    using CheckResult = std::expected<LiveSourceSpec, CheckError>;

    /// The devices the Xcode tools know.
    using KnownDevices = std::function<asio::awaitable<std::vector<SourceRef>>()>;
    /// Waits until no capture child is recorded or the seconds have passed.
    using ChildrenWait = std::function<asio::awaitable<void>(double)>;

    /// `settings` gives the capture's byte cap (storageLimitBytes) when a capture opens; its
    /// pauses wait on `timekeeper`, whose time runs on while the machine sleeps.
    explicit DeviceOpening(Settings& settings, Timekeeper& timekeeper = Timekeeper::boot(), QObject* parent = nullptr);
    ~DeviceOpening() override;

    /// The app's one object, made on first use with the app's settings.
    static DeviceOpening& shared(Settings& settings);

    /// The capture the launch flags opened that no window has taken yet.
    const std::optional<Capture>& waiting() const { return waiting_; }
    /// Takes the waiting capture (none when there is none) and leaves none behind.
    std::optional<Capture> take();

    /// Reads the flags from `arguments` (the executable's path first) and opens the capture in a
    /// task on the GUI thread; returns at once. Nothing in a test run ("XCTestConfigurationFilePath"
    /// in `environment`, any value).
    void captureFromLaunchArguments(const std::vector<std::string>& arguments,
                                    const std::map<std::string, std::string>& environment);
    /// The request in `arguments`, or none: only the first "--connect-device" counts, and its
    /// value must be there, not empty and not begin with "--". The stop time is read only then,
    /// from the first "--device-stop-after": a number above 0 that a duration can hold.
    static std::optional<Request> parseArguments(const std::vector<std::string>& arguments);

    /// The device check: go-ios must be there, list its devices, and list `udid` (in any letter
    /// case). The capture's `LiveSourceSpec`, or why there is none.
    static asio::awaitable<CheckResult> check(std::string udid, std::vector<SourceRef> known,
                                              std::optional<std::string> goIOS);
    /// Asks for the known devices, checks the device, and starts its capture into a new session
    /// store; a refusal is logged on the device channel. The started capture, or none.
    asio::awaitable<std::optional<Capture>> open(std::string udid, KnownDevices knownDevices,
                                                 std::optional<std::string> goIOS);
    /// The devices the Xcode tools know (devicectl's list when devicectl is there).
    static asio::awaitable<std::vector<SourceRef>> knownDevices();

    /// Logs a "capturing" line about every 10 s while `source` runs, then, once no capture child
    /// is recorded (3 s at most), the closing line.
    asio::awaitable<void> watch(std::shared_ptr<LogProcessSource> source, std::string udid,
                                std::shared_ptr<LogStore> store);

    /// "iPhones and iPads cannot be captured: go-ios is missing…", naming where it belongs.
    static const std::string& goIOSMissing();
    /// Every recorded capture child as "<role> pid <pid>", joined by ", ".
    static std::string processText();

    void setChildrenWait(ChildrenWait wait) { childrenWait_ = std::move(wait); }
    /// Where capture stores are made; the private temporary folder by default.
    void setSessionDirectory(std::string directory) { sessionDirectory_ = std::move(directory); }
    /// How a device capture finds its loopback port pair; go-ios' choice by default.
    void setPortFinder(std::function<std::optional<int>()> finder) { portFinder_ = std::move(finder); }

Q_SIGNALS:
    void waitingChanged();

private:
    asio::awaitable<void> launch(Request request);
    static asio::awaitable<void> launching(QPointer<DeviceOpening> self, Timekeeper* timekeeper, Request request);
    static asio::awaitable<std::optional<Capture>> opening(QPointer<DeviceOpening> self, std::string udid,
                                                           KnownDevices lookup, std::optional<std::string> goIOS);
    static asio::awaitable<void> watching(Timekeeper* timekeeper, ChildrenWait childrenWait,
                                          std::shared_ptr<LogProcessSource> source, std::string udid,
                                          std::shared_ptr<LogStore> store);
    void setWaiting(std::optional<Capture> capture);

    Settings& settings_;
    Timekeeper& timekeeper_;
    ChildrenWait childrenWait_;
    std::string sessionDirectory_;
    std::function<std::optional<int>()> portFinder_;
    std::optional<Capture> waiting_;
};
