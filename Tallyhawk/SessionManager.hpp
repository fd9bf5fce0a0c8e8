#pragma once
// The installation identifier, created once per user account, and the hash of it that signals
// carry; the identifier itself never leaves the machine.
#include <string>
#include <string_view>

#include "Tallyhawk/TallyhawkDefaults.hpp"

class SessionManager {
public:
    explicit SessionManager(TallyhawkDefaults& defaults) : defaults_(defaults) {}

    /// The stored identifier unchanged, whatever its form; a new UUID stored and returned when
    /// none is stored.
    std::string installationIdentifier();
    /// sha256Hex of installationIdentifier().
    std::string hashedInstallationIdentifier();

    /// 64 lower-case hexadecimal digits of the SHA-256 of the UTF-8 text (Digest::sha256Hex);
    /// throws std::runtime_error when the digest cannot be computed.
    static std::string sha256Hex(std::string_view text);
    /// A random (version 4) UUID in upper-case 8-4-4-4-12 form.
    static std::string newUUID();

private:
    TallyhawkDefaults& defaults_;
};
