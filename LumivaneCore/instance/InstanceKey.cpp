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

#include "diagnostics/AppLog.hpp"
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

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/// Reads, parses and, when needed, restricts the key file.
std::expected<InstanceKey, InstanceError> readFile(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(InstanceError::noKey(path));
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(InstanceError::noKey(path));
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    const auto key = InstanceKey::parse(Text::repairUtf8(bytes));
    if (!key) return std::unexpected(InstanceError::invalidKey());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return *key;
    if ((status.st_mode & 0077) != 0) {
        AppLog::instance().error("the instance key file was readable by others; restricted it to its owner again");
        (void)::fchmod(file.get(), 0600);
    }
    return *key;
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
        try {
            std::filesystem::create_directories(parent);
        } catch (const std::filesystem::filesystem_error& e) {
            return std::unexpected(CreateFailure(e));
        }
    }

    uint32_t nonce = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&nonce), sizeof nonce) != 1) nonce = std::random_device{}();
    const std::string temporary = fmt::format("{}.{}.{}", path, ::getpid(), nonce);
    auto keyFileError = [&](std::string_view step, int code) {
        return std::unexpected(CreateFailure(InstanceError::keyFile(fmt::format("cannot {} {}: {}", step, path, systemError(code)))));
    };

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return keyFileError("create", errno);
    InstanceKey key;
    if (RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size())) != 1) {
        // Never write a predictable key.
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(
            CreateFailure(InstanceError::keyFile(fmt::format("cannot write {}: no secure random bytes available", path))));
    }
    const auto written = writeAll(fd, key.text() + "\n");
    ::close(fd);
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

std::string shown(const InstanceKey::CreateFailure& failure) {
    if (const auto* error = std::get_if<InstanceError>(&failure)) return error->shown();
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
