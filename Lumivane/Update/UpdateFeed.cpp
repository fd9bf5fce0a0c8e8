/*
 * Turns feed bytes into checked items and picks the one to offer. parse stops at the first broken
 * item and returns its index with the reason, so a caller gets the whole list or none of it.
 * newest then filters by channel and ranks with compareVersions, which cuts versions into
 * dot-separated parts and each part into leading digits and a suffix. The pieces are views into
 * the caller's strings, so those must stay alive during a comparison.
 */
#include "Update/UpdateFeed.hpp"

#include <QUrl>

#include "Platform/Json.hpp"

namespace UpdateFeed {

namespace {

std::unexpected<FeedError> badItem(size_t index, std::string_view what) {
    return std::unexpected(
        FeedError{FeedError::Kind::badItem, "item " + std::to_string(index) + " " + std::string(what)});
}

// A missing member and one of another type give the same error; an empty string passes, so parse
// tests "version" for that itself.
std::expected<std::string, FeedError> textMember(const Json::Value& object, const char* name, size_t index) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return badItem(index, "has no text \"" + std::string(name) + "\"");
    return it->get<std::string>();
}

struct Part {
    std::string_view number;
    std::string_view suffix;
};

// Cuts after the leading ASCII digits: "0b2" gives "0" and "b2", while "beta" gives an empty
// number, which compares as 0, and "beta".
Part split(std::string_view part) {
    size_t digits = 0;
    while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
    return {part.substr(0, digits), part.substr(digits)};
}

// Numbers of any length, compared without converting: leading zeros dropped, then length, then text.
int compareNumbers(std::string_view a, std::string_view b) {
    while (!a.empty() && a.front() == '0') a.remove_prefix(1);
    while (!b.empty() && b.front() == '0') b.remove_prefix(1);
    // Without leading zeros the longer number is the larger: "010" against "9" becomes "10"
    // against "9", so 2 digits beat 1. "0" and "" both end up empty and are equal.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty version gives one empty part.
std::vector<std::string_view> parts(std::string_view version) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t dot = version.find('.', start);
        out.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

std::expected<std::vector<Item>, FeedError> parse(std::string_view bytes) {
    const auto document = Json::parse(bytes);
    if (!document || !document->is_object())
        return std::unexpected(FeedError{FeedError::Kind::notAnObject, "the feed is not a JSON object"});
    auto items = document->find("items");
    if (items == document->end() || !items->is_array())
        return std::unexpected(FeedError{FeedError::Kind::noItems, "the feed has no \"items\" array"});
    std::vector<Item> out;
    size_t index = 0;
    for (const auto& entry : *items) {
        if (!entry.is_object()) return badItem(index, "is not an object");
        Item item;
        for (auto [field, name] : {std::pair{&item.version, "version"},
                                   std::pair{&item.displayVersion, "displayVersion"}, std::pair{&item.page, "page"}}) {
            auto value = textMember(entry, name, index);
            if (!value) return std::unexpected(value.error());
            *field = std::move(*value);
        }
        // A null channel counts as no channel. An empty string is kept as a channel of its own,
        // which newest accepts only if the allowed set contains it.
        if (auto channel = entry.find("channel"); channel != entry.end() && !channel->is_null()) {
            if (!channel->is_string()) return badItem(index, "has a \"channel\" that is not text");
            item.channel = channel->get<std::string>();
        }
        if (item.version.empty()) return badItem(index, "has an empty \"version\"");
        // The page is handed to the desktop's opener: only a web address.
        const QUrl page(QString::fromStdString(item.page), QUrl::StrictMode);
        if (!page.isValid() || (page.scheme() != "https" && page.scheme() != "http") || page.host().isEmpty())
            return badItem(index, "has a \"page\" that is not a web address");
        out.push_back(std::move(item));
        ++index;
    }
    return out;
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto left = parts(a), right = parts(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The shorter version is padded with empty parts, so "1.2" equals "1.2.0" but ranks above
        // "1.2.0b1", whose third part has a suffix.
        const Part l = i < left.size() ? split(left[i]) : Part{};
        const Part r = i < right.size() ? split(right[i]) : Part{};
        if (const int c = compareNumbers(l.number, r.number); c != 0) return c;
        // Reached only with equal numbers: "1.0b2" against "1.0" differs in the second part, where
        // the left has a suffix, and gives -1.
        if (l.suffix.empty() != r.suffix.empty()) return l.suffix.empty() ? 1 : -1;
        if (const int c = l.suffix.compare(r.suffix); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<Item> newest(const std::vector<Item>& items, std::string_view current,
                           const std::set<std::string>& allowedChannels) {
    std::optional<Item> best;
    for (const auto& item : items) {
        if (item.channel && !allowedChannels.contains(*item.channel)) continue;
        if (compareVersions(item.version, current) <= 0) continue;
        // The strict comparison keeps the earlier item in the feed when two versions are equal,
        // for example "1.2" and "1.2.0".
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

}  // namespace UpdateFeed
