#include "instance/InstanceKey.hpp"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "Platform/Directories.hpp"
#include "Platform/HexText.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string systemError(int code) { return std::strerror(code); }

/// A key file holds 69 bytes: anything much larger is no key file, and is not read.
constexpr size_t maxKeyFileBytes = 4096;

/// What stands at a path instead of a file, in words.
std::string kindOfFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

constexpr std::string_view removeIt = " Remove it, so that a new key is made.";

/// Why the opened key file is not to be trusted as this user's key, and what to do, as ssh
/// refuses an unprotected key; none when it is.
std::optional<InstanceError> untrusted(const std::string& path, const struct stat& file) {
    // A device is nothing to remove: the variable named it.
    if (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode))
        return InstanceError::keyFile(fmt::format("{} is {}, not a file: a key is read only from a regular file. Name "
                                                  "the key file in {}, or leave that empty.",
                                                  path, kindOfFile(file.st_mode), InstanceKey::fileVariable));
    if (!S_ISREG(file.st_mode))
        return InstanceError::keyFile(fmt::format(
            "{} is {}, not a file: a key is read only from a regular file. Remove it, so that a new key is made, or "
            "name the key file in {}.",
            path, kindOfFile(file.st_mode), InstanceKey::fileVariable));
    if (file.st_uid != ::geteuid())
        return InstanceError::keyFile(fmt::format("{} belongs to another user (uid {}), so it cannot hold this user's "
                                                  "key.{}",
                                                  path, file.st_uid, removeIt));
    if ((file.st_mode & 0077) != 0)
        return InstanceError::keyFile(fmt::format("{} is open to other users (mode {:04o}), as a key file must not be. "
                                                  "Run `chmod 600 {}` if nobody else can have read it; else remove "
                                                  "it, so that a new key is made.",
                                                  path, file.st_mode & 07777, path));
    if (file.st_size > static_cast<off_t>(maxKeyFileBytes))
        return InstanceError::keyFile(
            fmt::format("{} holds {} bytes, far more than a key file.{}", path, file.st_size, removeIt));
    return std::nullopt;
}

/// Reads and parses the key file. Only a regular file of this user's, closed to everyone else
/// and of a key's size, is read; the checks are made on the file opened, so a link to it is
/// followed but can lead nowhere else. Opened without blocking: a FIFO or a device in its place
/// neither hangs nor floods the reader.
std::expected<InstanceKey, InstanceError> readFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        // A socket does not open at all: still told as what it is.
        struct stat standing {};
        if (errno != ENOENT && ::stat(path.c_str(), &standing) == 0 && !S_ISREG(standing.st_mode))
            return std::unexpected(*untrusted(path, standing));
        return std::unexpected(InstanceError::noKey(path));
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return std::unexpected(InstanceError::noKey(path));
    if (auto why = untrusted(path, opened)) return std::unexpected(std::move(*why));
    const auto bytes = readUpTo(file.get(), maxKeyFileBytes);
    if (!bytes) return std::unexpected(InstanceError::noKey(path));
    if (bytes->size() > maxKeyFileBytes)
        return std::unexpected(InstanceError::keyFile(path + " grew past the size of a key file while it was read." +
                                                      std::string(removeIt)));
    const auto key = InstanceKey::parse(Text::repairUtf8(*bytes));
    if (!key) return std::unexpected(InstanceError::invalidKey());
    return *key;
}

/// Makes the missing folders of `folder`, each open to this user only (the key's folder holds
/// nothing for others); folders that exist are left as they are.
std::optional<std::filesystem::filesystem_error> makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
        const int code = errno;
        struct stat standing {};
        if (::stat(made.c_str(), &standing) == 0 && S_ISDIR(standing.st_mode)) continue;
        return std::filesystem::filesystem_error("cannot create the directory", made,
                                                 std::error_code(code, std::generic_category()));
    }
    // A file in the way of a folder shows when the next part is made, or here for the last one.
    struct stat last {};
    if (::stat(folder.c_str(), &last) != 0 || !S_ISDIR(last.st_mode))
        return std::filesystem::filesystem_error("cannot create the directory", folder,
                                                 std::error_code(ENOTDIR, std::generic_category()));
    return std::nullopt;
}

}  // namespace

