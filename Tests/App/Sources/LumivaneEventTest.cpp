// LumivaneKit event records: the JSON form both ways, and the objects that must not decode.
#include <functional>

#include <gtest/gtest.h>

#include "Sources/LumivaneEvent.hpp"

namespace lumivane_event_test {

namespace {

// Holds only what every record must carry; the optional fields stay unset, so toJson() has nothing
// to write for them. The timestamp ends in .25, which a double holds exactly, so comparing it
// after a trip through JSON needs no tolerance.
LumivaneEvent minimal() {
    LumivaneEvent event;
    event.id = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
    event.timestamp = 1714592096.25;
    event.type = LumivaneEventType::AppStarted;
    event.level = LumivaneLogLevel::Warning;
    event.category = "net";
    event.message = "connected";
    event.source = LumivaneLogSource::OSLog;
    event.isLumivane = true;
    return event;
}

// Adds the seven optional fields and three extras to minimal(). The extras are deliberately not in
// numeric order: StackTrace, Highlight, NewStart are written as 2, 0, 1, so code that sorted them
// would be noticed.
LumivaneEvent full() {
    LumivaneEvent event = minimal();
    event.context = std::map<std::string, std::string>{{"user", "7"}, {"route", "/a/b"}};
    event.file = "Net.swift";
    event.function = "connect()";
    event.line = 42;
    event.extras = {LumivaneExtras::StackTrace, LumivaneExtras::Highlight, LumivaneExtras::NewStart};
    event.subsystem = "com.example.app";
    event.processImagePath = "/Applications/Example.app/Example";
    event.pid = 4821;
    return event;
}

}  // namespace

TEST(LumivaneEventTest, AMinimalRecordWritesTheNineRequiredKeysAndReadsBack) {
    const Json::Value json = minimal().toJson();
    // The UUID given in lower case is written in upper case, and the enums become numbers:
    // AppStarted 1, Warning 3, OSLog 2. An empty extras list is still written as [], because the
    // key is required.
    EXPECT_EQ(json, Json::Value::parse(R"({"id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B","timestamp":1714592096.25,
        "type":1,"level":3,"category":"net","message":"connected","extras":[],"source":2,"isLumivane":true})"));
    const auto back = LumivaneEvent::fromJson(json);
    // Stops here on a failed decode, since *back below needs a value.
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, minimal());
}

TEST(LumivaneEventTest, AFullRecordRoundTripsWithItsExtrasInOrder) {
    const Json::Value json = full().toJson();
    // Nine required keys plus context, file, function, line, subsystem, processImagePath and pid
    // make 16.
    EXPECT_EQ(json.size(), 16u);
    EXPECT_EQ(json["extras"], Json::Value::parse("[2,0,1]"));
    EXPECT_EQ(json["line"], 42);
    // Goes through dump() and parse(), so the record has to survive as text and not just as a
    // value in memory.
    const auto back = LumivaneEvent::fromJson(Json::Value::parse(json.dump()));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, full());
}

TEST(LumivaneEventTest, NullOrMissingOptionalKeysGiveNothing) {
    Json::Value json = full().toJson();
    // An explicit null and an absent key must both read as nullopt; function is left alone to show
    // that its neighbours still decode.
    json["file"] = nullptr;
    json.erase("pid");
    json["context"] = nullptr;
    const auto back = LumivaneEvent::fromJson(json);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->file, std::nullopt);
    EXPECT_EQ(back->pid, std::nullopt);
    EXPECT_EQ(back->context, std::nullopt);
    EXPECT_EQ(back->function, "connect()");
}

TEST(LumivaneEventTest, ObjectsThatDoNotDecode) {
    // Each case makes one change to a record that otherwise decodes, so a failure points at that
    // change. An optional key of the wrong type rejects the record, although null would not. In
    // [0,3] the valid 0 does not save the list. The braced id is a form QUuid::fromString accepts,
    // so the decoder has to be stricter than that call.
    const struct {
        const char* what;
        std::function<void(Json::Value&)> change;
    } cases[] = {
        {"no isLumivane", [](Json::Value& j) { j.erase("isLumivane"); }},
        {"no extras", [](Json::Value& j) { j.erase("extras"); }},
        {"no id", [](Json::Value& j) { j.erase("id"); }},
        {"a null message", [](Json::Value& j) { j["message"] = nullptr; }},
        {"type 3", [](Json::Value& j) { j["type"] = 3; }},
        {"source 4", [](Json::Value& j) { j["source"] = 4; }},
        {"level 6", [](Json::Value& j) { j["level"] = 6; }},
        {"level -1", [](Json::Value& j) { j["level"] = -1; }},
        {"an extra of 3", [](Json::Value& j) { j["extras"] = Json::Value::parse("[0,3]"); }},
        {"extras not a list", [](Json::Value& j) { j["extras"] = 0; }},
        {"type as text", [](Json::Value& j) { j["type"] = "1"; }},
        {"category a number", [](Json::Value& j) { j["category"] = 5; }},
        {"timestamp as text", [](Json::Value& j) { j["timestamp"] = "2024-05-01"; }},
        {"isLumivane as 1", [](Json::Value& j) { j["isLumivane"] = 1; }},
        {"line as text", [](Json::Value& j) { j["line"] = "42"; }},
        {"a context value not text", [](Json::Value& j) { j["context"]["user"] = 7; }},
        {"an id that is no UUID", [](Json::Value& j) { j["id"] = "not-a-uuid"; }},
        {"an id in braces", [](Json::Value& j) { j["id"] = "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}"; }},
        {"not an object", [](Json::Value& j) { j = Json::Value::array(); }},
    };
    for (const auto& c : cases) {
        // Built afresh for each case so that one change cannot leak into the next.
        Json::Value json = full().toJson();
        c.change(json);
        EXPECT_FALSE(LumivaneEvent::fromJson(json)) << c.what;
    }
}

}  // namespace lumivane_event_test
