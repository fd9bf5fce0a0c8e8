#include <gtest/gtest.h>

#include "Support/JsonRecordSample.hpp"
#include "decoders/JsonRecord.hpp"

namespace json_record_test {

namespace {

using JsonRecordSample::Inner;
using JsonRecordSample::Sample;

TEST(JsonRecordTest, StrictMembers) {
    struct Case {
        std::string json;
        std::optional<Sample> expected;  // no value: the read fails
    };
    const std::vector<Case> cases = {
        {R"({"text":"a\u00e9\/","number":-5,"pairs":{"k":"v"},"inner":{"name":"n"}})",
         Sample{"a\u00e9/", -5, RowContext{{"k", "v"}}, Inner{"n"}}},
        {R"({})", Sample{}},
        {" {\"text\":\"t\"} \r", Sample{.text = "t"}},
        {R"({"text":null,"number":null,"pairs":null,"inner":null})", Sample{}},
        {R"({"inner":{}})", Sample{.inner = Inner{}}},
        {R"({"other":[1,[2,{"text":5}],{"a":{"b":null}}],"text":"kept","more":{"number":"x"}})",
         Sample{.text = "kept"}},
        {R"({"inner":{"name":"n","other":{"x":[true]}}})", Sample{.inner = Inner{"n"}}},
        {R"({"number":3.0})", Sample{.number = 3}},
        {R"({"number":9223372036854775807})", Sample{.number = INT64_MAX}},
        {R"({"number":-9223372036854775808})", Sample{.number = INT64_MIN}},
        {R"({"text":"a","text":"b"})", Sample{.text = "b"}},
        {R"({"pairs":{"k":"1","k":"2"}})", Sample{.pairs = RowContext{{"k", "2"}}}},
        {R"({"number":3.5})", std::nullopt},
        {R"({"number":9223372036854775808})", std::nullopt},
        {R"({"number":1e300})", std::nullopt},
        {R"({"number":"3"})", std::nullopt},
        {R"({"number":true})", std::nullopt},
        {R"({"text":1})", std::nullopt},
        {R"({"text":["a"]})", std::nullopt},
        {R"({"text":{"a":"b"}})", std::nullopt},
        {R"({"pairs":{"k":1}})", std::nullopt},
        {R"({"pairs":{"k":null}})", std::nullopt},
        {R"({"pairs":{"k":{"x":"y"}}})", std::nullopt},
        {R"({"pairs":["k"]})", std::nullopt},
        {R"({"inner":"n"})", std::nullopt},
        {R"({"inner":{"name":1}})", std::nullopt},
        {R"({"text":"a"} {})", std::nullopt},
        {R"({"text":"a"}x)", std::nullopt},
        {R"({"text":"a")", std::nullopt},
        {R"([{"text":"a"}])", std::nullopt},
        {R"("text")", std::nullopt},
        {R"({"text":"\ud800"})", std::nullopt},
        {"{\"text\":\"caf\xE9\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Sample sample;
        const bool ok = JsonRecord::read(c.json, sample);
        ASSERT_EQ(ok, c.expected.has_value());
        if (ok) {
            EXPECT_EQ(sample, *c.expected);
        }
    }
}

TEST(JsonRecordTest, DeepUnknownMembersAreSkippedAtAnyDepth) {
    std::string deep = R"({"junk":)";
    for (int i = 0; i < 400; ++i) deep += i % 2 ? "{\"k\":" : "[";
    deep += "1";
    for (int i = 399; i >= 0; --i) deep += i % 2 ? "}" : "]";
    deep += R"(,"text":"after"})";
    Sample sample;
    ASSERT_TRUE(JsonRecord::read(deep, sample));
    EXPECT_EQ(sample.text, "after");
}

}  // namespace

}  // namespace json_record_test
