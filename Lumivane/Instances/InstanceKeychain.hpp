#pragma once
// Keys of other computers' instances that people pasted into the app, kept in the keyring so
// they outlive the run. One item per machine and key: the account is the machine's name as its
// instance reports it, and a "fingerprint" attribute (16 hexadecimal digits of the key's
// SHA-256) tells keys apart. Two computers of one name keep both keys, and an instance that
// claims another's name cannot evict the key stored under it. This computer's own key is not
// kept here: it lives in its key file.
#include <string>
#include <vector>

#include "Support/SecretStore.hpp"
#include "instance/InstanceKey.hpp"

class InstanceKeychain {
public:
    /// A stored key and the machine it came from (at most 80 characters).
    struct Stored {
        std::string machine;
        InstanceKey key;
        bool operator==(const Stored&) const = default;
    };

    /// The service of the app's items: the bundle identifier and ".instance-key".
    static constexpr const char* defaultService = "io.sarnwick.Lumivane.instance-key";

    explicit InstanceKeychain(std::string service = defaultService, SecretStore& secrets = SecretStore::system())
        : service_(std::move(service)), secrets_(&secrets) {}

    const std::string& service() const { return service_; }

    /// Stores the key (its text form, lower-case) for `machine`, replacing the data of the item
    /// for this machine and key; a new item is labelled "Lumivane instance key: <machine>".
    /// Fails with the keyring's reason when it did not take the key.
    SecretStore::Saved save(const InstanceKey& key, const std::string& machine);

    /// Every stored key, ascending by machine (plain text order), then by fingerprint. Items
    /// whose data is not a key, or whose key does not match their fingerprint, are passed over
    /// and left in place. Empty when the keyring cannot be read.
    std::vector<Stored> all() const;

    /// The attributes that find the item of `machine` and `key`.
    SecretStore::Attributes attributes(const std::string& machine, const InstanceKey& key) const;

    /// 16 lower-case hexadecimal digits: the start of the SHA-256 of the key's secret. Throws
    /// std::runtime_error when the digest cannot be computed.
    static std::string fingerprint(const InstanceKey& key);

private:
    std::string service_;
    SecretStore* secrets_;
};
