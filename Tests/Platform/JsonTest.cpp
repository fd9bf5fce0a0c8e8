/*
 * Checks how JSON text becomes typed members and how values are written back. Failed member reads
 * throw, and Json::decode turns that into an expected, which the local read() uses to return a
 * Record or an error text.
 */
#include <gtest/gtest.h>

#include "Platform/Json.hpp"

namespace json_test {

namespace {

struct Record {
    std::string name;
    std::optional<int64_t> pid;
    std::optional<bool> live;
    std::optional<std::map<std::string, std::string>> ctx;
};

// A syntax error is caught before decode, since *value may not be read without a value.
std::expected<Record, Json::DecodeError> read(std::string_view text) {
    auto value = Json::parse(text);
    if (!value) return std::unexpected(Json::DecodeError{"not JSON"});
    return Json::decode([&] {
        // Braces evaluate their items from left to right, so name is read first: for [1,2] the
        // error therefore names that member.
        return Record{Json::required<std::string>(*value, "name"), Json::optional<int64_t>(*value, "pid"),
                      Json::optional<bool>(*value, "live"),
                      Json::optional<std::map<std::string, std::string>>(*value, "ctx")};
    });
}

// A null counts as absent: fine for the optional pid, "missing" for the required name. A number
// fits an integer if it is whole and in range, so 12.0 reads as 12 while 12.5 and 1e300 are the
// wrong type.
TEST(JsonTest, StrictMembers) {
    const struct {
        std::string text;
        bool ok;
        std::optional<int64_t> pid;
        std::string error;
    } cases[] = {
        {R"({"name":"a","pid":12})", true, 12, ""},
        {R"({"name":"a","pid":null})", true, std::nullopt, ""},
        {R"({"name":"a","pid":12.0})", true, 12, ""},
        {R"({"name":"a"})", true, std::nullopt, ""},
        {R"({"name":"a","pid":"12"})", false, std::nullopt, "member 'pid' has the wrong type"},
        {R"({"name":"a","pid":12.5})", false, std::nullopt, "member 'pid' has the wrong type"},
        {R"({"name":"a","pid":1e300})", false, std::nullopt, "member 'pid' has the wrong type"},
        {R"({"name":null})", false, std::nullopt, "member 'name' is missing"},
        {R"({"name":1})", false, std::nullopt, "member 'name' has the wrong type"},
        {R"({"name":"a","live":1})", false, std::nullopt, "member 'live' has the wrong type"},
        {R"({"name":"a","ctx":{"k":1}})", false, std::nullopt, "member 'ctx' has the wrong type"},
        {R"([1,2])", false, std::nullopt, "member 'name' the record is not an object"},
        {R"({"name":)", false, std::nullopt, "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read(c.text);
        ASSERT_EQ(result.has_value(), c.ok);
        if (c.ok) EXPECT_EQ(result->pid, c.pid);
        else EXPECT_EQ(result.error().text, c.error);
    }
}

TEST(JsonTest, IntegerRangeIsChecked) {
    auto v = *Json::parse(R"({"small":300,"neg":-1,"big":18446744073709551615})");
    // 300 is past the 255 of uint8_t, -1 is below an unsigned range, and the last value is 2^64 -
    // 1, which fits uint64_t alone.
    EXPECT_ANY_THROW((void)Json::required<uint8_t>(v, "small"));
    EXPECT_ANY_THROW((void)Json::required<uint32_t>(v, "neg"));
    EXPECT_ANY_THROW((void)Json::required<int64_t>(v, "big"));
    EXPECT_EQ(Json::required<uint64_t>(v, "big"), 18446744073709551615ull);
}

TEST(JsonTest, DumpReplacesInvalidUtf8) {
    Json::Value v = {{"m", std::string("a\xFF")}};
    // The byte 0xFF never occurs in UTF-8; it is written as U+FFFD, the bytes EF BF BD, and dump
    // does not throw.
    EXPECT_EQ(Json::dump(v), "{\"m\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace

}  // namespace json_test
