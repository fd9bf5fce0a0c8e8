/*
 * Talks to an adb server over a socket to list the attached devices or to open a shell stream on
 * one of them. Both exchanges connect, wrap the socket and one shared deadline in a Replies, then
 * send length-prefixed requests and read a four-byte status before anything else. The readers
 * return no value on any failure, and the flag in Replies tells a timeout from a closed
 * connection. The device list arrives as text and is parsed line by line, and a separate selection
 * picks the device to stream from.
 */
#include "transports/ADBTransport.hpp"

#include <chrono>
#include <fmt/format.h>
#include <unistd.h>

#include "Platform/IntegerText.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/PollDeadline.hpp"
#include "Platform/UniqueFd.hpp"
#include "transports/SocketTransport.hpp"
#include "Platform/Text.hpp"

namespace ADBTransport {
namespace {

using SocketTransport::ConnectError;

// These two limits go to SocketTransport::connect() only; the wait for replies is counted
// separately, from replyLimit, once the connection stands.
constexpr double deviceListTimeout = 3;
constexpr double streamTimeout = 5;

// Requests carry their length as four hexadecimal digits.
bool writeRequest(std::string_view request, int fd) {
    // The format's width of 4 is a minimum, so a longer request would get a fifth digit and the
    // server would read the frame wrongly. "host:devices-l" has 14 bytes and goes out as
    // "000ehost:devices-l".
    if (request.size() > 0xFFFF) return false;
    return SocketTransport::sendAll(fd, fmt::format("{:04x}{}", request.size(), request));
}

// The steady clock keeps the limit right when the system time is changed. Fractions of a second
// count: 2.5 gives a point 2500 ms ahead.
std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

/// The server's side of one exchange: every reply must arrive before `deadline`, so that a
/// server that accepts and then says nothing cannot hold the caller.
struct Replies {
    UniqueFd fd;
    std::chrono::steady_clock::time_point deadline;
    // Set by readExactly() and not cleared again. Callers check it after a missing value, because
    // a timeout, a closed connection and a read error all look the same otherwise.
    bool timedOut = false;
};

// Returns exactly `count` bytes or nothing; a partial read is dropped. It never takes more than
// asked, so stream bytes that follow a status stay in the socket for the next reader. A count of 0
// gives an empty string without waiting.
std::optional<std::string> readExactly(Replies& from, long long count) {
    if (count < 0) return std::nullopt;
    std::string bytes(static_cast<size_t>(count), '\0');
    size_t held = 0;
    while (held < bytes.size()) {
        // Every pass waits against the same fixed deadline, so a server that sends one byte at a
        // time cannot stretch the limit.
        const int ready = PollDeadline::until(from.fd.get(), from.deadline);
        if (ready == 0) {
            from.timedOut = true;
            return std::nullopt;
        }
        const ssize_t n = retryInterrupted(
            [&] { return ::read(from.fd.get(), bytes.data() + held, bytes.size() - held); });
        // 0 means that the server closed the connection before `count` bytes came, a negative
        // value that the read failed; timedOut stays false for both.
        if (n <= 0) return std::nullopt;
        held += static_cast<size_t>(n);
    }
    return bytes;
}

ADBError silentServer(const std::string& host, uint16_t port, double limit) {
    return ADBError::serverUnreachable(fmt::format(
        "The adb server at {}:{} did not answer within {:g} s. Restart it (`adb kill-server`, then `adb start-server`) "
        "and try again.",
        host, port, limit));
}

// Four hexadecimal digits, either case, optionally signed; a negative length is unreadable.
std::optional<uint16_t> parseLength(std::string_view digits) {
    // The 16-bit result bounds what readLengthPrefixed() allocates for a payload to 65535 bytes.
    // "000c" gives 12.
    return IntegerText::parse<uint16_t>(digits, {IntegerText::Signs::plusOrMinus, 16});
}

std::optional<std::string> readLengthPrefixed(Replies& from) {
    const auto digits = readExactly(from, 4);
    if (!digits) return std::nullopt;
    const auto length = parseLength(*digits);
    if (!length) return std::nullopt;
    auto payload = readExactly(from, *length);
    if (!payload) return std::nullopt;
    // The length counts raw bytes, so the text is repaired only after the whole payload has been
    // read.
    return Text::repairUtf8(*payload);
}

// No value means success: the server answered OKAY. An error returned here knows nothing of the
// deadline, so the caller looks at `from.timedOut` before using it.
std::optional<ADBError> sendRequest(const std::string& request, Replies& from) {
    if (!writeRequest(request, from.fd.get()))
        return ADBError::serverUnreachable(fmt::format("Couldn't send '{}' to the adb server.", request));
    const auto status = readExactly(from, 4);
    if (!status) return ADBError::serverUnreachable(fmt::format("No response to '{}' from the adb server.", request));
    if (*status == "OKAY") return std::nullopt;
    // A refusal is followed by its reason as a length-prefixed text. When that cannot be read, the
    // request itself is named instead.
    const std::string reason = readLengthPrefixed(from).value_or(fmt::format("adb rejected '{}'", request));
    // Only the wording tells a missing device from other refusals: "device 'x' not found" becomes
    // deviceNotFound, while "device unauthorized" stays a protocol failure.
    if (reason.find("not found") != std::string::npos || reason.find("no devices") != std::string::npos)
        return ADBError::deviceNotFound(reason);
    return ADBError::protocolFailure(reason);
}

std::string connectFailureMessage(const std::string& host, uint16_t port, const ConnectError& error) {
    switch (error.kind) {
    case ConnectError::Kind::refused:
        return fmt::format(
            "No adb server is listening on {}:{}. Start an Android emulator (Android Studio launches the adb "
            "server automatically), or run `adb start-server`.",
            host, port);
    case ConnectError::Kind::unreachable:
        return fmt::format("Couldn't reach the adb server at {}:{} — check the address and that the server is running.",
                           host, port);
    case ConnectError::Kind::failed: break;
    }
    return fmt::format("Couldn't connect to the adb server at {}:{}: {}", host, port, error.text);
}

// The length of the line break that starts at `at`, or 0: LF, CR, VT, FF, and in UTF-8
// NEL (U+0085), LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029).
size_t lineBreakAt(std::string_view text, size_t at) {
    // `at` must be inside the text. CR LF counts as two breaks of one byte each; the empty line
    // between them is skipped by parseDeviceList().
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f') return 1;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// Splits at runs of spaces and tabs: "emulator-5554  device product:p model:m transport_id:1"
// gives the serial, the state, product "p" and model "m". Unknown keys and fields without a colon
// are ignored, and a line with fewer than two fields is no device.
std::optional<Device> parseDeviceLine(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    if (fields.size() < 2) return std::nullopt;
    Device device{std::string(fields[0]), std::string(fields[1]), {}, {}, {}};
    for (size_t i = 2; i < fields.size(); ++i) {
        const auto colon = fields[i].find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = fields[i].substr(0, colon);
        // Only the first colon separates key from value, so a value may contain colons itself.
        std::string value(fields[i].substr(colon + 1));
        if (key == "product") device.product = std::move(value);
        else if (key == "model") device.model = std::move(value);
        else if (key == "device") device.device = std::move(value);
    }
    return device;
}

std::vector<Device> parseDeviceList(std::string_view text) {
    std::vector<Device> devices;
    size_t start = 0;
    for (size_t at = 0; at <= text.size();) {
        // The end of the text counts as a break of length 1, so a last line without a line break
        // is still parsed. `at` then becomes size + 1, which ends the loop.
        const size_t breakLength = at < text.size() ? lineBreakAt(text, at) : 1;
        if (breakLength == 0) {
            ++at;
            continue;
        }
        if (at > start) {
            if (auto device = parseDeviceLine(text.substr(start, at - start))) devices.push_back(std::move(*device));
        }
        at += breakLength;
        start = at;
    }
    return devices;
}

}  // namespace

bool Device::isEmulator() const { return serial.starts_with("emulator-"); }
// "device" is the adb state of a device that accepts commands; others, such as "offline" or
// "unauthorized", are not ready.
bool Device::isReady() const { return state == "device"; }
std::string Device::displayName() const { return model ? fmt::format("{} ({})", *model, serial) : serial; }

ADBError ADBError::serverUnreachable(std::string text) { return {Kind::serverUnreachable, std::move(text), {}, {}}; }
ADBError ADBError::protocolFailure(std::string text) { return {Kind::protocolFailure, std::move(text), {}, {}}; }
ADBError ADBError::deviceNotFound(std::string text) { return {Kind::deviceNotFound, std::move(text), {}, {}}; }
// Leaves `text` empty: message() builds the sentence from the serial and the state.
ADBError ADBError::deviceNotReady(std::string serial, std::string state) {
    return {Kind::deviceNotReady, {}, std::move(serial), std::move(state)};
}
ADBError ADBError::noDevices() { return {Kind::noDevices, {}, {}, {}}; }

std::string ADBError::message() const {
    switch (kind) {
    case Kind::serverUnreachable:
    case Kind::deviceNotFound: return text;
    case Kind::protocolFailure: return "adb protocol error: " + text;
    case Kind::deviceNotReady:
        return fmt::format(
            "Device {} is '{}', not ready to stream. Wait for it to finish booting (state should be 'device').", serial,
            state);
    case Kind::noDevices: return "No Android devices or emulators are attached. Start an AAOS emulator and try again.";
    }
    return text;
}

std::expected<std::vector<Device>, ADBError> devices(const std::string& host, uint16_t port, double replyLimit) {
    auto connected = SocketTransport::connect(host, port, deviceListTimeout);
    if (!connected)
        return std::unexpected(ADBError::serverUnreachable(connectFailureMessage(host, port, connected.error())));
    // The deadline starts after the connection is made and covers the status and the list
    // together, not each read.
    Replies from{std::move(*connected), deadlineAfter(replyLimit)};
    auto result = [&]() -> std::expected<std::vector<Device>, ADBError> {
        if (!writeRequest("host:devices-l", from.fd.get()))
            return std::unexpected(
                ADBError::serverUnreachable(fmt::format("Couldn't send to the adb server at {}:{}.", host, port)));
        const auto status = readExactly(from, 4);
        if (!status)
            return std::unexpected(from.timedOut ? silentServer(host, port, replyLimit)
                                                 : ADBError::serverUnreachable(fmt::format(
                                                       "No response from the adb server at {}:{}.", host, port)));
        if (*status != "OKAY") {
            auto reason = readLengthPrefixed(from);
            // The timeout is checked before the fallback text is used, since a reason cut off by
            // the deadline also comes back as no value.
            if (from.timedOut) return std::unexpected(silentServer(host, port, replyLimit));
            return std::unexpected(ADBError::protocolFailure(reason.value_or("adb server rejected host:devices-l")));
        }
        const auto list = readLengthPrefixed(from);
        if (from.timedOut) return std::unexpected(silentServer(host, port, replyLimit));
        // Only an unreadable payload is an error. With no devices attached the server sends length
        // 0, which gives an empty list.
        if (!list) return std::unexpected(ADBError::protocolFailure("truncated device list from the adb server"));
        return parseDeviceList(*list);
    }();
    return result;
}

std::expected<UniqueFd, ADBError> connectLogcat(const std::string& serial, const std::string& host, uint16_t port,
                                                const std::string& command, double replyLimit) {
    auto connected = SocketTransport::connect(host, port, streamTimeout);
    if (!connected)
        return std::unexpected(ADBError::serverUnreachable(connectFailureMessage(host, port, connected.error())));
    // The limit covers the two requests; the stream that follows may be quiet for any time.
    Replies from{std::move(*connected), deadlineAfter(replyLimit)};
    // The order matters: the first request ties this connection to the device, and the shell
    // command then runs there. Both replies share one deadline.
    for (const std::string& request : {"host:transport:" + serial, "shell:" + command}) {
        if (auto failure = sendRequest(request, from))
            return std::unexpected(from.timedOut ? silentServer(host, port, replyLimit) : std::move(*failure));
    }
    // The caller takes over the socket, placed right after the second OKAY. The explicit move is
    // needed because a member of a local object is not moved on return by itself.
    return std::move(from.fd);
}

// A non-empty serial must match exactly and is returned in whatever state it is, with no fallback
// to another device. Otherwise a ready emulator wins over a ready device listed before it, and
// list order decides among equals.
std::optional<Device> pickTarget(const std::vector<Device>& devices, const std::optional<std::string>& serial) {
    auto first = [&](auto&& accept) -> std::optional<Device> {
        for (const Device& device : devices)
            if (accept(device)) return device;
        return std::nullopt;
    };
    if (serial && !serial->empty()) return first([&](const Device& d) { return d.serial == *serial; });
    if (auto emulator = first([](const Device& d) { return d.isReady() && d.isEmulator(); })) return emulator;
    if (auto ready = first([](const Device& d) { return d.isReady(); })) return ready;
    if (devices.empty()) return std::nullopt;
    // Nothing is ready here, so the caller gets a device for which isReady() is false and must
    // check that before streaming.
    return devices.front();
}

}  // namespace ADBTransport
