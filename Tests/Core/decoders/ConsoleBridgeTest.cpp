/*
 * Checks how a console log line becomes a row and how the row is read back. ConsoleBridge::logRow
 * builds rows in two ways: from positional values, where a tail after the marker is cut off the
 * message and spread over the columns, and from a Fields value, where every part is stored as
 * given. RowFields and originLabel then read those columns. The tests tie both sides to the slot
 * numbers in the console SourceDescriptor, so moving a column in one place alone makes them fail.
 */
#include <gtest/gtest.h>

#include <map>

#include "decoders/ConsoleBridge.hpp"
#include "decoders/LumivaneTail.hpp"
#include "rows/SourceDescriptor.hpp"

namespace console_bridge_test {

namespace {

using L = LumivaneLogLevel;

// Each case builds a row from positional values and compares it with one built from Fields, so the
// second way of building has to be right for the first to be judged. The last part of the test
// checks that second way by itself.
TEST(ConsoleBridgeTest, RowFromPartsCutsTheTail) {
    const std::string marker(tailMarker);
    struct Case {
        std::string name;
        LogRow built, expected;
    };
    // Without a marker the message keeps its outer spaces; with one, the space before the marker
    // goes too, so "hi " becomes "hi". A tail that names no kind gives "Log", and "appStart" is
    // translated to "AppStarted". The tail's remaining keys, such as "app", end up in the row's
    // context.
    const std::vector<Case> cases = {
        {"no tail: message unchanged, no kind",
         ConsoleBridge::logRow(10.5, L::Warning, "net", "http", "Editor", 812, " hello "),
         ConsoleBridge::logRow(10.5, L::Warning, " hello ",
                               {.process = "Editor", .subsystem = "net", .category = "http", .pid = 812})},
        {"tail without kind is a plain log",
         ConsoleBridge::logRow(1, L::Info, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               "hi " + marker + R"({"ln":3,"app":"x"})"),
         ConsoleBridge::logRow(1, L::Info, "hi", {.context = RowContext{{"app", "x"}}, .line = 3, .kind = "Log"})},
        {"app start", ConsoleBridge::logRow(1, L::Info, "s", "c", "p", -4, "up " + marker + R"({"kind":"appStart"})"),
         ConsoleBridge::logRow(1, L::Info, "up",
                               {.process = "p", .subsystem = "s", .category = "c", .kind = "AppStarted", .pid = -4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
    // Given as parts, every column is taken as it stands: no splitting, no kind translation.
    const auto plain = ConsoleBridge::logRow(2, L::Debug, "m " + marker + "{}", {.line = 0, .kind = "appStart"});
    EXPECT_EQ(plain.message, "m " + marker + "{}");
    EXPECT_EQ(plain.s5, "appStart");
    EXPECT_EQ(plain.s7, "0");
    EXPECT_FALSE(plain.s6);
}

TEST(ConsoleBridgeTest, OriginLabel) {
    struct Case {
        std::string name;
        ConsoleBridge::Fields fields;
        std::string label;
    };
    // The label is subsystem and category joined by a dot, a dash, then the process with its pid
    // in brackets. A location part equal to the process is left out, so "ssh.service", "sshd",
    // "sshd" gives "ssh.service — sshd[812]". The comparison takes the whole name: "sshd" stays
    // beside "ssh". An empty location part counts as absent, while an absent process shows as "?"
    // and an empty one as nothing.
    const std::vector<Case> cases = {
        {"everything",
         {.process = "Editor", .subsystem = "alpha", .category = "beta", .pid = 812},
         "alpha.beta \u2014 Editor[812]"},
        {"category only, no pid", {.process = "Editor", .category = "beta"}, "beta \u2014 Editor"},
        {"process only", {.process = "Editor"}, "Editor"},
        {"the kernel names itself once", {.process = "kernel", .subsystem = "kernel"}, "kernel"},
        {"a journal row: the unit, the program once",
         {.process = "sshd", .subsystem = "ssh.service", .category = "sshd", .pid = 812},
         "ssh.service \u2014 sshd[812]"},
        {"a name that only starts as the process", {.process = "ssh", .subsystem = "sshd"}, "sshd \u2014 ssh"},
        {"empty subsystem", {.process = "p", .subsystem = "", .category = "net"}, "net \u2014 p"},
        {"empty location has no dash", {.process = "p", .subsystem = "", .category = ""}, "p"},
        {"no process", {.pid = 7}, "?[7]"},
        {"empty process stays empty", {.process = ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConsoleBridge::originLabel(ConsoleBridge::logRow(0, L::Info, "", c.fields)), c.label);
    }
    // Built by hand because the builders take the pid as a number and cannot store an empty text.
    // The brackets depend on the pid being present, not on what it holds.
    LogRow emptyPid;
    emptyPid.s0 = "p";
    emptyPid.s6 = "";
    EXPECT_EQ(ConsoleBridge::originLabel(emptyPid), "p[]");
}

TEST(ConsoleBridgeTest, FieldsReadBackWhatTheBuildersWrote) {
    const std::string marker(tailMarker);
    struct Case {
        std::string name;
        LogRow row;
        ConsoleBridge::Fields fields;  // what reading the row back must give (context aside)
    };
    // Given as parts, each part comes back as it was given.
    const auto asGiven = [](std::string name, const ConsoleBridge::Fields& fields) {
        // The same fields serve as input and as expectation, so such a case passes only if nothing
        // is changed on the way through the row.
        return Case{std::move(name), ConsoleBridge::logRow(1, L::Info, "m", fields), fields};
    };
    const std::vector<Case> cases = {
        asGiven("every part", {.process = "Editor",
                               .subsystem = "alpha",
                               .category = "beta",
                               .file = "/src/A.swift",
                               .function = "f()",
                               .line = 12,
                               .kind = "Log",
                               .pid = -3}),
        asGiven("nothing but the message", {}),
        asGiven("empty texts stay empty", {.process = "", .file = "", .kind = ""}),
        {"a tail's placement",
         ConsoleBridge::logRow(1, L::Info, "net", "http", "Editor", 812,
                               "hi " + marker + R"({"f":"a/B.m","fn":"g","ln":7,"kind":"appStart"})"),
         {.process = "Editor",
          .subsystem = "net",
          .category = "http",
          .file = "a/B.m",
          .function = "g",
          .line = 7,
          .kind = "AppStarted",
          .pid = 812}},
    };
    // The row stores pid and line as text, and pid() and lineText() return that text, so the
    // expected numbers are turned into decimal first: -3 becomes "-3". Only line() parses the text
    // back into a number.
    const auto decimal = [](std::optional<int64_t> n) {
        return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConsoleBridge::RowFields read(c.row);
        EXPECT_EQ(read.process(), c.fields.process);
        EXPECT_EQ(read.subsystem(), c.fields.subsystem);
        EXPECT_EQ(read.category(), c.fields.category);
        EXPECT_EQ(read.file(), c.fields.file);
        EXPECT_EQ(read.function(), c.fields.function);
        EXPECT_EQ(read.kind(), c.fields.kind);
        EXPECT_EQ(read.pid(), decimal(c.fields.pid));
        EXPECT_EQ(read.lineText(), decimal(c.fields.line));
        EXPECT_EQ(read.line(), c.fields.line);
    }
}

TEST(ConsoleBridgeTest, FieldsLiveWhereTheConsoleDescriptorSaysTheyDo) {
    // A row whose every slot holds its own index, so each accessor shows which column it reads.
    LogRow row;
    for (int i = 0; i < 8; ++i) row.slot(i) = std::to_string(i);
    const ConsoleBridge::RowFields read(row);
    // Holds the addresses of what the accessors return, so the accessors must return references
    // into an object that outlives the map, here the reader above.
    const std::map<std::string, const std::optional<std::string>*> byName = {
        {"process", &read.process()}, {"subsystem", &read.subsystem()}, {"category", &read.category()},
        {"file", &read.file()},       {"function", &read.function()},   {"pid", &read.pid()},
    };
    const auto& console = SourceDescriptor::console();
    size_t slotFields = 0;
    for (const auto& field : console.fields) {
        // Fields that are kept outside the numbered slots have no index to compare and are passed
        // over.
        if (field.column.kind != StoreColumn::Kind::slot) continue;
        ++slotFields;
        SCOPED_TRACE(field.name);
        // A slot field added to the descriptor fails here until it has an accessor in the map. The
        // count after the loop catches the opposite, an accessor whose field the descriptor no
        // longer lists.
        ASSERT_TRUE(byName.contains(field.name));
        EXPECT_EQ(*byName.at(field.name), std::to_string(field.column.index));
    }
    EXPECT_EQ(slotFields, byName.size());
    // The kind is the badge's and the hero's column; the line is the one slot left.
    ASSERT_TRUE(console.display.badge && console.display.hero);
    EXPECT_EQ(read.kind(), std::to_string(console.display.badge->column.index));
    EXPECT_EQ(read.kind(), std::to_string(console.display.hero->column.index));
    // Six mapped fields, the kind and the line make up the eight slots, 0 to 7.
    EXPECT_EQ(read.lineText(), "7");
}

TEST(ConsoleBridgeTest, LineAndAppStartAsRead) {
    // The whole text has to be an optional sign and ASCII digits. Leading zeros are fine, but
    // spaces, a second sign, hex and other scripts' digits give no line. One past either end of
    // the 64-bit range gives none too: 9223372036854775807 is read, 9223372036854775808 is not.
    const std::pair<std::optional<std::string>, std::optional<int64_t>> lines[] = {
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"0x1f", std::nullopt},
        {"\u0663", std::nullopt},  // an Arabic-Indic three
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, line] : lines) {
        LogRow row;
        row.s7 = text;
        EXPECT_EQ(ConsoleBridge::RowFields(row).line(), line) << text.value_or("(none)");
    }
    // The kind is matched exactly, so other capitals or a trailing space make it an ordinary row.
    const std::pair<std::optional<std::string>, bool> kinds[] = {
        {"AppStarted", true},   {"Log", false}, {"appStarted", false},
        {"AppStarted ", false}, {"", false},    {std::nullopt, false},
    };
    for (const auto& [kind, appStart] : kinds) {
        LogRow row;
        row.s5 = kind;
        EXPECT_EQ(ConsoleBridge::RowFields(row).isAppStart(), appStart) << kind.value_or("(none)");
    }
}

}  // namespace

}  // namespace console_bridge_test
