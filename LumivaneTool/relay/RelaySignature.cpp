/*
 * Decides whether a program's trailer verifies against the user's public key file. verify looks
 * for the closing marker first, so an unsigned program is turned down before the key file is
 * opened; readKeyFile then vets and loads the PEM text, which OpenSSL parses for the signature
 * check. Nothing is kept between calls, so a replaced key file counts from the next call.
 */
#include "relay/RelaySignature.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Directories.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/UniqueFd.hpp"

namespace RelaySignature {
namespace {

constexpr size_t keyFileLimit = 16384;

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unexpected<Error> refused(Error::Kind kind, std::string text) {
    return std::unexpected(Error{kind, std::move(text)});
}

std::expected<std::string, Error> readKeyFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file test
    // then turns it down.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return refused(Error::Kind::noKey, "no signer key at " + path + " (" + std::strerror(errno) + ")");
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refused(Error::Kind::unsafeKey, "the signer key is not a file");
    // Whoever may change the key decides which programs run here.
    if (st.st_uid != ::geteuid()) return refused(Error::Kind::unsafeKey, "the signer key belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refused(Error::Kind::unsafeKey, "the signer key is writable by others");
    // Exactly 16384 bytes still pass; the bound also keeps verify's cast to int in range.
    if (st.st_size > static_cast<off_t>(keyFileLimit))
        return refused(Error::Kind::unsafeKey, "the signer key file is too large");
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t have = 0;
    // A read error or a file that has shrunk ends the loop early, and the shorter text goes on to
    // the PEM parser.
    while (have < text.size()) {
        const ssize_t n = retryInterrupted([&] { return ::read(fd.get(), text.data() + have, text.size() - have); });
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    return text;
}

}  // namespace

std::string signerKeyPath() { return Directories::configHome() + "/Lumivane/relay-signer.pem"; }

std::expected<void, Error> verify(std::string_view program, const std::string& keyPath) {
    // The size test comes first because the unsigned subtractions could wrap on a shorter program.
    if (program.size() < trailerSize || program.substr(program.size() - magic.size()) != magic)
        return refused(Error::Kind::noSignature, "the program carries no signature");
    const auto pem = readKeyFile(keyPath);
    if (!pem) return std::unexpected(pem.error());

    // The BIO reads pem's buffer in place, so pem must outlive it.
    std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    std::unique_ptr<EVP_PKEY, FreeKey> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return refused(Error::Kind::badKey, "the signer key is not an Ed25519 public key in PEM form");

    // Of 1000 bytes, 0 to 927 are signed, 928 to 991 are the signature and 992 to 999 the marker.
    const std::string_view signed_ = program.substr(0, program.size() - trailerSize);
    const auto* signature = reinterpret_cast<const unsigned char*>(program.data() + signed_.size());
    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing: the digest stays null and the message goes in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return refused(Error::Kind::cannotCheck, "the signature check could not start");
    // OpenSSL returns 0 or a negative value on failure, so the test is against 1.
    if (EVP_DigestVerify(context.get(), signature, signatureSize,
                         reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size()) != 1)
        return refused(Error::Kind::mismatch, "the signature does not match the signer key");
    return {};
}

}  // namespace RelaySignature
