#pragma once
// Opening locked instances with other computers' keys: the keys this run holds besides this
// computer's own (those the keyring keeps and those pasted since), the trial of a pasted key
// against an instance, and keeping a key that opened one.
#include <expected>
#include <string>
#include <vector>

#include <asio.hpp>

#include "Instances/InstanceKeychain.hpp"
#include "Instances/InstanceLineConnection.hpp"
#include "instance/InstanceError.hpp"

class InstanceUnlocking {
public:
    explicit InstanceUnlocking(InstanceKeychain keychain) : keychain_(std::move(keychain)) {}

    InstanceKeychain& keychain() { return keychain_; }
    /// One entry per key, in the order they were learnt.
    const std::vector<InstanceKeychain::Stored>& otherKeys() const { return otherKeys_; }
    /// How many keys opened an instance this run.
    int accepted() const { return accepted_; }

    /// Adds the keys the keyring holds; a key known already keeps its place.
    void loadStored();
    /// Connects to `endpoint` with `key` and asks for the status; the status, or why not.
    /// `where` names the trial in a log line about an unexpected failure.
    static asio::awaitable<std::expected<InstanceStatus, InstanceError>> trial(InstanceLineConnector connector,
                                                                               InstanceEndpoint endpoint,
                                                                               InstanceKey key, double timeout,
                                                                               std::string where);
    /// Holds a key that opened an instance on `machine`, and keeps it in the keyring: the same
    /// key again moves to the end under its newest machine name. What the keyring said.
    SecretStore::Saved accept(const InstanceKey& key, const std::string& machine);

private:
    InstanceKeychain keychain_;
    std::vector<InstanceKeychain::Stored> otherKeys_;
    int accepted_ = 0;
};
