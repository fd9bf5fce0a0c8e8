/*
 * Starts the capture of one iPhone or iPad named on the command line and keeps it until a window
 * takes it. captureFromLaunchArguments() spawns launching(), which awaits opening(); that lists
 * the known devices, lets check() decide whether go-ios can reach the identifier, then creates a
 * store and starts a source. The result waits in waiting_, announced by waitingChanged, until
 * take() empties it. Beside it, watching() logs progress until the source stops, and launching()
 * may stop the source after a set time.
 */
#include "Sources/DeviceOpening.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "LogView/LogStore.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Support/GuiActor.hpp"
#include "Support/NumberText.hpp"
#include "Support/StorageLimit.hpp"
#include "Platform/Text.hpp"
#include "capture/CaptureChildren.hpp"
#include "devices/DeviceCatalog.hpp"
#include "devices/GoIOS.hpp"
#include "diagnostics/AppLog.hpp"
#include "rows/SourceDescriptor.hpp"

namespace {

constexpr std::string_view connectFlag = "--connect-device";
constexpr std::string_view stopFlag = "--device-stop-after";

/// The argument right after the first one equal to `flag`, if any.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, std::string_view flag) {
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    // A flag that is the last argument has no value and counts as absent.
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

/// Seconds as a duration when they are above 0 and a duration can hold them.
std::optional<std::chrono::nanoseconds> stopTime(const std::string& text) {
    const auto seconds = NumberText::parseDouble(text);
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // numbers.
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) return std::nullopt;
    const double nanoseconds = *seconds * 1e9;
    // 2^63 ns: the first count past the duration's range.
    if (nanoseconds >= 9223372036854775808.0) return std::nullopt;
    // The range check above makes this cast defined; 2.5 seconds give 2500000000 ns, and any part
    // of a nanosecond is dropped.
    return std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds));
}

}  // namespace

DeviceOpening::DeviceOpening(Settings& settings, Timekeeper& timekeeper, QObject* parent)
    : QObject(parent),
      settings_(settings),
      timekeeper_(timekeeper),
      childrenWait_([](double timeout) { return CaptureChildren::waitUntilNoneRuns(timeout); }) {}

DeviceOpening::~DeviceOpening() = default;

DeviceOpening& DeviceOpening::shared(Settings& settings) {
    // Made at the first call and never deleted, so it has no destruction at exit; the settings
    // passed in later calls are ignored.
    static auto* opening = new DeviceOpening(settings);
    return *opening;
}

std::optional<DeviceOpening::Capture> DeviceOpening::take() {
    auto capture = std::move(waiting_);
    // Moving from an optional leaves it engaged, so without the reset the next take() would hand
    // out an emptied capture. It also comes before the signal, so listeners already see that
    // nothing waits.
    waiting_.reset();
    if (capture) Q_EMIT waitingChanged();
    return capture;
}

void DeviceOpening::setWaiting(std::optional<Capture> capture) {
    if (waiting_ == capture) return;
    waiting_ = std::move(capture);
    Q_EMIT waitingChanged();
}

std::optional<DeviceOpening::Request> DeviceOpening::parseArguments(const std::vector<std::string>& arguments) {
    const auto udid = valueOf(arguments, connectFlag);
    // Refuses a following flag taken as the value: "--connect-device --device-stop-after 5" has no
    // identifier and starts nothing.
    if (!udid || udid->empty() || udid->starts_with("--")) return std::nullopt;
    Request request{*udid, std::nullopt};
    // A time that stopTime() refuses leaves stopAfter empty, so the capture still starts but has
    // no timer.
    if (const auto seconds = valueOf(arguments, stopFlag)) request.stopAfter = stopTime(*seconds);
    return request;
}

void DeviceOpening::captureFromLaunchArguments(const std::vector<std::string>& arguments,
                                               const std::map<std::string, std::string>& environment) {
    // A test run never captures a device.
    if (environment.contains("XCTestConfigurationFilePath")) return;
    auto request = parseArguments(arguments);
    if (!request) return;
    AppLog::device().info(fmt::format("device: capture requested udid={}", request->udid));
    // Returns at once; the devices are asked for and the capture is started inside the spawned
    // coroutine.
    GuiActor::spawn(launch(std::move(*request)));
}

