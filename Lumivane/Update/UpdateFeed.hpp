#pragma once
// The update feed: a small JSON document the maker publishes beside a detached Ed25519
// signature of its exact bytes, {"items":[{"version","displayVersion","channel"?,"page"}]}.
// Reading it, comparing versions and choosing the update to offer.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace UpdateFeed {

struct Item {
    /// The build's version, compared with ours.
    std::string version;
    /// What the user is shown.
    std::string displayVersion;
    /// No channel: the default one, offered to everyone.
    std::optional<std::string> channel;
    /// The download page the user is sent to.
    std::string page;
    bool operator==(const Item&) const = default;
};

/// Why a feed cannot be read; `text` says where it is broken ("item 2 has no text \"page\"").
struct FeedError {
    enum class Kind {
        notAnObject,  ///< the document is not a JSON object
        noItems,      ///< it has no "items" array
        badItem,      ///< an item is not an object or lacks or breaks a member
    };
    Kind kind;
    std::string text;
    bool operator==(const FeedError&) const = default;
};

/// The items of a feed; a document that is not an object with an "items" array of whole items
/// fails as a whole, with the reason.
std::expected<std::vector<Item>, FeedError> parse(std::string_view bytes);

/// Orders two versions: dot-separated parts, each a number compared as a number (a missing part
/// is 0) followed by an optional suffix; a part with a suffix ("0b2") comes before the same
/// number without one, and suffixes compare by their text. <0, 0 or >0.
int compareVersions(std::string_view a, std::string_view b);

/// The newest item above `current` whose channel is the default one or in `allowedChannels`.
std::optional<Item> newest(const std::vector<Item>& items, std::string_view current,
                           const std::set<std::string>& allowedChannels);

}  // namespace UpdateFeed