std::optional<InstanceKey> InstanceKey::parse(std::string_view text) {
    const std::string repaired = Text::repairUtf8(text);
    const std::string_view trimmed = Text::trimWhitespace(repaired);
    if (!trimmed.starts_with(textPrefix)) return std::nullopt;
    const std::string_view digits = trimmed.substr(textPrefix.size());
    InstanceKey key;
    if (digits.size() != key.secret.size() * 2) return std::nullopt;
    for (size_t i = 0; i < key.secret.size(); ++i) {
        const int high = hexValue(digits[2 * i]);
        const int low = hexValue(digits[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key.secret[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return key;
}

std::string InstanceKey::text() const { return std::string(textPrefix) + HexText::lowerDigits(secret); }

std::string InstanceKey::fileURL(const std::map<std::string, std::string>& environment) {
    const auto it = environment.find(std::string(fileVariable));
    if (it != environment.end() && !it->second.empty()) return it->second;
    return Directories::dataHome() + "/Lumivane/instance.key";
}

std::expected<InstanceKey, InstanceError> InstanceKey::load(const std::string& path) { return readFile(path); }

std::expected<InstanceKey, InstanceKey::CreateFailure> InstanceKey::loadOrCreate(const std::string& path) {
    auto fromFile = [](const std::string& p) -> std::expected<InstanceKey, CreateFailure> {
        auto key = readFile(p);
        if (!key) return std::unexpected(CreateFailure(key.error()));
        return *key;
    };
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) return fromFile(path);

    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        if (auto failed = makeFolders(parent)) return std::unexpected(CreateFailure(std::move(*failed)));
    }

    uint32_t nonce = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&nonce), sizeof nonce) != 1) nonce = std::random_device{}();
    const std::string temporary = fmt::format("{}.{}.{}", path, ::getpid(), nonce);
    auto keyFileError = [&](std::string_view step, int code) {
        return std::unexpected(
            CreateFailure(InstanceError::keyFile(fmt::format("cannot {} {}: {}", step, path, systemError(code)))));
    };

    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return keyFileError("create", errno);
    InstanceKey key;
    if (RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size())) != 1) {
        // Never write a predictable key.
        fd.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(CreateFailure(
            InstanceError::keyFile(fmt::format("cannot write {}: no secure random bytes available", path))));
    }
    const auto written = writeAll(fd.get(), key.text() + "\n");
    fd.reset();
    if (!written) {
        ::unlink(temporary.c_str());
        return keyFileError("write", written.error());
    }

    if (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        const int linkErrno = errno;
        ::unlink(temporary.c_str());
        return keyFileError("create", linkErrno);
    }
    auto result = fromFile(path);
    ::unlink(temporary.c_str());
    return result;
}

std::string message(const InstanceKey::CreateFailure& failure) {
    if (const auto* error = std::get_if<InstanceError>(&failure)) return error->message();
    return std::get<std::filesystem::filesystem_error>(failure).what();
}

std::array<uint8_t, 32> preSharedKey(const InstanceKey& key) {
    std::array<uint8_t, 32> out{};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (context) {
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.secret.data()),
                                              key.secret.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(InstanceKey::pskLabel.data()),
                                              InstanceKey::pskLabel.size()),
            OSSL_PARAM_construct_end(),
        };
        const int ok = EVP_KDF_derive(context, out.data(), out.size(), params);
        EVP_KDF_CTX_free(context);
        if (ok == 1) return out;
    }
    // Only a broken OpenSSL gets here. A random key then matches no peer, where a fixed one
    // would let every broken peer in.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
    return out;
}
