#pragma once
// An Ed25519 key pair made for one test, to sign feeds the way the maker's release step would.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QByteArray>
#include <openssl/evp.h>

class FeedSigner {
public:
    FeedSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("cannot make an Ed25519 key");
    }

    /// Base64 of the raw 32-byte public key: what a build carries as its signer key.
    std::string publicKey() const {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(length)).toBase64().toStdString();
    }

    /// Base64 of the signature of `bytes`, with a line end as a release script writes it.
    std::string sign(std::string_view bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        size_t length = sizeof signature;
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()) != 1)
            throw std::runtime_error("cannot sign");
        return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length))
                   .toBase64()
                   .toStdString() +
               "\n";
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};
