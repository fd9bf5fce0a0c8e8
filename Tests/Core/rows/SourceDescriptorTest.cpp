/*
 * Fixes the column maps of the built-in log sources and the rules a custom source follows. Two
 * helpers reduce fields and columns to plain texts, so a whole map is compared as one list and a
 * failure prints readable names. Because lists are compared, the order of the fields counts as
 * well as their content. The later tests cover lookup by name, the SQL names of columns, the check
 * for two fields on one column, and the fallback for the app column.
 */
#include <gtest/gtest.h>

#include "rows/SourceDescriptor.hpp"

namespace source_descriptor_test {

namespace {

std::vector<std::string> names(const std::vector<FieldDescriptor>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.name);
    return out;
}

std::vector<std::string> sql(const std::vector<StoreColumn>& columns) {
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(c.sql());
    return out;
}

TEST(SourceDescriptorTest, BuiltInColumnMaps) {
    // A change to a built-in map has to be repeated here. The lists differ on purpose: for "dlt",
    // session and tmsp can be queried but are not in the table, and tmsp is not indexed.
    const struct {
        const SourceDescriptor* descriptor;
        std::string id, displayName;
        std::vector<std::string> fieldNames, columns, indexed, queryable, table;
        std::string appColumn;
    } cases[] = {
        {&SourceDescriptor::console(),
         "console",
         "Console",
         {"process", "subsystem", "category", "file", "function", "pid", "level"},
         {"s0", "s1", "s2", "s3", "s4", "s6", "level"},
         {"s0", "s1", "level"},
         {"process", "subsystem", "category", "file", "function", "pid", "level"},
         {"process", "subsystem", "category", "level"},
         "s0"},
        {&SourceDescriptor::dlt(),
         "dlt",
         "DLT",
         {"ecu", "app", "context", "type", "count", "session", "tmsp", "level"},
         {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "level"},
         {"s0", "s1", "s2", "level"},
         {"ecu", "app", "context", "type", "count", "session", "tmsp", "level"},
         {"ecu", "app", "context", "type", "count", "level"},
         "s1"},
        {&SourceDescriptor::logcat(),
         "logcat",
         "Android",
         {"tag", "pid", "tid", "level"},
         {"s0", "s1", "s2", "level"},
         {"s0", "s1", "level"},
         {"tag", "pid", "tid", "level"},
         {"tag", "pid", "level"},
         "s0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto& d = *c.descriptor;
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.displayName, c.displayName);
        EXPECT_EQ(names(d.fields), c.fieldNames);
        // Collected in field order, so entry i is the column of field i: for "console", pid is the
        // sixth field and sits in s6, not s5.
        std::vector<StoreColumn> columns;
        for (const auto& f : d.fields) columns.push_back(f.column);
        EXPECT_EQ(sql(columns), c.columns);
        EXPECT_EQ(sql(d.indexedColumns()), c.indexed);
        EXPECT_EQ(names(d.queryableFields()), c.queryable);
        EXPECT_EQ(names(d.tableFields()), c.table);
        EXPECT_EQ(d.appColumn().sql(), c.appColumn);
        EXPECT_FALSE(d.validationError().has_value());
        // Compares addresses: the lookup must hand out the very object the accessor returns, not
        // an equal copy.
        EXPECT_EQ(SourceDescriptor::builtIn(c.id), &d);
    }
    EXPECT_EQ(SourceDescriptor::builtIn("syslog"), nullptr);
}

TEST(SourceDescriptorTest, ConsoleDetails) {
    const auto& console = SourceDescriptor::console();
    // Names are found regardless of case, but just as whole names: "PID" finds pid and "pids"
    // finds nothing.
    ASSERT_NE(console.field("PID"), nullptr);
    EXPECT_EQ(console.field("PID")->name, "pid");
    EXPECT_EQ(console.field("pids"), nullptr);
    EXPECT_EQ(console.field("file")->match, FieldMatch::path);
    EXPECT_EQ(console.field("function")->match, FieldMatch::signature);
    EXPECT_EQ(console.field("level")->icon, "exclamationmark.triangle");
    // Both are dereferenced below, so the test stops here if either is missing.
    ASSERT_TRUE(console.display.badge && console.display.hero);
    // Slot 5 belongs to none of the console's fields, which use s0 to s4, s6 and level; the badge
    // reads it directly.
    EXPECT_EQ(console.display.badge->column, StoreColumn::slot(5));
    EXPECT_EQ(console.display.badge->glyph, "curlybraces");
    EXPECT_EQ(console.display.hero->value, "AppStarted");
    EXPECT_FALSE(SourceDescriptor::dlt().display.badge.has_value());
    EXPECT_EQ(SourceDescriptor::dlt().field("tmsp")->label, "Time (ECU)");
}

TEST(SourceDescriptorTest, ColumnNames) {
    EXPECT_EQ(StoreColumn::timestamp().sql(), "ts");
    EXPECT_EQ(StoreColumn::slot(7).sql(), "s7");
    EXPECT_EQ(StoreColumn::level().sql(), "level");
    EXPECT_EQ(StoreColumn::message().sql(), "message");
}

TEST(SourceDescriptorTest, ValidationReportsTheFirstSharedColumn) {
    // Varies just the name and the column, so an error can come from nothing else.
    auto field = [](std::string name, StoreColumn column) {
        return FieldDescriptor{std::move(name), "L", column, false, true, false, "tag", FieldMatch::whole};
    };
    // The error names the first two fields that share a column: with p, q and r all on s1, r is
    // not mentioned. Equal names on different columns are no error, and neither is an empty list.
    const struct {
        std::vector<FieldDescriptor> fields;
        std::optional<std::string> error;
    } cases[] = {
        {{field("a", StoreColumn::slot(2)), field("b", StoreColumn::slot(2))},
         "fields 'a' and 'b' both map to column s2"},
        {{field("x", StoreColumn::level()), field("y", StoreColumn::level())},
         "fields 'x' and 'y' both map to column level"},
        {{field("p", StoreColumn::slot(1)), field("q", StoreColumn::slot(1)), field("r", StoreColumn::slot(1))},
         "fields 'p' and 'q' both map to column s1"},
        {{field("a", StoreColumn::slot(9)), field("a", StoreColumn::slot(1))}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SourceDescriptor d{"custom", "Custom", c.fields, {}, std::nullopt};
        EXPECT_EQ(d.validationError(), c.error);
    }
    SourceDescriptor empty{"e", "E", {}, {}, "app"};
    // With no fields at all the app column falls back to slot 0.
    EXPECT_EQ(empty.appColumn(), StoreColumn::slot(0));
    SourceDescriptor unknownApp{"u", "U", {field("k", StoreColumn::slot(4))}, {}, "nope"};
    // The name "nope" matches no field, so the column of the one field present is used, here s4.
    EXPECT_EQ(unknownApp.appColumn(), StoreColumn::slot(4));
}

}  // namespace

}  // namespace source_descriptor_test
