#include "Platform/Digest.hpp"

#include <span>

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "Platform/HexText.hpp"

namespace Digest {
namespace {

// The oldest error OpenSSL queued for this thread, and the queue emptied so the next failure
// on this thread is not blamed on this one.
std::string openSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "OpenSSL gave no reason";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

std::expected<std::string, Error> sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::unexpected(Error{"SHA-256 failed: " + openSslReason()});
    return HexText::lowerDigits(std::span<const uint8_t>(digest, length));
}

std::string sha256HexOrThrow(std::string_view bytes) {
    auto hex = sha256Hex(bytes);
    if (!hex) throw std::runtime_error(hex.error().text);
    return std::move(*hex);
}

}  // namespace Digest
