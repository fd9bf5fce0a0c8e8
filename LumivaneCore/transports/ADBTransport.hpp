#pragma once
// A client of the Android Debug Bridge server's host protocol over TCP: list the devices,
// and open a socket that carries a shell command's output from one device. No adb program
// is run. Every call blocks; failures are values whose message is shown as it is.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UniqueFd.hpp"

namespace ADBTransport {

inline constexpr std::string_view defaultHost = "127.0.0.1";
inline constexpr uint16_t defaultPort = 5037;

/// One device as the server lists it.
struct Device {
    std::string serial;
    /// The server's word for the device's state; "device" when it can be used.
    std::string state;
    std::optional<std::string> product;
    std::optional<std::string> model;
    std::optional<std::string> device;

    bool isEmulator() const;
    bool isReady() const;
    /// "<model> (<serial>)" when the model is known, else the serial.
    std::string displayName() const;

    bool operator==(const Device&) const = default;
};

/// Why a call failed. `text` is the case's payload: the whole sentence for
/// `serverUnreachable` and `deviceNotFound`, the server's reason for `protocolFailure`,
/// empty for `noDevices`; `serial` and `state` are set for `deviceNotReady` only.
struct ADBError {
    enum class Kind { serverUnreachable, protocolFailure, deviceNotFound, deviceNotReady, noDevices };
    Kind kind = Kind::serverUnreachable;
    std::string text;
    std::string serial;
    std::string state;

    static ADBError serverUnreachable(std::string text);
    static ADBError protocolFailure(std::string text);
    static ADBError deviceNotFound(std::string text);
    static ADBError deviceNotReady(std::string serial, std::string state);
    static ADBError noDevices();

    /// The sentence to show people.
    std::string message() const;
    bool operator==(const ADBError&) const = default;
};

/// How long the server may take to answer the requests of one call, in seconds: a server that
/// accepts and then says nothing ends the call with `serverUnreachable` instead of holding it.
inline constexpr double defaultReplyLimit = 10;

/// The devices the server knows, in its order (possibly none). Connects within 3 seconds.
std::expected<std::vector<Device>, ADBError> devices(const std::string& host = std::string(defaultHost),
                                                     uint16_t port = defaultPort,
                                                     double replyLimit = defaultReplyLimit);

/// Selects the device `serial`, runs `command` in its shell and returns the socket that now
/// carries the command's output. Connects within 5 seconds; the replies to
/// the requests must come within `replyLimit`, the output afterwards may take any time.
std::expected<UniqueFd, ADBError> connectLogcat(const std::string& serial,
                                                const std::string& host = std::string(defaultHost),
                                                uint16_t port = defaultPort,
                                                const std::string& command = "logcat -v threadtime",
                                                double replyLimit = defaultReplyLimit);

/// The device to read: the one named by a non-empty `serial` (nothing when absent), else
/// the first ready emulator, the first ready device, or the first device at all.
std::optional<Device> pickTarget(const std::vector<Device>& devices, const std::optional<std::string>& serial);

}  // namespace ADBTransport
