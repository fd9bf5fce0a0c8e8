/*
 * Pins down the bytes and JSON texts that instances and viewers exchange: the frame header and its
 * size limit, the kinds accepted by each side, and the reading and writing of requests, replies
 * and notices. Messages are compared after a round trip, and broken ones must all fail with the
 * same error. The last test covers how endpoints are written out as text and when two of them
 * differ.
 */
#include <gtest/gtest.h>

#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceWire.hpp"

namespace instance_wire_test {

namespace {

using namespace std::string_literals;

// Built byte by byte because a string literal passed as a C string would end at its first zero.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Sets no optional field, so a test adds the ones it needs. The machine name has a non-ASCII
// letter to take UTF-8 through the JSON, and the fraction .125 is exact in binary, so statuses can
// be compared for equality.
InstanceStatus sampleStatus() {
    InstanceStatus s;
    s.name = "Lumivane 0000BEEF";
    s.machine = "Büro";
    s.pid = 4242;
    s.startedAt = 1750239665.125;
    s.hostApp = "Some Editor";
    s.projectFolder = "/home/a/project";
    s.source = "console";
    s.capturing = true;
    s.rows = 12;
    s.toolVersion = "1.2.0";
    s.protocolVersion = 1;
    return s;
}

TEST(InstanceWireTest, FramesAndHeaders) {
    // The length is big-endian and counts the kind byte as well as the payload: 1 for an empty
    // payload, 3 for "ab". The 300 bytes below make 301, which is 1 * 256 + 45.
    EXPECT_EQ(InstanceWire::frame(1, ""), bytes({0, 0, 0, 1, 1}));
    EXPECT_EQ(InstanceWire::frame(3, "ab"), bytes({0, 0, 0, 3, 3, 'a', 'b'}));
    const std::string big(300, 'x');
    EXPECT_EQ(InstanceWire::frame(2, big).substr(0, 5), bytes({0, 0, 1, 45, 2}));

    const struct {
        InstanceWire::Header header;
        // Absent for a header that must be refused; `error` then holds the expected text. Lengths
        // from 1 to 16777216 pass, both ends included.
        std::optional<uint32_t> length;
        std::string error;
    } cases[] = {
        {{0, 0, 0, 0}, std::nullopt, "frame of 0 bytes"},
        {{0, 0, 0, 1}, 1, ""},
        {{0, 1, 2, 3}, 0x010203, ""},
        {{1, 0, 0, 0}, 16777216, ""},
        {{1, 0, 0, 1}, std::nullopt, "frame of 16777217 bytes"},
        {{0xff, 0xff, 0xff, 0xff}, std::nullopt, "frame of 4294967295 bytes"},
    };
    for (const auto& c : cases) {
        const auto length = InstanceWire::frameLength(c.header);
        if (c.length) {
            ASSERT_TRUE(length.has_value()) << c.error;
            EXPECT_EQ(*length, *c.length);
        } else {
            ASSERT_FALSE(length.has_value()) << c.error;
            EXPECT_EQ(length.error(), InstanceError::malformed(c.error));
        }
    }
    // Takes a longer string as well and reads just the first four bytes.
    EXPECT_EQ(InstanceWire::frameLength(bytes({0, 0, 0, 3, 3, 'a', 'b'})), 3u);
}

TEST(InstanceWireTest, ReceiversTakeTheirKinds) {
    using InstanceWire::Receiver;
    // Counted in an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int kind = 0; kind < 256; ++kind) {
        const auto k = static_cast<uint8_t>(kind);
        const auto atInstance = InstanceWire::checkKind(k, Receiver::instance);
        const auto atViewer = InstanceWire::checkKind(k, Receiver::viewer);
        // An instance accepts requests alone, while a viewer is also sent batches and notices.
        EXPECT_EQ(atInstance.has_value(), kind == 1) << kind;
        EXPECT_EQ(atViewer.has_value(), kind >= 1 && kind <= 3) << kind;
        if (!atInstance) {
            EXPECT_EQ(atInstance.error(), InstanceError::malformed("unexpected frame kind " + std::to_string(kind)));
        }
    }
}

TEST(InstanceWireTest, RequestsAreWrittenWithOnlyTheirKeys) {
    // Fields left out of the initializer must not show up in the JSON, but a level of 0 must. The
    // largest id has to survive digit for digit; read as a double it would become
    // 18446744073709551616.
    const struct {
        InstanceRequest request;
        std::string json;
    } cases[] = {
        {{.id = 1, .op = "hello", .v = 1}, R"({"id":1,"op":"hello","v":1})"},
        {{.id = 2, .op = "status"}, R"({"id":2,"op":"status"})"},
        {{.id = 3, .op = "rows", .level = 2}, R"({"id":3,"level":2,"op":"rows"})"},
        {{.id = 4, .op = "rows", .row = 500, .store = "7:42", .level = 0, .filter = "error /x"},
         R"({"filter":"error \/x","id":4,"level":0,"op":"rows","row":500,"store":"7:42"})"},
        {{.id = UINT64_MAX, .op = "quit"}, R"({"id":18446744073709551615,"op":"quit"})"},
    };
    for (const auto& c : cases) {
        const auto text = InstanceWire::encode(c.request);
        // Key order and the escaping of "/" are the writer's choice; compare as JSON.
        EXPECT_EQ(Json::parse(text), Json::parse(c.json)) << text;
        // Both texts must read back to the request: the writer's own, and the one by hand, which
        // may differ in key order and in writing "/" as "\/".
        EXPECT_EQ(InstanceWire::readRequest(text), c.request) << text;
        EXPECT_EQ(InstanceWire::readRequest(c.json), c.request) << c.json;
    }
}

TEST(InstanceWireTest, MessagesReadBackAndBadOnesAreUnreadable) {
    // The same error for all bad input: the caller learns that a message was unreadable, not why.
    const auto unreadable = InstanceError::malformed("unreadable message");
    auto status = sampleStatus();
    // Two optional fields are set, so the nested status is tried with some of them present and
    // others absent.
    status.storeBytes = 1 << 20;
    status.oldestRow = 1750239000.5;
    const InstanceReply replies[] = {
        {.id = 1, .ok = true, .v = 1},
        {.id = 2, .ok = true, .status = status},
        {.id = 5, .ok = false, .error = "That is not something an instance does."},
    };
    for (const auto& reply : replies) EXPECT_EQ(InstanceWire::readReply(InstanceWire::encode(reply)), reply);

    const InstanceStreamNotice notices[] = {
        {.id = 3, .event = "begin", .source = "console", .store = "tok", .row = 0},
        {.id = 3, .event = "lost", .row = 1000, .rows = 17},
        {.id = 3, .event = "end", .reason = "cleared"},
    };
    for (const auto& notice : notices) EXPECT_EQ(InstanceWire::readNotice(InstanceWire::encode(notice)), notice);

    // Unknown keys and nulls read as absent.
    EXPECT_EQ(InstanceWire::readNotice(R"({"id":3,"event":"lost","row":9,"rows":null,"extra":[1]})"),
              (InstanceStreamNotice{.id = 3, .event = "lost", .row = 9}));
    // The null stands for no status at all, so the reply stays readable; a status of the wrong
    // type, further down, is refused.
    EXPECT_EQ(InstanceWire::readReply(R"({"id":1,"ok":true,"status":null})"), (InstanceReply{.id = 1, .ok = true}));

    // The status is complete but for one required key, which shows that a fault in the nested
    // object makes the whole reply unreadable.
    auto statusJson = status.toJson();
    statusJson.erase("toolVersion");
    const std::string withoutToolVersion = Json::dump(Json::Value{{"id", 2}, {"ok", true}, {"status", statusJson}});

    const struct {
        const char* what;
        // The values sit just past what is allowed: 9223372036854775808 is one more than a signed
        // 64-bit row can hold, and 1 is not taken for true. The text with the byte 0xff is not a
        // raw string, since the escape would stay as four characters there.
        std::string payload;
        int reader;  // 0 request, 1 reply, 2 notice
    } bad[] = {
        {"not JSON", "{", 0},
        {"not an object", "[1]", 0},
        {"empty", "", 1},
        {"id missing", R"({"op":"status"})", 0},
        {"op mistyped", R"({"id":1,"op":2})", 0},
        {"negative id", R"({"id":-1,"op":"status"})", 0},
        {"fractional id", R"({"id":1.5,"op":"status"})", 0},
        {"level as text", R"({"id":1,"op":"rows","level":"2"})", 0},
        {"row beyond 64 bits", R"({"id":1,"op":"rows","row":9223372036854775808})", 0},
        {"ok missing", R"({"id":1})", 1},
        {"ok as number", R"({"id":1,"ok":1})", 1},
        {"status lacks a required key", withoutToolVersion, 1},
        {"status not an object", R"({"id":1,"ok":true,"status":"fine"})", 1},
        {"event missing", R"({"id":1})", 2},
        {"rows as text", R"({"id":1,"event":"lost","rows":"3"})", 2},
        {"invalid UTF-8", "{\"id\":1,\"event\":\"\xff\"}", 2},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        if (c.reader == 0) {
            const auto r = InstanceWire::readRequest(c.payload);
            // Asserted first, so that error() is asked only of a read that failed.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), unreadable);
        } else if (c.reader == 1) {
            const auto r = InstanceWire::readReply(c.payload);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), unreadable);
        } else {
            const auto r = InstanceWire::readNotice(c.payload);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), unreadable);
        }
    }
}

TEST(InstanceWireTest, EndpointsDescribeThemselves) {
    EXPECT_EQ(InstanceEndpoint::address("127.0.0.1", 4000).description(), "127.0.0.1:4000");
    // An IPv6 address is put in brackets, or its colons would run into the one before the port.
    EXPECT_EQ(InstanceEndpoint::address("::1", 4000).description(), "[::1]:4000");
    const auto service = InstanceEndpoint::service("Lumivane 0000BEEF", 1);
    // Must stop the test on null, because the next lines dereference the pointer.
    ASSERT_NE(service.asService(), nullptr);
    EXPECT_EQ(service.asService()->type, "_lumivane._tcp");
    EXPECT_EQ(service.asService()->domain, "local.");
    EXPECT_EQ(service.description(), "Lumivane 0000BEEF._lumivane._tcp.local. (interface 1)");
    // The interface is part of an endpoint's identity: the same service name without one is a
    // different endpoint.
    EXPECT_NE(service, InstanceEndpoint::service("Lumivane 0000BEEF"));
}

}  // namespace

}  // namespace instance_wire_test
