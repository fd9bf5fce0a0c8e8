#pragma once
// SHA-256 as 64 lower-case hexadecimal digits: the one digest the product writes and compares
// (update programs, instance key fingerprints, the hashed installation identifier). A digest
// that could not be computed is an error of its own, never an empty or zero text that a later
// comparison would take for a mismatch.
#include <expected>
#include <string>
#include <string_view>

namespace Digest {

/// OpenSSL could not compute the digest (out of memory, or SHA-256 not offered by the loaded
/// provider); `text` is OpenSSL's own.
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

/// The SHA-256 of `bytes`, each of the 32 bytes as two lower-case hexadecimal digits.
std::expected<std::string, Error> sha256Hex(std::string_view bytes);

/// sha256Hex for callers whose only way to report a failure is an exception: a
/// std::runtime_error that says why.
std::string sha256HexOrThrow(std::string_view bytes);

}  // namespace Digest
