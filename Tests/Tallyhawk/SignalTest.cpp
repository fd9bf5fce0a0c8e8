/*
 * Pins the JSON form of a signal, the rules for reading it back and the text form of its
 * timestamps. The reading table starts from a good encoding and makes one change for each case, so
 * a refusal can be traced to that change alone.
 */
#include <gtest/gtest.h>

#include "GateTransport.hpp"
#include "Tallyhawk/Signal.hpp"

namespace signal_test {

namespace {

TEST(SignalTest, EncodesThirteenMembersWhenScreenAndMetadataAreAbsent) {
    const Json::Value json = sampleSignal("app_open").toJson();
    EXPECT_EQ(json.size(), 13u);
    EXPECT_FALSE(json.contains("screen_name"));
    EXPECT_FALSE(json.contains("metadata"));
    for (const char* key :
         {"signal_type", "timestamp", "app_version", "build_number", "os_name", "os_version", "device_model",
          "device_type", "locale", "language", "region", "country_code", "installation_hash"})
        EXPECT_TRUE(json.at(key).is_string()) << key;

    Signal full = sampleSignal("screen_view");
    full.screenName = "Home";
    full.metadata = Metadata{{"k", "v"}};
    const Json::Value fullJson = full.toJson();
    // The 13 required members plus the two optional ones.
    EXPECT_EQ(fullJson.size(), 15u);
    EXPECT_EQ(fullJson.at("screen_name"), "Home");
    EXPECT_EQ(fullJson.at("metadata"), (Json::Value{{"k", "v"}}));
    auto back = Signal::fromJson(fullJson);
    ASSERT_TRUE(back) << back.error().text;
    // Compared as JSON, so a member lost or altered on the way there and back would show.
    EXPECT_EQ(back->toJson(), fullJson);
}

TEST(SignalTest, ReadsStrictly) {
    struct Case {
        std::string name;
        std::function<void(Json::Value&)> change;
        bool reads;
    };
    // Null stands for absence only in the two optional members; a required member must be there
    // and be text. Unknown members are let through, so an added app_id does not stop a signal from
    // being read.
    const std::vector<Case> cases = {
        {"as written", [](Json::Value&) {}, true},
        {"null metadata is absent", [](Json::Value& j) { j["metadata"] = nullptr; }, true},
        {"null screen name is absent", [](Json::Value& j) { j["screen_name"] = nullptr; }, true},
        {"unknown members are ignored", [](Json::Value& j) { j["app_id"] = "x"; }, true},
        {"no locale", [](Json::Value& j) { j.erase("locale"); }, false},
        {"no installation hash", [](Json::Value& j) { j.erase("installation_hash"); }, false},
        {"null timestamp", [](Json::Value& j) { j["timestamp"] = nullptr; }, false},
        {"number as build number", [](Json::Value& j) { j["build_number"] = 45; }, false},
        {"metadata value not text",
         [](Json::Value& j) {
             j["metadata"] = {{"k", 1}};
         },
         false},
        {"metadata an array", [](Json::Value& j) { j["metadata"] = Json::Value::array(); }, false},
        {"screen name a number", [](Json::Value& j) { j["screen_name"] = 3; }, false},
    };
    for (const auto& c : cases) {
        // Encoded afresh for each case, so that changes do not pile up.
        Json::Value json = sampleSignal("t").toJson();
        c.change(json);
        EXPECT_EQ(Signal::fromJson(json).has_value(), c.reads) << c.name;
    }
    // The table asks only whether reading succeeds. This checks that null really ends up as no
    // metadata.
    auto nullMetadata = sampleSignal("t").toJson();
    nullMetadata["metadata"] = nullptr;
    EXPECT_FALSE(Signal::fromJson(nullMetadata)->metadata.has_value());
    EXPECT_FALSE(Signal::fromJson(Json::Value::array()).has_value());
}

TEST(SignalTest, TimestampsAreUtcWithWholeSecondsAndZ) {
    using namespace std::chrono;
    // The 999 milliseconds are cut off, not rounded: the text says 05 seconds, not 06.
    const auto time = sys_days{2025y / 3 / 1} + 9h + 30min + 5s + 999ms;
    EXPECT_EQ(Signal::timestampText(time), "2025-03-01T09:30:05Z");
    EXPECT_EQ(Signal::timestampText(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

}  // namespace

}  // namespace signal_test
