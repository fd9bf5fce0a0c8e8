#pragma once
// Relay programs carry their own Ed25519 signature: a 72-byte trailer appended to the program
// file (`scripts/sign-relay` writes it), the 64 signature bytes over everything before the
// trailer followed by the 8 bytes "LVRELAY1". The kernel ignores bytes after an ELF image's
// segments, so a signed program still runs. A relay accepts an uploaded program only when the
// signature verifies with the signer's public key in ~/.config/Lumivane/relay-signer.pem.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace RelaySignature {

inline constexpr std::string_view magic = "LVRELAY1";
inline constexpr size_t signatureSize = 64;
inline constexpr size_t trailerSize = signatureSize + magic.size();

/// The signer's public key file: "Lumivane/relay-signer.pem" in the user's config folder.
std::string signerKeyPath();

/// Why a program is not taken: `text` says so in words for the log; nothing of the key or the
/// program is in it.
struct Error {
    enum class Kind {
        noSignature,  ///< the program carries no trailer
        noKey,        ///< the signer key file cannot be opened
        unsafeKey,    ///< the key file is no regular file of this user, is writable by others or too large
        badKey,       ///< the key file holds no Ed25519 public key in PEM form
        cannotCheck,  ///< OpenSSL could not start the check
        mismatch,     ///< the signature does not verify with the key
    };
    Kind kind;
    std::string text;
    bool operator==(const Error&) const = default;
};

/// Checks `program`'s trailer against the public key in `keyPath`. The key file must be a
/// regular file of this user that neither group nor others can write.
std::expected<void, Error> verify(std::string_view program, const std::string& keyPath);

}  // namespace RelaySignature
