/*
 * Checks an Ed25519 signature over a feed's bytes with OpenSSL. Key and signature are trimmed,
 * strictly decoded and held to their raw lengths, 32 and 64 bytes, before OpenSSL sees them. A
 * failure at any step gives no value or false, without a reason.
 */
#include "Update/FeedSignature.hpp"

#include <memory>

#include <QByteArray>
#include <openssl/evp.h>

namespace FeedSignature {

namespace {

// The decoder stops at any character outside Base64, so the line end that often closes a text file
// has to go first. Blanks inside the text still make decoding fail.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    const auto result = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded.toStdString();
}

}  // namespace

std::optional<std::string> decodeSignerKey(std::string_view base64) {
    auto raw = decodeBase64(trimmed(base64));
    if (!raw || raw->size() != 32) return std::nullopt;
    return raw;
}

bool verify(std::string_view bytes, std::string_view signatureBase64, std::string_view signerKey) {
    const auto key = decodeSignerKey(signerKey);
    const auto signature = decodeBase64(trimmed(signatureBase64));
    if (!key || !signature || signature->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // OpenSSL may return a negative value on an error, which a bare truth test would take for
    // success.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

}  // namespace FeedSignature
