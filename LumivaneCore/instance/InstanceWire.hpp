#pragma once
// The instance protocol on the wire: frames (a 4-byte big-endian length, a kind byte, the
// payload) and the three JSON messages that travel in them.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "instance/InstanceError.hpp"
#include "instance/InstanceStatus.hpp"

/// A viewer's request (frame kind 1, viewer to instance).
struct InstanceRequest {
    uint64_t id = 0;
    std::string op;
    std::optional<int64_t> v{};           ///< "hello": the viewer's protocol version
    std::optional<int64_t> row{};         ///< "rows" when resuming: the last row the viewer holds
    std::optional<std::string> store{};   ///< "rows" when resuming: the store token it holds
    std::optional<int64_t> level{};       ///< "rows": the lowest level wanted (raw value)
    std::optional<std::string> filter{};  ///< "rows": a search text the rows must match
    bool operator==(const InstanceRequest&) const = default;
};

/// An instance's answer to one request (frame kind 1, instance to viewer).
struct InstanceReply {
    uint64_t id = 0;
    bool ok = false;
    std::optional<std::string> error{};
    std::optional<int64_t> v{};
    std::optional<InstanceStatus> status{};
    bool operator==(const InstanceReply&) const = default;
};

/// News about a row stream (frame kind 3): "begin", "lost" or "end".
struct InstanceStreamNotice {
    uint64_t id = 0;
    std::string event;
    std::optional<std::string> source{};
    std::optional<std::string> store{};
    std::optional<int64_t> row{};
    std::optional<int64_t> rows{};
    std::optional<std::string> reason{};
    bool operator==(const InstanceStreamNotice&) const = default;
};

namespace InstanceWire {

inline constexpr int64_t version = 1;
/// The DNS-SD service type instances announce and viewers browse, in serviceDomain.
inline constexpr std::string_view serviceType = "_lumivane._tcp";
inline constexpr std::string_view serviceDomain = "local.";

/// Frame kinds.
inline constexpr uint8_t messageKind = 1;  ///< a request or a reply
inline constexpr uint8_t batchKind = 2;    ///< a row batch
inline constexpr uint8_t noticeKind = 3;   ///< a stream notice

/// The largest length a frame header may give: the kind byte and at most 16 MiB - 1 payload bytes.
inline constexpr uint32_t maxFrameLength = 1u << 24;

using Header = std::array<uint8_t, 4>;

/// One whole frame. The 16 MiB bound is the sender's to keep; it is not checked here.
std::string frame(uint8_t kind, std::string_view payload);

/// The length a frame header gives, when it is 1 to 16 MiB; else malformed("frame of <L> bytes").
std::expected<uint32_t, InstanceError> frameLength(const Header& header);
/// The same over the first 4 bytes of `bytes` (which must hold at least 4).
std::expected<uint32_t, InstanceError> frameLength(std::string_view bytes);

/// Who reads a connection: an instance takes only kind 1, a viewer kinds 1, 2 and 3.
enum class Receiver { instance, viewer };
/// malformed("unexpected frame kind <k>") for a kind the receiver does not take.
std::expected<void, InstanceError> checkKind(uint8_t kind, Receiver receiver);

/// Compact JSON payloads; absent fields are left out.
std::string encode(const InstanceRequest& request);
std::string encode(const InstanceReply& reply);
std::string encode(const InstanceStreamNotice& notice);

/// Reads a payload; malformed("unreadable message") when it is not the expected JSON object
/// (not JSON, a required key missing, a key of the wrong type).
std::expected<InstanceRequest, InstanceError> readRequest(std::string_view payload);
std::expected<InstanceReply, InstanceError> readReply(std::string_view payload);
std::expected<InstanceStreamNotice, InstanceError> readNotice(std::string_view payload);

}  // namespace InstanceWire
