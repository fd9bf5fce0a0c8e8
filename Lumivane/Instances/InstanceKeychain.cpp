/*
 * Files each key in the secret store under service, machine and fingerprint, and reads them back
 * in a fixed order. The fingerprint does two jobs: it is part of what save files a key under, and
 * all recomputes it to check that the data still belongs to its item.
 */
#include "Instances/InstanceKeychain.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "Platform/Digest.hpp"

std::string InstanceKeychain::fingerprint(const InstanceKey& key) {
    // The first 8 bytes of the digest, two digits each.
    return Digest::sha256HexOrThrow(
               std::string_view(reinterpret_cast<const char*>(key.secret.data()), key.secret.size()))
        .substr(0, 16);
}

SecretStore::Attributes InstanceKeychain::attributes(const std::string& machine, const InstanceKey& key) const {
    return {{"service", service_}, {"account", machine}, {"fingerprint", fingerprint(key)}};
}

// Throws instead of returning a failure when the digest can't be computed, because attributes
// needs the fingerprint.
SecretStore::Saved InstanceKeychain::save(const InstanceKey& key, const std::string& machine) {
    return secrets_->save(attributes(machine, key), key.text(), "Lumivane instance key: " + machine);
}

std::vector<InstanceKeychain::Stored> InstanceKeychain::all() const {
    struct Found {
        std::string machine;
        std::string fingerprint;
        SecretStore::Attributes attributes;
    };
    std::vector<Found> found;
    for (auto& item : secrets_->list(service_)) {
        const auto account = item.attributes.find("account");
        const auto print = item.attributes.find("fingerprint");
        // An item without both attributes can be neither sorted nor checked, so it is skipped
        // before its secret is read.
        if (account == item.attributes.end() || print == item.attributes.end()) continue;
        found.push_back({account->second, print->second, item.attributes});
    }
    std::ranges::sort(found, [](const Found& a, const Found& b) {
        return std::tie(a.machine, a.fingerprint) < std::tie(b.machine, b.fingerprint);
    });
    std::vector<Stored> stored;
    for (const auto& item : found) {
        // Looks the item up by the attributes it was listed with, not by a rebuilt set.
        const auto text = secrets_->read(item.attributes);
        if (!text) continue;
        const auto key = InstanceKey::parse(*text);
        if (!key || fingerprint(*key) != item.fingerprint) continue;
        stored.push_back({item.machine, *key});
    }
    return stored;
}