// The coroutines below may outlive this object: each holds a guard that clears when it goes and
// copies of the members it needs after an await, and starts as a static function, since a
// coroutine's body may first run after the object is gone.
asio::awaitable<void> DeviceOpening::launch(Request request) {
    return launching(QPointer<DeviceOpening>(this), &timekeeper_, std::move(request));
}

asio::awaitable<void> DeviceOpening::launching(QPointer<DeviceOpening> self, Timekeeper* timekeeper, Request request) {
    // The object may have gone between the call and the first run of this body.
    if (!self) co_return;
    const auto goIOS = GoIOS::find();
    const KnownDevices known = &DeviceOpening::knownDevices;
    auto capture = co_await self->open(request.udid, known, goIOS);
    if (!capture) co_return;
    // A copy of its own, because the capture is moved into waiting_ below while the timer still
    // needs the source.
    const std::shared_ptr<LogProcessSource> source = capture->source;
    if (!self) {
        // No window can take it any more.
        source->stop();
        co_return;
    }
    // The timer is for this run of the source only: a window that stopped and restarted the
    // capture meanwhile owns the new run, which the timer must leave alone.
    const int64_t run = source->run();
    self->setWaiting(std::move(capture));
    if (!request.stopAfter) co_return;
    // A pause cut short by cancellation counts as ended.
    auto pausing = timekeeper->sleep(*request.stopAfter);
    co_await std::move(pausing);
    // Both tests count: a source that has stopped needs no stop, and one that was started again
    // has another run number.
    if (source->isRunning() && source->run() == run) source->stop();
}

// The tool is looked for first because the discovery takes the answer as its argument.
asio::awaitable<std::vector<SourceRef>> DeviceOpening::knownDevices() {
    const bool enabled = co_await DeviceCatalog::toolExists("devicectl");
    co_return co_await DeviceCatalog::discoverDevices(enabled);
}

const std::string& DeviceOpening::goIOSMissing() {
    static const std::string text =
        "iPhones and iPads cannot be captured: go-ios is missing from this copy of Lumivane. "
        "It belongs at " +
        GoIOS::expectedURL() + "; installing Lumivane again puts it there.";
    return text;
}

// Takes its arguments by value so that they live in the coroutine's frame across the await. The
// tests run from general to particular: is go-ios there, can it list devices, and is this
// identifier among them. Each failure carries its own kind and a text that opening() logs.
asio::awaitable<DeviceOpening::CheckResult> DeviceOpening::check(std::string udid, std::vector<SourceRef> known,
                                                                 std::optional<std::string> goIOS) {
    using Kind = CheckError::Kind;
    if (!goIOS) {
        CheckResult missing = std::unexpected(CheckError{Kind::goIOSMissing, goIOSMissing()});
        co_return missing;
    }
    const auto attached = co_await GoIOS::attached(*goIOS);
    if (!attached) {
        CheckResult failed = std::unexpected(CheckError{
            Kind::listingFailed, "iPhones and iPads cannot be listed: go-ios said: " + attached.error().text});
        co_return failed;
    }
    const GoIOS::Reach reach = GoIOS::reach(udid, known, *attached);
    // Only a starting value; each case below replaces it with a source or with an error that has a
    // text.
    CheckResult result = std::unexpected(CheckError{Kind::unknownDevice, {}});
    switch (reach.kind) {
    case GoIOS::Reach::Kind::onUSB:
        // Uses the identifier that reach() returned, not the one typed, and opening() goes on with
        // that one.
        result = LiveSourceSpec{*goIOS, {}, LiveSourceSpec::Wire::deviceOSTrace(reach.udid, reach.name)};
        break;
    case GoIOS::Reach::Kind::notOnUSB:
        result = std::unexpected(CheckError{Kind::notOnUSB, GoIOS::notOnUSB(reach.name, reach.udid)});
        break;
    case GoIOS::Reach::Kind::unknown:
        result = std::unexpected(
            CheckError{Kind::unknownDevice,
                       "Unknown device '" + udid + "': no iPhone or iPad with this identifier is connected by USB."});
        break;
    }
    co_return result;
}

asio::awaitable<std::optional<DeviceOpening::Capture>> DeviceOpening::open(std::string udid, KnownDevices lookup,
                                                                           std::optional<std::string> goIOS) {
    return opening(QPointer<DeviceOpening>(this), std::move(udid), std::move(lookup), std::move(goIOS));
}

