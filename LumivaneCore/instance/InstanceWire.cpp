/*
 * Turns requests, replies and stream notices into length-prefixed frames and reads them back. On
 * the way out, encode gives the JSON text and frame puts the header and kind byte before it. On
 * the way in, frameLength tells how many bytes follow the header, checkKind judges the first of
 * them, and readRequest, readReply or readNotice parses the rest. The functions keep no state
 * between calls, and the checks on incoming data report failure as a malformed InstanceError.
 */
#include "instance/InstanceWire.hpp"

#include <fmt/format.h>

#include "Platform/Json.hpp"

namespace InstanceWire {

std::string frame(uint8_t kind, std::string_view payload) {
    // The length counts the kind byte but not itself, so an empty payload gives 1, the least that
    // frameLength accepts. A payload of 300 bytes gives 301, sent as 0, 0, 1, 45.
    const auto length = static_cast<uint32_t>(payload.size() + 1);
    std::string bytes;
    bytes.reserve(payload.size() + 5);
    bytes.push_back(static_cast<char>(length >> 24));
    bytes.push_back(static_cast<char>(length >> 16));
    bytes.push_back(static_cast<char>(length >> 8));
    bytes.push_back(static_cast<char>(length));
    bytes.push_back(static_cast<char>(kind));
    bytes.append(payload);
    return bytes;
}

std::expected<uint32_t, InstanceError> frameLength(const Header& h) {
    // Each byte is widened before its shift; otherwise it would promote to a signed int, and a top
    // byte of 128 or more would reach the sign bit.
    const uint32_t length = uint32_t{h[0]} << 24 | uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | uint32_t{h[3]};
    if (length < 1 || length > maxFrameLength)
        return std::unexpected(InstanceError::malformed(fmt::format("frame of {} bytes", length)));
    return length;
}

std::expected<uint32_t, InstanceError> frameLength(std::string_view bytes) {
    // Missing bytes count as zero: the two bytes 0, 1 would read as 65536 and pass the range
    // check, so the caller must hold the whole header first.
    Header header{};
    for (size_t i = 0; i < header.size() && i < bytes.size(); ++i) header[i] = static_cast<uint8_t>(bytes[i]);
    return frameLength(header);
}

std::expected<void, InstanceError> checkKind(uint8_t kind, Receiver receiver) {
    // The viewer's range spells messageKind to noticeKind as numbers, so a new kind has to be let
    // in here too.
    const bool accepted = receiver == Receiver::instance ? kind == messageKind : (kind >= 1 && kind <= 3);
    if (!accepted) return std::unexpected(InstanceError::malformed(fmt::format("unexpected frame kind {}", kind)));
    return {};
}

std::string encode(const InstanceRequest& r) {
    Json::Value json = {{"id", r.id}, {"op", r.op}};
    Json::putIfSet(json, "v", r.v);
    Json::putIfSet(json, "row", r.row);
    Json::putIfSet(json, "store", r.store);
    Json::putIfSet(json, "level", r.level);
    Json::putIfSet(json, "filter", r.filter);
    return Json::dump(json);
}

std::string encode(const InstanceReply& r) {
    Json::Value json = {{"id", r.id}, {"ok", r.ok}};
    Json::putIfSet(json, "error", r.error);
    Json::putIfSet(json, "v", r.v);
    if (r.status) json["status"] = r.status->toJson();
    return Json::dump(json);
}

std::string encode(const InstanceStreamNotice& n) {
    Json::Value json = {{"id", n.id}, {"event", n.event}};
    Json::putIfSet(json, "source", n.source);
    Json::putIfSet(json, "store", n.store);
    Json::putIfSet(json, "row", n.row);
    Json::putIfSet(json, "rows", n.rows);
    Json::putIfSet(json, "reason", n.reason);
    return Json::dump(json);
}

namespace {

// The call in the return type is never run; it only names what the reader yields. The reader runs
// inside Json::decode so that a key it cannot read ends in the same error as text that is not
// JSON.
template <class Reader>
auto readMessage(std::string_view payload, Reader reader)
    -> std::expected<decltype(reader(Json::Value{})), InstanceError> {
    const auto json = Json::parse(payload);
    if (!json || !json->is_object()) return std::unexpected(InstanceError::malformed("unreadable message"));
    auto message = Json::decode([&] { return reader(*json); });
    if (!message) return std::unexpected(InstanceError::malformed("unreadable message"));
    return std::move(*message);
}

}  // namespace

std::expected<InstanceRequest, InstanceError> readRequest(std::string_view payload) {
    return readMessage(payload, [](const Json::Value& json) {
        InstanceRequest r;
        r.id = Json::required<uint64_t>(json, "id");
        r.op = Json::required<std::string>(json, "op");
        r.v = Json::optional<int64_t>(json, "v");
        r.row = Json::optional<int64_t>(json, "row");
        r.store = Json::optional<std::string>(json, "store");
        r.level = Json::optional<int64_t>(json, "level");
        r.filter = Json::optional<std::string>(json, "filter");
        return r;
    });
}

std::expected<InstanceReply, InstanceError> readReply(std::string_view payload) {
    return readMessage(payload, [](const Json::Value& json) {
        InstanceReply r;
        r.id = Json::required<uint64_t>(json, "id");
        r.ok = Json::required<bool>(json, "ok");
        r.error = Json::optional<std::string>(json, "error");
        r.v = Json::optional<int64_t>(json, "v");
        // The nested object is decoded within the same reader, so a bad status rejects the whole
        // reply.
        if (const auto status = Json::optional<Json::Value>(json, "status"))
            r.status = InstanceStatus::fromJson(*status);
        return r;
    });
}

std::expected<InstanceStreamNotice, InstanceError> readNotice(std::string_view payload) {
    return readMessage(payload, [](const Json::Value& json) {
        InstanceStreamNotice n;
        n.id = Json::required<uint64_t>(json, "id");
        // Any string passes here; telling the known events apart is left to the caller.
        n.event = Json::required<std::string>(json, "event");
        n.source = Json::optional<std::string>(json, "source");
        n.store = Json::optional<std::string>(json, "store");
        n.row = Json::optional<int64_t>(json, "row");
        n.rows = Json::optional<int64_t>(json, "rows");
        n.reason = Json::optional<std::string>(json, "reason");
        return n;
    });
}

}  // namespace InstanceWire
