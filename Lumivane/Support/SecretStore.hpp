#pragma once
// The app's secrets seam: small texts (tokens, keys) kept in the desktop keyring, never in a
// file of ours. `system()` speaks to the Secret Service through libsecret; suites hand models a
// fake. Items are found by their attributes, which always include "service" and "account".
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SecretStore {
public:
    using Attributes = std::map<std::string, std::string>;

    struct Item {
        Attributes attributes;
        std::string label;
        bool operator==(const Item&) const = default;
    };

    /// Why the keyring did not take a save: `text` in words for the user ("there is no
    /// default keyring").
    struct SaveError {
        std::string text;
        std::string message() const { return "the keyring did not keep the secret: " + text; }
        bool operator==(const SaveError&) const = default;
    };
    /// A save that the keyring took, or why it did not.
    using Saved = std::expected<void, SaveError>;

    virtual ~SecretStore() = default;

    /// Replaces the secret of the item with exactly these attributes, or adds one labelled
    /// `label` (an existing item keeps its first label). Fails, with an error line, when there is
    /// no Secret Service, no default keyring or its keyring is locked: nothing then asks the user
    /// to unlock or make one.
    virtual Saved save(const Attributes& attributes, std::string_view secret, const std::string& label) = 0;
    /// The secret of the item with exactly these attributes; none when there is none, it is not
    /// valid UTF-8, or the keyring cannot be read (logged).
    virtual std::optional<std::string> read(const Attributes& attributes) const = 0;
    /// Deletes the item with exactly these attributes; true when none is left.
    virtual bool remove(const Attributes& attributes) = 0;
    /// The items whose "service" is `service`, without their secrets.
    virtual std::vector<Item> list(const std::string& service) const = 0;

    /// The desktop's Secret Service (gnome-keyring, KWallet...) over D-Bus.
    static SecretStore& system();
};
