/*
 * Checks how a log row's slots become the content the inspector shows and copies: call site,
 * subsystem, process, app-start details and context. The tests start from a plain console row or
 * from one with a call site added, change the slots in question and run the row through
 * InspectorContent::make. They then compare the resulting fields, or the JSON written from them in
 * its compact or indented form. The rows are local to each test, so the order of the tests does
 * not matter.
 */
#include <gtest/gtest.h>

#include "LogView/InspectorContent.hpp"

namespace inspector_content_test {

namespace {

// A double of this size steps by about 0.24 microseconds (2 to the power -22), so the six decimals
// survive into the timestamps expected below.
constexpr double at = 1'741'064'767.000123;  // 2025-03-04T05:06:07.000123Z

// s3, s4, s5, s7 and the context stay unset here; lumivaneRow adds the four slots. s2 and s6 are
// filled, although neither value turns up in the expected JSON.
LogRow logStreamRow() {
    LogRow row;
    row.timestamp = at;
    row.level = LumivaneLogLevel::Warning;
    row.message = "disk almost full";
    row.s0 = "kernel";
    row.s1 = "com.apple.disk";
    row.s2 = "space";
    row.s6 = "0";
    return row;
}

LogRow lumivaneRow() {
    LogRow row = logStreamRow();
    row.s3 = "/Users/me/Project/Net/client.c";
    row.s4 = "fetch";
    row.s5 = "Log";
    row.s7 = "42";
    return row;
}

TEST(InspectorContentTest, APlainConsoleRowHasNoLumivaneKitParts) {
    const auto content = InspectorContent::make(logStreamRow());
    EXPECT_FALSE(content.isLumivane);
    EXPECT_FALSE(content.isAppStart);
    EXPECT_EQ(content.appName, std::nullopt);
    EXPECT_EQ(content.function, std::nullopt);
    EXPECT_EQ(content.fileName, std::nullopt);
    EXPECT_EQ(content.line, std::nullopt);
    EXPECT_EQ(content.subsystem, "com.apple.disk");
    EXPECT_EQ(content.processName, "kernel");
    EXPECT_EQ(content.title, "disk almost full");
    // Members are sorted by name, and a part without a value is left out, not written as null.
    EXPECT_EQ(content.compactJSON(),
              R"({"level":"Warning","message":"disk almost full","process":"kernel","subsystem":"com.apple.disk",)"
              R"("timestamp":"2025-03-04T05:06:07.000123Z"})");
}

TEST(InspectorContentTest, ALumivaneKitRowNamesItsCallSite) {
    const auto content = InspectorContent::make(lumivaneRow());
    EXPECT_TRUE(content.isLumivane);
    EXPECT_EQ(content.fileName, "client.c:42");
    EXPECT_EQ(content.filePath, "/Users/me/Project/Net/client.c");
    EXPECT_TRUE(content.fileIsAbsolute);
    EXPECT_EQ(content.line, 42);
    EXPECT_EQ(content.function, "fetch");
    // Slashes come out escaped as \/, and the line is a bare number although its slot holds text.
    EXPECT_EQ(content.compactJSON(),
              R"({"file":"\/Users\/me\/Project\/Net\/client.c","function":"fetch","level":"Warning","line":42,)"
              R"("message":"disk almost full","process":"kernel","subsystem":"com.apple.disk",)"
              R"("timestamp":"2025-03-04T05:06:07.000123Z"})");
}

// The text must be an optional sign followed by ASCII digits and nothing else, and the value must
// fit in 64 signed bits. So "+7" gives 7, while " 4" and "4 2" give no line, and
// 9223372036854775808, one past INT64_MAX, gives none instead of being clamped. Zero counts as no
// line.
TEST(InspectorContentTest, OnlyAWholeNonZeroNumberIsALine) {
    const std::pair<std::optional<std::string>, std::optional<int64_t>> cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {" 4", std::nullopt},
        {"4 2", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"٣", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, line] : cases) {
        LogRow row = lumivaneRow();
        row.s7 = text;
        const auto content = InspectorContent::make(row);
        EXPECT_EQ(content.line, line) << text.value_or("(none)");
        // The suffix comes from the parsed number, not from the slot's text: "+7" shows as
        // client.c:7, and a refused text leaves the bare client.c.
        EXPECT_EQ(content.fileName, line ? "client.c:" + std::to_string(*line) : "client.c") << text.value_or("(none)");
    }
}

// Empty pieces around slashes are skipped, so "//a//b//" gives b, while "/" alone gives itself. A
// leading slash makes the path absolute, and an empty path counts as no path.
TEST(InspectorContentTest, FileNamesAreTheLastPieceOfThePath) {
    struct Case {
        std::optional<std::string> s3;
        std::optional<std::string> fileName;
        bool absolute;
    };
    const Case cases[] = {
        {"relative/path/File.m", "File.m", false},
        {"dir/", "dir", false},
        {"/", "/", true},
        {"//a//b//", "b", true},
        {"", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        LogRow row = lumivaneRow();
        row.s3 = c.s3;
        row.s7 = std::nullopt;
        const auto content = InspectorContent::make(row);
        EXPECT_EQ(content.fileName, c.fileName) << c.s3.value_or("(none)");
        EXPECT_EQ(content.fileIsAbsolute, c.absolute) << c.s3.value_or("(none)");
        EXPECT_EQ(content.filePath.has_value(), c.fileName.has_value());
    }
    LogRow lineOnly = logStreamRow();
    lineOnly.s7 = "12";
    EXPECT_EQ(InspectorContent::make(lineOnly).line, 12) << "a line is kept without a file";
}

// With s5 exactly "AppStarted", app and ver move out of the context into appName and appVersion.
// Of the three entries here user alone remains, and the JSON shows the same reduced context.
TEST(InspectorContentTest, AppStartRowsTakeNameAndVersionOutOfTheContext) {
    LogRow row = lumivaneRow();
    row.s5 = "AppStarted";
    row.message = "Demo started";
    row.ctx = RowContext{{"app", "Demo"}, {"ver", "2.1"}, {"user", "ann"}};
    auto content = InspectorContent::make(row);
    EXPECT_TRUE(content.isAppStart);
    EXPECT_EQ(content.appName, "Demo");
    EXPECT_EQ(content.appVersion, "2.1");
    EXPECT_EQ(content.context, (std::vector<InspectorContent::KV>{{"user", "ann"}}));
    EXPECT_NE(content.compactJSON().find(R"("context":{"user":"ann"})"), std::string::npos);
    EXPECT_EQ(content.compactJSON().find("2.1"), std::string::npos) << "the version appears nowhere";

    row.ctx = RowContext{{"user", "ann"}};
    content = InspectorContent::make(row);
    EXPECT_EQ(content.appName, "Demo started") << "without an app name the message stands in";
    EXPECT_EQ(content.appVersion, std::nullopt);

    // The kind is compared exactly: another case, a trailing space or an empty text makes an
    // ordinary row, which still has isLumivane set.
    for (const std::string kind : {"appstarted", "AppStarted ", ""}) {
        row.s5 = kind;
        row.ctx = RowContext{{"app", "Demo"}, {"ver", "2.1"}};
        content = InspectorContent::make(row);
        EXPECT_TRUE(content.isLumivane) << kind;
        EXPECT_FALSE(content.isAppStart) << kind;
        EXPECT_EQ(content.appName, std::nullopt);
        EXPECT_EQ(content.context.size(), 2u) << "app and ver stay in the context of other rows";
    }
}

// Empty slots are not treated alike: an empty s1 means no subsystem, while an empty s0 stays an
// empty process name and is written as one. It takes an absent s0 to drop the process member. An
// empty context leaves no context member.
TEST(InspectorContentTest, EmptySlotsAndContexts) {
    LogRow row = logStreamRow();
    row.s0 = "";
    row.s1 = "";
    row.ctx = RowContext{};
    const auto content = InspectorContent::make(row);
    EXPECT_EQ(content.subsystem, std::nullopt);
    EXPECT_EQ(content.processName, "");
    EXPECT_EQ(
        content.compactJSON(),
        R"({"level":"Warning","message":"disk almost full","process":"","timestamp":"2025-03-04T05:06:07.000123Z"})");
    row.ctx.reset();
    row.s0.reset();
    EXPECT_EQ(InspectorContent::make(row).compactJSON().find("process"), std::string::npos);
}

// Digits compare as characters, so a10 comes before a2. Without normalisation the decomposed key
// would start with a plain e and land before the composed é. The keys returned still have their
// original bytes.
TEST(InspectorContentTest, ContextSortsByCodePointAfterNormalisation) {
    LogRow row = logStreamRow();
    row.ctx = RowContext{{"b", "1"},
                         {"A", "2"},
                         {"a", "3"},
                         {"a10", "4"},
                         {"a2", "5"},
                         {"e\xcc\x81z", "decomposed é"},
                         {"\xc3\xa9", "composed é"}};
    const auto content = InspectorContent::make(row);
    std::vector<std::string> keys;
    for (const auto& pair : content.context) keys.push_back(pair.key);
    // "é" decomposed normalises to the composed form, so it sorts as U+00E9, before "éz"... both
    // after every ASCII key.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "a10", "a2", "b", "\xc3\xa9", "e\xcc\x81z"}));
}

TEST(InspectorContentTest, MessagesKeepTheirLineBreaksEscapedOnOneLine) {
    LogRow row = logStreamRow();
    row.message = "line one\nline\ttwo \"quoted\"";
    const auto json = InspectorContent::make(row).compactJSON();
    // In the raw string \n and \t are a backslash and a letter, so this looks for the escaped
    // forms; the next check rules out a real line break.
    EXPECT_NE(json.find(R"("message":"line one\nline\ttwo \"quoted\"")"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(InspectorContentTest, TheIndentedFormPutsEachMemberOnItsOwnLine) {
    LogRow row = lumivaneRow();
    row.ctx = RowContext{{"request", "/api/v1"}};
    // Two spaces per level, a space on both sides of the colon, the order and slash escapes of the
    // compact form, and no line break after the last brace.
    EXPECT_EQ(InspectorContent::make(row).indentedJSON(), "{\n"
                                                          "  \"context\" : {\n"
                                                          "    \"request\" : \"\\/api\\/v1\"\n"
                                                          "  },\n"
                                                          "  \"file\" : \"\\/Users\\/me\\/Project\\/Net\\/client.c\",\n"
                                                          "  \"function\" : \"fetch\",\n"
                                                          "  \"level\" : \"Warning\",\n"
                                                          "  \"line\" : 42,\n"
                                                          "  \"message\" : \"disk almost full\",\n"
                                                          "  \"process\" : \"kernel\",\n"
                                                          "  \"subsystem\" : \"com.apple.disk\",\n"
                                                          "  \"timestamp\" : \"2025-03-04T05:06:07.000123Z\"\n"
                                                          "}");
}

TEST(InspectorContentTest, ARowThatCannotBeWrittenBecomesAnEmptyObject) {
    LogRow row = logStreamRow();
    // The byte 0xff cannot occur in UTF-8. One such byte gives up the whole object, not just the
    // message, in both forms.
    row.message = std::string("bad \xff byte");
    EXPECT_EQ(InspectorContent::make(row).compactJSON(), "{}");
    EXPECT_EQ(InspectorContent::make(row).indentedJSON(), "{}");
}

}  // namespace

}  // namespace inspector_content_test
