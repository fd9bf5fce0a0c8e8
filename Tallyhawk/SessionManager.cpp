/*
 * Keeps one random identifier per stored defaults and hands out its hash, building on the OpenSSL
 * random source and the Digest helper.
 */
#include "Tallyhawk/SessionManager.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

#include <openssl/rand.h>

#include "Platform/Digest.hpp"

std::string SessionManager::installationIdentifier() {
    if (auto stored = defaults_.installationId()) return *stored;
    // Stored before it is returned, so that later calls, and the hash made from them, keep giving
    // the same value.
    std::string id = newUUID();
    defaults_.setInstallationId(id);
    return id;
}

std::string SessionManager::hashedInstallationIdentifier() { return sha256Hex(installationIdentifier()); }

std::string SessionManager::sha256Hex(std::string_view text) { return Digest::sha256HexOrThrow(text); }

std::string SessionManager::newUUID() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes returns 1 only on success; on anything else the zeroed bytes must not become an
    // identifier.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the random source is not available");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 digits, 4 hyphens and the closing NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}
