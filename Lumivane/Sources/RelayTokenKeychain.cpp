/*
 * Keeps a relay's token in the keyring, under an item derived from its host and port.
 */
#include "Sources/RelayTokenKeychain.hpp"

#include "Support/SecretStore.hpp"

namespace RelayTokenKeychain {

namespace {

// Reading, saving and removing share these attributes, so a saved token is found again: host
// "studio.local" with port 21570 gives the account "studio.local:21570".
SecretStore::Attributes item(const std::string& host, uint16_t port) {
    return {{"service", service}, {"account", host + ":" + std::to_string(port)}};
}

}  // namespace

std::optional<std::string> readToken(SecretStore& secrets, const std::string& host, uint16_t port) {
    return secrets.read(item(host, port));
}

void saveToken(SecretStore& secrets, const std::optional<std::string>& token, const std::string& host, uint16_t port) {
    if (!token || token->empty()) {
        secrets.remove(item(host, port));
        return;
    }
    secrets.save(item(host, port), *token, "Lumivane relay token for " + host + ":" + std::to_string(port));
}

}  // namespace RelayTokenKeychain
