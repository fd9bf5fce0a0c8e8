#pragma once
// This machine's instance key: a 32-byte secret in an owner-only file. Instances admit viewers
// only over TLS with a pre-shared key derived from it, so a viewer must hold the same key.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "instance/InstanceError.hpp"

struct InstanceKey {
    /// HKDF info that turns the secret into the TLS pre-shared key. Every program that speaks
    /// the instance protocol (tool, app, core) uses this one value: only our own peers agree.
    static constexpr std::string_view pskLabel = "io.sarnwick.lumivane.instance.1";
    /// The pre-shared-key identity both ends of an instance connection announce.
    static constexpr std::string_view pskIdentity = "lumivane-instance";
    static_assert(pskLabel.size() == 31);
    static_assert(pskIdentity.size() == 17);

    /// Names another key file in place of the default one.
    static constexpr std::string_view fileVariable = "LUMIVANE_INSTANCE_KEY_FILE";
    /// The text form's prefix.
    static constexpr std::string_view textPrefix = "lvk1";

    std::array<uint8_t, 32> secret{};

    bool operator==(const InstanceKey&) const = default;

    /// The key a text names: "lvk1" and 64 hexadecimal digits (either case), surrounding white
    /// space ignored. No value for anything else.
    static std::optional<InstanceKey> parse(std::string_view text);

    /// "lvk1" followed by the secret in 64 lower-case hexadecimal digits.
    std::string text() const;

    /// The key file's location: LUMIVANE_INSTANCE_KEY_FILE when set and not empty, else
    /// "Lumivane/instance.key" under the user's data directory.
    static std::string fileURL(const std::map<std::string, std::string>& environment);

    /// Reads the key in `path`; never creates one. noKey (with the path) when the file cannot be
    /// read, invalidKey when it holds no key. keyFile, saying why and what to do, when what stands
    /// there is not to be trusted as this user's key: no regular file (a FIFO, a device, a
    /// directory), another user's file, a file group or others may access, or one larger than
    /// a key file could be. Never blocks, and reads a few KB at most.
    static std::expected<InstanceKey, InstanceError> load(const std::string& path);

    /// What loadOrCreate fails with: an instance error, or the system's own error when the key
    /// file's folder cannot be made.
    using CreateFailure = std::variant<InstanceError, std::filesystem::filesystem_error>;

    /// The key in `path`, creating the missing folders (mode 0700) and a new random key file
    /// (mode 0600) when there is none; a file that stands there is read as load() reads it. The file appears complete
    /// or not at all, and processes racing to create it all end up with the one key that was linked into place first.
    static std::expected<InstanceKey, CreateFailure> loadOrCreate(const std::string& path);
};

/// A loadOrCreate failure in a user's words (InstanceError::message, or the system's words).
std::string message(const InstanceKey::CreateFailure& failure);

/// The 32-byte TLS pre-shared key: HKDF-SHA256 of the secret, no salt, InstanceKey::pskLabel as info.
std::array<uint8_t, 32> preSharedKey(const InstanceKey& key);
