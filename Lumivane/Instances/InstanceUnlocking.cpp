/*
 * Gathers keys from the keyring, tries one over a connection of its own, and records those that
 * worked. trial() is static and changes no state here, so its caller has to pass a key that worked
 * on to accept().
 */
#include "Instances/InstanceUnlocking.hpp"

#include <algorithm>

#include "Instances/InstanceFailure.hpp"

void InstanceUnlocking::loadStored() {
    for (auto& stored : keychain_.all()) {
        // Only the key is compared, so a stored entry that differs just in its machine name is
        // dropped.
        if (std::ranges::find(otherKeys_, stored.key, &InstanceKeychain::Stored::key) == otherKeys_.end())
            otherKeys_.push_back(std::move(stored));
    }
}

asio::awaitable<std::expected<InstanceStatus, InstanceError>> InstanceUnlocking::trial(InstanceLineConnector connector,
                                                                                       InstanceEndpoint endpoint,
                                                                                       InstanceKey key, double timeout,
                                                                                       std::string where) {
    std::shared_ptr<InstanceLineConnection> client;
    std::optional<InstanceStatus> status;
    std::optional<InstanceError> error;
    try {
        auto connecting = connector(endpoint, key, timeout);
        client = co_await std::move(connecting);
        auto asking = client->status(timeout);
        status = co_await std::move(asking);
    } catch (...) {
        error = InstanceFailure::asInstanceError(std::current_exception(), where);
    }
    // Reached after a failure too: if status() threw, client is set and still gets closed; if the
    // connector threw, it is null.
    if (client) client->close();
    if (error) co_return std::unexpected(std::move(*error));
    co_return std::move(*status);
}

SecretStore::Saved InstanceUnlocking::accept(const InstanceKey& key, const std::string& machine) {
    auto saved = keychain_.save(key, machine);
    // Erasing first keeps one entry per key. `key` must not refer into otherKeys_, whose elements
    // move here before the push reads it.
    std::erase_if(otherKeys_, [&](const InstanceKeychain::Stored& s) { return s.key == key; });
    otherKeys_.push_back({machine, key});
    ++accepted_;
    return saved;
}
