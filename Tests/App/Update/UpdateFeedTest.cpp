/*
 * Tests the feed logic on plain text and values, with no server or signature involved. parse()
 * turns JSON into items or a typed error, compareVersions() orders two version texts, and newest()
 * picks the item to offer from a list, given the current version and the allowed channels. The
 * tests share no state, and tables of cases drive them, with the inputs in the failure messages to
 * tell the rows apart.
 */
#include <gtest/gtest.h>

#include "Update/UpdateFeed.hpp"

namespace update_feed_test {

namespace {

using UpdateFeed::Item;

TEST(UpdateFeedTest, ReadsWholeItemsAndRefusesBrokenFeeds) {
    const auto feed = UpdateFeed::parse(R"({"items":[
        {"version":"57","displayVersion":"1.2","page":"https://example.invalid/download"},
        {"version":"58","displayVersion":"1.3 Beta","channel":"beta","page":"https://example.invalid/beta"},
        {"version":"59","displayVersion":"1.4","channel":null,"page":"http://example.invalid/x","extra":1}]})");
    ASSERT_TRUE(feed) << feed.error().text;
    // The third item is kept too: a plain http page is accepted and the unknown key "extra" is
    // ignored.
    ASSERT_EQ(feed->size(), 3u);
    EXPECT_EQ((*feed)[0], (Item{"57", "1.2", std::nullopt, "https://example.invalid/download"}));
    EXPECT_EQ((*feed)[1].channel, "beta");
    EXPECT_EQ((*feed)[2].channel, std::nullopt) << "null is absent";

    using Kind = UpdateFeed::FeedError::Kind;
    // The item rows break one field and leave the others whole, so kind and reason can be tied to
    // it. `reason` is only a part of the error text, looked up with find().
    const struct {
        const char* text;
        Kind kind;
        const char* reason;
    } broken[] = {
        {"", Kind::notAnObject, "not a JSON object"},
        {"[]", Kind::notAnObject, "not a JSON object"},
        {R"({"item":[]})", Kind::noItems, "no \"items\" array"},
        {R"({"items":{}})", Kind::noItems, "no \"items\" array"},
        {R"({"items":[1]})", Kind::badItem, "item 0 is not an object"},
        {R"({"items":[{"displayVersion":"1","page":"https://a.invalid/"}]})", Kind::badItem,
         "item 0 has no text \"version\""},
        {R"({"items":[{"version":2,"displayVersion":"1","page":"https://a.invalid/"}]})", Kind::badItem,
         "item 0 has no text \"version\""},
        {R"({"items":[{"version":"","displayVersion":"1","page":"https://a.invalid/"}]})", Kind::badItem,
         "empty \"version\""},
        {R"({"items":[{"version":"2","page":"https://a.invalid/"}]})", Kind::badItem, "no text \"displayVersion\""},
        {R"({"items":[{"version":"2","displayVersion":"1"}]})", Kind::badItem, "no text \"page\""},
        {R"({"items":[{"version":"2","displayVersion":"1","page":"https://a.invalid/","channel":true}]})",
         Kind::badItem, "\"channel\" that is not text"},
        {R"({"items":[{"version":"2","displayVersion":"1","page":"file:///etc/passwd"}]})", Kind::badItem,
         "not a web address"},
        {R"({"items":[{"version":"2","displayVersion":"1","page":"https:///x"}]})", Kind::badItem, "not a web address"},
    };
    for (const auto& [text, kind, reason] : broken) {
        const auto result = UpdateFeed::parse(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().kind, kind) << text;
        EXPECT_NE(result.error().text.find(reason), std::string::npos) << text << " → " << result.error().text;
    }
}

TEST(UpdateFeedTest, ComparesVersionsPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        // Exactly -1, 0 or 1, as the result is compared for equality and not just by its sign.
        int order;
    };
    // Missing parts count as 0, so "1.0" equals "1" and "" equals "0". Parts compare as numbers:
    // 1.10 is above 1.9, and 010 equals 10. A suffix puts a part below the bare number, and b2
    // stands above b10 because "2" sorts after "1". The row of twenty nines does not fit in 64
    // bits and must still come out above 1.
    const Case cases[] = {
        {"1.0", "1.0", 0},       {"1.0", "1", 0},      {"1.0.1", "1.0", 1},    {"1.10", "1.9", 1},
        {"2", "10", -1},         {"1.0b2", "1.0", -1}, {"1.0b2", "1.0b10", 1},  // suffixes compare as text
        {"1.0b1", "1.0b2", -1},  {"010", "10", 0},     {"57", "58", -1},       {"99999999999999999999", "1", 1},
        {"1.2.3", "1.2.3.0", 0}, {"", "0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateFeed::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must give the opposite order.
        EXPECT_EQ(UpdateFeed::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(UpdateFeedTest, OffersTheNewestItemAboveOursOnAnAllowedChannel) {
    // 12 stands before 11 on purpose: the choice must follow the version and not the place in the
    // list.
    const std::vector<Item> items = {
        {"10", "1.0", std::nullopt, "https://a.invalid/10"},      {"12", "1.2", std::nullopt, "https://a.invalid/12"},
        {"11", "1.1", std::nullopt, "https://a.invalid/11"},      {"13", "1.3 Beta", "beta", "https://a.invalid/13"},
        {"14", "1.4 Nightly", "nightly", "https://a.invalid/14"},
    };
    struct Case {
        const char* current;
        std::set<std::string> allowed;
        std::optional<std::string> offered;
    };
    // From 10 with no channel allowed, 11 and 12 are newer and 12 wins; beta adds 13, and nightly
    // adds 14. From 13 with beta nothing is offered, as an equal version is not newer and 14 is on
    // a channel that is not allowed.
    const Case cases[] = {
        {"10", {}, "12"},         {"10", {"beta"}, "13"},         {"10", {"beta", "nightly"}, "14"},
        {"12", {}, std::nullopt}, {"13", {"beta"}, std::nullopt}, {"20", {"beta", "nightly"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto item = UpdateFeed::newest(items, c.current, c.allowed);
        EXPECT_EQ(item ? std::optional(item->version) : std::nullopt, c.offered) << "current " << c.current;
    }
    // An empty feed is no error, it just has nothing to offer.
    EXPECT_EQ(UpdateFeed::newest({}, "1", {}), std::nullopt);
}

}  // namespace

}  // namespace update_feed_test
