#pragma once
// Relay tokens in the keyring: one item per host and port (service "io.sarnwick.Lumivane.relay",
// account "host:port", compared as exact text). Failures are silent here: SecretStore logs them,
// and a token that cannot be kept serves this run only.
#include <cstdint>
#include <optional>
#include <string>

class SecretStore;

namespace RelayTokenKeychain {

inline constexpr const char* service = "io.sarnwick.Lumivane.relay";

/// The stored token, or none (none stored, not UTF-8, or the keyring cannot be read).
std::optional<std::string> readToken(SecretStore& secrets, const std::string& host, uint16_t port);
/// Stores or replaces the token; none or an empty token deletes the stored one.
void saveToken(SecretStore& secrets, const std::optional<std::string>& token, const std::string& host, uint16_t port);

}  // namespace RelayTokenKeychain
