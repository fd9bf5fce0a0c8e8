// The engine's stream sources: a DLT daemon, another machine's relay, and an Android device's
// logcat through the local adb server. Each ends what ran, resets the store to its own kind,
// connects off the engine's executor and streams from the engine's own copy of the socket.
#include "capture/LiveRead.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DLTDecoder.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "engine/QueryNotes.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/UniqueFd.hpp"
#include "transports/RelayClient.hpp"
#include "transports/SocketTransport.hpp"
#include "rows/TimestampParser.hpp"

namespace {

// Joins the two as host:port without brackets, so the text serves the answers and names in this
// file; the connects take host and port separately.
std::string hostPort(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

/// The answer to a serial that the adb server does not list while others are attached: which
/// are, and in what state.
std::string serialNotAttached(const std::string& serial, const std::vector<ADBTransport::Device>& attached) {
    // Entries read "serial (state)" and are joined by a comma and a blank: two devices give
    // "emulator-5554 (device), emulator-5556 (offline)". The caller comes here only with a listing
    // that is not empty, so the sentence below has something to list.
    std::string listed;
    for (const auto& device : attached)
        listed += (listed.empty() ? "" : ", ") + device.serial + " (" + device.state + ")";
    return "No Android device or emulator with serial '" + serial + "' is attached. The adb server lists " + listed +
           ". Pass one of these as serial (list_android_devices shows them), or omit serial to auto-pick a ready "
           "emulator or device.";
}

}  // namespace

std::string LogCaptureEngine::queryableFieldNames(const SourceDescriptor& descriptor) {
    return QueryNotes::fieldNames(descriptor);
}

// The order matters: what the log held is read while it still exists, the running source ends
// before the store changes its kind, and only then is the daemon reached.
asio::awaitable<CaptureStatus> LogCaptureEngine::connectDLT(std::string host, uint16_t port) {
    // Held in the coroutine's frame, so the members used after the co_await stay alive even when
    // the other owners let go of the engine meanwhile.
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    // The store is emptied for the new source before it is reached: an answer without its rows
    // says what went.
    const std::string replaced = replacedLog();
    tearDown();
    resetStore(SourceDescriptor::dlt());
    windowStartedAt.reset();
    const std::string where = hostPort(host, port);
    sourceName = "the DLT daemon at " + where;

    // Named before it is awaited: g++ 12 would destroy a capturing lambda inside co_await twice.
    auto attempt = UtilityPool::offload([host, port] { return SocketTransport::connect(host, port, 5.0); });
    // The coroutine is suspended while the utility pool connects, so other engine operations can
    // run between the reset above and the lines below.
    auto connected = co_await std::move(attempt);
    if (!connected) {
        noteStopped(connected.error().message());
        // `replaced` is empty or begins with its own blank, so it is appended without a separator.
        co_return status("Could not connect to " + where + " — " + connected.error().message() + replaced);
    }
    // The socket moves into startStream, which closes it when it cannot be duplicated; the failure
    // branch therefore has nothing left to close. The call takes no level, hence nullopt.
    if (!startStream(
            std::move(*connected), [] { return std::make_unique<DLTDecoder>(&TimestampParser::now); }, std::nullopt,
            "DLT daemon disconnected"))
        co_return status("Connected to " + where + " but could not start the reader (dup failed)." + replaced);
    co_return status("Connected to " + where +
                     ". Streaming DLT — call search_logs or capture_status to see messages (ecu / app / context / "
                     "level are searchable, e.g. query \"app:SYS\").");
}

// Follows the order of connectDLT with two differences: the connect may also report an update of
// the remote relay, and the requested level goes both to the relay and into the capture's state.
asio::awaitable<CaptureStatus> LogCaptureEngine::connectRemoteMac(std::string host, uint16_t port,
                                                                  std::optional<std::string> token,
                                                                  CaptureLevel level) {
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    const std::string replaced = replacedLog();
    tearDown();
    resetStore(SourceDescriptor::console());
    windowStartedAt.reset();

    // `relayBinary` is copied here, on the executor, because the lambda runs on another thread,
    // where the engine's members may not be read.
    auto attempt = UtilityPool::offload([host, port, token, level, localRelay = relayBinary] {
        return RelayClient::connectEnsuringCurrent(host, port, token, CaptureLevels::rawValue(level), localRelay, 5.0);
    });
    auto connected = co_await std::move(attempt);
    const std::string where = hostPort(host, port);
    if (!connected) {
        noteStopped(connected.error().message());
        co_return status("Could not connect to " + where + " — " + connected.error().message() + replaced);
    }
    // At most one outcome is told, the failure first. A failed update does not end the connect:
    // streaming starts all the same and the answer carries the note.
    std::string suffix;
    if (connected->updateFailure)
        suffix = " Note: the remote relay is outdated and its update failed (" + *connected->updateFailure + ").";
    else if (connected->updatedTo) suffix = " Auto-updated the remote relay to " + *connected->updatedTo + ".";

    if (!startStream(
            std::move(connected->fd), [] { return std::make_unique<ConsoleDecoder>(); }, level,
            "Remote computer disconnected"))
        co_return status("Connected to " + where + " but could not start the reader (dup failed)." + replaced);
    sourceName = "the computer at " + host;
    co_return status("Connected to " + where + ". Streaming the remote computer's journal — search_logs fields: " +
                     queryableFieldNames(store_.descriptor()) + ". Rows report deviceId \"local\"." + suffix);
}

asio::awaitable<std::expected<std::vector<ADBTransport::Device>, ADBTransport::ADBError>>
LogCaptureEngine::androidDevices() {
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    // The address and the wait are copied on the executor, since setOptions may replace the
    // options while the listing runs on the pool.
    auto listing = UtilityPool::offload(
        [host = options_.adbHost, port = options_.adbPort, limit = options_.timing.adbReplies] {
            return ADBTransport::devices(host, port, limit);
        });
    co_return co_await std::move(listing);
}

// Goes to the pool twice, first for the listing and then for the logcat stream. The store is
// already emptied before the adb server is asked, so each early answer ends with `replaced`.
asio::awaitable<CaptureStatus> LogCaptureEngine::connectAndroid(std::optional<std::string> serial) {
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    const std::string replaced = replacedLog();
    tearDown();
    resetStore(SourceDescriptor::logcat());
    windowStartedAt.reset();
    // A general name that stands for the answers given before a device is picked; the device's own
    // name replaces it below.
    sourceName = "an Android device of the adb server at " + hostPort(options_.adbHost, options_.adbPort);

    auto listing = UtilityPool::offload(
        [host = options_.adbHost, port = options_.adbPort, limit = options_.timing.adbReplies] {
            return ADBTransport::devices(host, port, limit);
        });
    const auto listed = co_await std::move(listing);
    if (!listed) co_return status(listed.error().message() + replaced);
    const auto target = ADBTransport::pickTarget(*listed, serial);
    // Without a target the answer depends on what was asked: a named serial with other devices
    // attached gets the list of those, while an empty listing, or an absent or empty serial, gets
    // the plain "no devices" message.
    if (!target && serial && !serial->empty() && !listed->empty())
        co_return status(serialNotAttached(*serial, *listed) + replaced);
    if (!target) co_return status(ADBTransport::ADBError::noDevices().message() + replaced);
    sourceName = "the Android device " + target->displayName();
    // A device can be listed and still not be usable, for example in the state "offline"; no
    // stream is tried then, and the answer names the state.
    if (!target->isReady())
        co_return status(ADBTransport::ADBError::deviceNotReady(target->serial, target->state).message() + replaced);

    auto attempt = UtilityPool::offload([serial = target->serial, host = options_.adbHost, port = options_.adbPort,
                                         limit = options_.timing.adbReplies] {
        // The threadtime format prints pid, tid, priority and tag before each message, which the
        // fields offered in the answer below correspond to.
        return ADBTransport::connectLogcat(serial, host, port, "logcat -v threadtime", limit);
    });
    auto connected = co_await std::move(attempt);
    if (!connected)
        co_return status("Couldn't stream logcat from " + target->serial + ": " + connected.error().message() +
                         replaced);
    if (!startStream(
            std::move(*connected), [] { return std::make_unique<LogcatDecoder>(&TimestampParser::now); }, std::nullopt,
            "Android device disconnected"))
        co_return status("Connected to " + target->serial + " but could not start the reader (dup failed)." + replaced);
    // Read once, so that both arguments of logcatTimes are the same instant.
    const double now = TimestampParser::now();
    co_return status("Streaming logcat from " + target->displayName() +
                     ". Query it with search_logs (fields: tag, pid, tid, level — e.g. \"tag:ActivityManager "
                     "level:warning\"). " +
                     CaptureNotes::logcatTimes(now, now, true));
}
