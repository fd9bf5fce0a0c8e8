/*
 * Checks how JSON text is read into plain structs, and what is reported when it can't be. Tables
 * pair a text with the record it should fill, or with no value where the read must fail.
 * JsonRecord::read fills a record and returns whether it succeeded, while JsonRecord::whyNot takes
 * the same text and a record of the same type and returns a Failure to compare. Strict members are
 * tried through the shared Sample, and members that accept two types through Lenient, whose
 * jsonField binds keys to fields.
 */
#include <gtest/gtest.h>

#include "Support/JsonRecordSample.hpp"
#include "decoders/JsonRecord.hpp"

namespace json_record_test {

namespace {

using JsonRecordSample::Inner;
using JsonRecordSample::Sample;

// At the top level null counts as absent and leaves the member empty, but a null inside pairs
// fails the read. A repeated key keeps its last value, and unknown members are skipped whatever
// they hold.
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
        // A new record for each case, so a value left by an earlier one can't make a comparison
        // pass.
        Sample sample;
        const bool ok = JsonRecord::read(c.json, sample);
        // Has to be an ASSERT: if a read succeeded where failure was expected, the code below
        // would dereference an empty optional. It also ends the whole loop, so later cases don't
        // run.
        ASSERT_EQ(ok, c.expected.has_value());
        if (ok) {
            EXPECT_EQ(sample, *c.expected);
        }
    }
}

TEST(JsonRecordTest, DeepUnknownMembersAreSkippedAtAnyDepth) {
    std::string deep = R"({"junk":)";
    // Even steps open an array and odd ones an object. Four levels would give [{"k":[{"k":1}]}].
    for (int i = 0; i < 400; ++i) deep += i % 2 ? "{\"k\":" : "[";
    deep += "1";
    // Counts down so that closers mirror the openers: step 399 opened an object, so the first
    // closer is a brace.
    for (int i = 399; i >= 0; --i) deep += i % 2 ? "}" : "]";
    // A known member after the junk shows that skipping ended at the matching closer, neither
    // early nor late.
    deep += R"(,"text":"after"})";
    Sample sample;
    ASSERT_TRUE(JsonRecord::read(deep, sample));
    EXPECT_EQ(sample.text, "after");
}

/// Members that take either of two types, as the app's copies of other sources write them.
struct Lenient {
    std::optional<int64_t> number = {};
    std::optional<std::string> text = {};
    // Compares both members, so a value landing in the wrong one is noticed too.
    bool operator==(const Lenient&) const = default;
};
// Nothing here calls this directly; the reader finds it through the type of its argument, so it
// must stay in the same namespace as Lenient. The returned field points into r, which has to
// outlive the read. An unknown key gets an empty field.
JsonRecord::Field jsonField(Lenient& r, std::string_view key) {
    if (key == "number") return {JsonRecord::IntegerOrText{&r.number}};
    if (key == "text") return {JsonRecord::TextOrNumber{&r.text}};
    return {};
}

// A text counts as a number only if all of it is digits after an optional minus, so "+5", " 5" and
// "17x" fail, as do twenty nines, which exceed 64 bits. In the other direction a number becomes
// its text, 2.5 giving "2.5", but true is refused.
TEST(JsonRecordTest, AMemberOfTwoTypesTakesEitherAndNothingElse) {
    const struct {
        std::string json;
        std::optional<Lenient> expected;  // no value: the read fails
    } cases[] = {
        {R"({"number":"1702"})", Lenient{.number = 1702}},
        {R"({"number":"-3"})", Lenient{.number = -3}},
        {R"({"number":17})", Lenient{.number = 17}},
        {R"({"number":17.0})", Lenient{.number = 17}},
        {R"({"number":null})", Lenient{}},
        {R"({"text":"DC1"})", Lenient{.text = "DC1"}},
        {R"({"text":17})", Lenient{.text = "17"}},
        {R"({"text":2.5})", Lenient{.text = "2.5"}},
        {R"({"text":null})", Lenient{}},
        {R"({"number":"17x"})", std::nullopt},
        {R"({"number":"+5"})", std::nullopt},
        {R"({"number":" 5"})", std::nullopt},
        {R"({"number":"99999999999999999999"})", std::nullopt},
        {R"({"number":3.5})", std::nullopt},
        {R"({"number":{}})", std::nullopt},
        {R"({"text":true})", std::nullopt},
        {R"({"text":["a"]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Lenient record;
        const bool ok = JsonRecord::read(c.json, record);
        ASSERT_EQ(ok, c.expected.has_value());
        if (ok) {
            EXPECT_EQ(record, *c.expected);
        }
    }
}

// Why a read failed names the member, what it held and what goes there; or where the text stops
// being one JSON object.
TEST(JsonRecordTest, WhyAReadFailed) {
    using Kind = JsonRecord::Failure::Kind;
    // A wrong type is located by member name, nested ones joined with a dot as in pairs.k, and its
    // position stays 0.
    const auto wrong = [](std::string member, std::string found, std::string expected) {
        return JsonRecord::Failure{Kind::wrongType, 0, std::move(member), std::move(found), std::move(expected)};
    };
    // The position counts from 1. In {"text":"a"}x the stray x is character 13; without the
    // closing brace the text has 11 characters, so the error is at 12.
    const auto syntax = [](size_t position) { return JsonRecord::Failure{Kind::syntax, position, {}, {}, {}}; };
    const struct {
        std::string json;
        JsonRecord::Failure why;
    } cases[] = {
        {R"({"number":"3"})", wrong("number", "a text", "a whole number")},
        {R"({"number":3.5})", wrong("number", "a number that is no whole number of 64 bits", "a whole number")},
        {R"({"text":true})", wrong("text", "true or false", "a text")},
        {R"({"text":["a"]})", wrong("text", "an array", "a text")},
        {R"({"text":{"a":"b"}})", wrong("text", "an object", "a text")},
        {R"({"other":1,"pairs":"k"})", wrong("pairs", "a text", "an object of texts")},
        {R"({"pairs":{"k":1}})", wrong("pairs.k", "a number", "a text")},
        {R"({"pairs":{"a":"1","k":null}})", wrong("pairs.k", "null", "a text")},
        {R"({"inner":{"name":1}})", wrong("inner.name", "a number", "a text")},
        {R"({"inner":"n"})", wrong("inner", "a text", "an object")},
        {R"({"text":"a"}x)", syntax(13)},
        {R"({"text":"a")", syntax(12)},
        {R"({"text":"a"})", JsonRecord::Failure{}},  // it reads
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The Sample passed in is a throwaway that selects the members to check against. For text
        // that reads, the result equals a default Failure.
        EXPECT_EQ(JsonRecord::whyNot(c.json, Sample{}), c.why);
    }
    // Kept out of the table because the loop always passes a Sample. The expected wording follows
    // the field's binding: here it also offers a text of digits, unlike the strict number above.
    EXPECT_EQ(JsonRecord::whyNot(R"({"number":"abc"})", Lenient{}),
              wrong("number", "a text that is no whole number", "a whole number, or a text of its digits"));
}

}  // namespace

}  // namespace json_record_test