asio::awaitable<std::optional<DeviceOpening::Capture>> DeviceOpening::opening(QPointer<DeviceOpening> self,
                                                                              std::string udid, KnownDevices lookup,
                                                                              std::optional<std::string> goIOS) {
    if (!self) co_return std::nullopt;
    // Everything used from here to the next guard check is a parameter or a local, since the
    // object may go during either await.
    const std::vector<SourceRef> known = co_await lookup();
    const auto checked = co_await check(udid, known, goIOS);
    if (!checked) {
        AppLog::device().error(fmt::format("device: capture refused udid={} reason={}", udid, checked.error().text));
        co_return std::nullopt;
    }
    // Gone while the devices were asked for: nothing is left to start a capture for.
    if (!self) co_return std::nullopt;
    const LiveSourceSpec& spec = *checked;
    // The wire's udid is read next, so a spec for anything but a device ends here.
    if (!spec.wire.isDevice()) co_return std::nullopt;
    const std::string& listed = spec.wire.udid;
    const std::vector<SourceRef> devices = DeviceCatalog::devices(known, {listed});
    const auto ref = std::find_if(devices.begin(), devices.end(), [&](const SourceRef& device) {
        // Letter case is ignored, so "00ab" finds a device listed as "00AB".
        return device.udid && Text::equalsIgnoringAsciiCase(*device.udid, listed);
    });
    if (ref == devices.end()) co_return std::nullopt;

    // No await follows the guard check above, so this object's members can be read through self
    // from here to the end.
    const std::string& directory = self->sessionDirectory_;
    const std::string path = directory.empty() ? LogStore::sessionPath() : LogStore::sessionPath(directory);
    auto store = std::make_shared<LogStore>(path, std::chrono::milliseconds(50), SourceDescriptor::console());
    // The store comes first because the source writes to the store's path.
    auto source = std::make_shared<LogProcessSource>(store->path(), spec);
    // The size limit and the port finder are set before start(), so they hold from the first row
    // on.
    source->session().setMaxBytes(storageLimitBytes(self->settings_));
    if (self->portFinder_) source->setPortFinder(self->portFinder_);
    source->start(CaptureLevel::debug);
    // Spawned after start(), because the watch ends its loop as soon as it finds the source not
    // running, and before the moves below, which leave both pointers null. Its own shared pointers
    // keep source and store alive until its last log line.
    GuiActor::spawn(self->watch(source, listed, store));
    Capture capture{*ref, std::move(store), std::move(source)};
    co_return capture;
}

// Joins the entries of CaptureChildren::all() as "role pid 12, role pid 13", without picking out
// one device's; with no children the text is empty.
std::string DeviceOpening::processText() {
    std::string text;
    for (const auto& child : CaptureChildren::all()) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} pid {}", child.role, child.pid);
    }
    return text;
}

asio::awaitable<void> DeviceOpening::watch(std::shared_ptr<LogProcessSource> source, std::string udid,
                                           std::shared_ptr<LogStore> store) {
    // Passes a copy of the wait function, so the coroutine needs nothing of this object later; the
    // timekeeper goes as a pointer and has to outlive the watch.
    return watching(&timekeeper_, childrenWait_, std::move(source), std::move(udid), std::move(store));
}

asio::awaitable<void> DeviceOpening::watching(Timekeeper* timekeeper, ChildrenWait childrenWait,
                                              std::shared_ptr<LogProcessSource> source, std::string udid,
                                              std::shared_ptr<LogStore> store) {
    const auto& log = AppLog::device();
    while (source->isRunning()) {
        log.info(
            fmt::format("device: capturing udid={} rows={} processes=[{}]", udid, store->totalCount(), processText()));
        // Twenty pauses of 500 ms put about 10 seconds between log lines, while the test at each
        // step notices a stopped source after at most one pause.
        for (int step = 0; step < 20 && source->isRunning(); ++step) {
            auto pausing = timekeeper->sleep(std::chrono::milliseconds(500));
            co_await std::move(pausing);
        }
    }
    // Gives the child processes time to end before the last line, so the processes it names are
    // those still listed after the wait.
    co_await childrenWait(3.0);
    log.info(fmt::format("device: no longer capturing udid={} rows={} processes=[{}]", udid, store->totalCount(),
                         processText()));
}
