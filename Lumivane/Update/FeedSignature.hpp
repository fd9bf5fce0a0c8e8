#pragma once
// The detached signature of an update feed: Ed25519 over the feed's exact bytes, published as
// Base64 text in "<feed>.sig". The signer key is the build's: Base64 of the 32-byte raw public key.
#include <optional>
#include <string>
#include <string_view>

namespace FeedSignature {

/// The raw 32-byte key in `base64` (surrounding blanks allowed); no value when it is not one.
std::optional<std::string> decodeSignerKey(std::string_view base64);

/// True only when `signatureBase64` (surrounding blanks and line ends allowed) is a valid
/// Ed25519 signature of `bytes` under `signerKey` (Base64, as the build carries it).
bool verify(std::string_view bytes, std::string_view signatureBase64, std::string_view signerKey);

}  // namespace FeedSignature
