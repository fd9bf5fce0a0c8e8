// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "decoders/LumivaneTail.hpp"

namespace lumivane_tail_test {

namespace {

// Held as a std::string so that the cases below can join it to literals and other strings with +.
const std::string marker(tailMarker);

// Holds the same seven members, with the same values, as the JSON text `full` in SplitTail, so the
// two have to change together. The placeTailFields checks further down also rely on these values,
// for example `ln` 42 becoming the text "42".
LumivaneTail fullTail() {
    return LumivaneTail{.f = "Main.swift",
                        .fn = "start()",
                        .ln = 42,
                        .ctx = RowContext{{"user", "ada"}},
                        .kind = "appStart",
                        .app = "io.sarnwick.Demo",
                        .ver = "3.0"};
}

TEST(LumivaneTailTest, SplitTail) {
    const std::string full =
        R"j({"f":"Main.swift","fn":"start()","ln":42,"ctx":{"user":"ada"},"kind":"appStart","app":"io.sarnwick.Demo","ver":"3.0"})j";
    struct Case {
        std::string name, message;
        SplitMessage expected;
    };
    // Two outcomes are told apart here. When a JSON object of the right types follows the marker,
    // the text before it comes back trimmed: " body\t" gives "body". Otherwise the whole message
    // comes back byte for byte, outer white space and marker included, and the tail is nullopt.
    // With two markers the text after the first is "{} marker {}", which is not one object, so
    // nothing is cut; a search from the end would have accepted the last "{}".
    const std::vector<Case> cases = {
        {"no marker: byte for byte", "  plain text \n", {"  plain text \n", std::nullopt}},
        {"every field", "Launched " + marker + " " + full, {"Launched", fullTail()}},
        {"empty tail", " body\t" + marker + "{}", {"body", LumivaneTail{}}},
        {"Unicode white space and line breaks are trimmed",
         "\u00a0body\u2028 " + marker + "\u3000{\"ln\":1}\u00a0\n",
         {"body", LumivaneTail{.ln = 1}}},
        {"only a marker and an object", marker + R"({"kind":"log"})", {"", LumivaneTail{.kind = "log"}}},
        {"null members are absent", "m " + marker + R"({"f":null,"ctx":null,"ln":null})", {"m", LumivaneTail{}}},
        {"unknown members are ignored", "m " + marker + R"({"x":[1,{"y":2}],"f":"a"})", {"m", LumivaneTail{.f = "a"}}},
        {"not an object", " m " + marker + " [1] ", {" m " + marker + " [1] ", std::nullopt}},
        {"not JSON", "m " + marker + " hello", {"m " + marker + " hello", std::nullopt}},
        {"number for a text", "m " + marker + R"({"f":1})", {"m " + marker + R"({"f":1})", std::nullopt}},
        {"text for the line", "m " + marker + R"({"ln":"1"})", {"m " + marker + R"({"ln":"1"})", std::nullopt}},
        {"non-text context value",
         "m " + marker + R"({"ctx":{"a":1}})",
         {"m " + marker + R"({"ctx":{"a":1}})", std::nullopt}},
        {"null context value",
         "m " + marker + R"({"ctx":{"a":null}})",
         {"m " + marker + R"({"ctx":{"a":null}})", std::nullopt}},
        {"the first of two markers counts",
         "a " + marker + "{} " + marker + "{}",
         {"a " + marker + "{} " + marker + "{}", std::nullopt}},
        {"half a marker", "m \xE2\x9F\xA6lv1 {}", {"m \xE2\x9F\xA6lv1 {}", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = splitTail(c.message);
        EXPECT_EQ(split.message, c.expected.message);
        EXPECT_EQ(split.tail, c.expected.tail);
    }
}

TEST(LumivaneTailTest, MergedContextAndRowFields) {
    struct Case {
        std::string name;
        LumivaneTail tail;
        std::optional<RowContext> context;
    };
    // A context that would hold nothing comes back as nullopt rather than as an empty map. The
    // tail's own `app` and `ver` win over keys of the same name in `ctx`, but an unset one leaves
    // the old key: with only `app` set to "new", "ver" stays "old".
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt},
        {"empty ctx", {.ctx = RowContext{}}, std::nullopt},
        {"app and ver added",
         {.ctx = RowContext{{"k", "v"}}, .app = "a", .ver = "1"},
         RowContext{{"k", "v"}, {"app", "a"}, {"ver", "1"}}},
        {"tail fields replace ctx keys",
         {.ctx = RowContext{{"app", "old"}, {"ver", "old"}}, .app = "new"},
         RowContext{{"app", "new"}, {"ver", "old"}}},
        {"ver alone", {.ver = "2"}, RowContext{{"ver", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tail.mergedContext(), c.context);
    }

    // One row goes through three placements in turn, so the later checks also show that values of
    // an earlier tail do not linger.
    LogRow row;
    row.s0 = "kept";
    placeTailFields(row, fullTail());
    EXPECT_EQ(row.ctx, (RowContext{{"user", "ada"}, {"app", "io.sarnwick.Demo"}, {"ver", "3.0"}}));
    EXPECT_EQ(row.s3, "Main.swift");
    EXPECT_EQ(row.s4, "start()");
    EXPECT_EQ(row.s5, "AppStarted");
    EXPECT_EQ(row.s7, "42");
    EXPECT_EQ(row.s0, "kept");

    // Kinds are matched by exact case: "appStart" gave "AppStarted" above, while "AppStart" is not
    // recognised and falls back to "Log".
    placeTailFields(row, LumivaneTail{.kind = "AppStart"});
    EXPECT_EQ(row.s5, "Log");
    EXPECT_FALSE(row.ctx || row.s3 || row.s4 || row.s7);

    // Without a tail even `s5` is emptied, whereas a tail of unknown kind still sets it to "Log".
    placeTailFields(row, std::nullopt);
    EXPECT_FALSE(row.s5);
}

// Several capture readers and the app's own events cut tails at the same time.
TEST(LumivaneTailTest, SplitsOnSeveralThreadsAtOnce) {
    const std::string message = "\u00e9tat \u00e9cran\u00a0" + marker + R"( {"f":"a.swift","ctx":{"k":"v"}} )";
    const SplitMessage expected{"\u00e9tat \u00e9cran", LumivaneTail{.f = "a.swift", .ctx = RowContext{{"k", "v"}}}};
    std::vector<std::jthread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (splitTail(message) != expected) ++mismatches;
        });
    // Destroying a jthread joins it, so the count is final before it is read. The join also has to
    // happen here because `mismatches` is declared after `threads` and would be destroyed first at
    // the end of the scope, while the workers still refer to it.
    threads.clear();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

}  // namespace lumivane_tail_test
