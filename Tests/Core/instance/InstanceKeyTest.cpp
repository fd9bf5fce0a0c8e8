// ctest-labels: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "instance/InstanceKey.hpp"
#include "Platform/HexText.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace instance_key_test {

namespace {

using TestSupport::TempDir;

const std::string zeroText = "lvk1" + std::string(64, '0');
const std::string countingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

InstanceKey countingKey() {
    InstanceKey key;
    for (size_t i = 0; i < key.secret.size(); ++i) key.secret[i] = static_cast<uint8_t>(i);
    return key;
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string hex(std::span<const uint8_t> bytes) { return HexText::lowerDigits(bytes); }

TEST(InstanceKeyTest, ParsesTextForms) {
    const struct {
        std::string text;
        std::optional<std::string> secretHex;
    } cases[] = {
        {zeroText, std::string(64, '0')},
        {"lvk1" + countingHex, countingHex},
        {" \t\n lvk1" + countingHex + "\r\n\t ", countingHex},
        {"\u00A0lvk1" + countingHex + "\u3000", countingHex},  // Unicode white space trims too
        {"lvk1000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", countingHex},
        {"LVK1" + countingHex, std::nullopt},
        {"lvk1" + countingHex.substr(0, 63), std::nullopt},
        {"lvk1" + countingHex + "0", std::nullopt},
        {"lvk1" + countingHex.substr(0, 62) + "g0", std::nullopt},
        {"lvk1" + countingHex.substr(0, 30) + " " + countingHex.substr(31), std::nullopt},
        {"lvk1" + countingHex.substr(0, 62) + "\xC3\xA9", std::nullopt},  // 64 bytes, not 64 digits
        {"", std::nullopt},
        {"key", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto key = InstanceKey::parse(c.text);
        ASSERT_EQ(key.has_value(), c.secretHex.has_value());
        if (key) {
            EXPECT_EQ(hex(key->secret), *c.secretHex);
        }
    }
}

TEST(InstanceKeyTest, TextFormRoundTrips) {
    EXPECT_EQ(InstanceKey{}.text(), zeroText);
    const InstanceKey key = countingKey();
    EXPECT_EQ(key.text(), "lvk1" + countingHex);
    EXPECT_EQ(InstanceKey::parse(key.text()), key);
}

TEST(InstanceKeyTest, PreSharedKeyIsHkdfSha256WithTheSharedLabel) {
    // Expected values computed independently with `openssl kdf ... HKDF`.
    EXPECT_EQ(hex(preSharedKey(InstanceKey{})), "e98d82adce81b6530ecf0613966173bb8481f85130eef756721173009b433a65");
    EXPECT_EQ(hex(preSharedKey(countingKey())), "327e26b00fb63485be9862a4e7021ba70a73e901b36e5773b87a8344d3df8eff");
    EXPECT_EQ(InstanceKey::pskLabel.size(), 31u);
    EXPECT_EQ(InstanceKey::pskIdentity.size(), 17u);
}

TEST(InstanceKeyTest, FileLocation) {
    TempDir dir;
    TestSupport::ScopedEnv data("XDG_DATA_HOME", dir.path());
    const std::string fallback = dir.path() + "/Lumivane/instance.key";
    const struct {
        std::map<std::string, std::string> environment;
        std::string expected;
    } cases[] = {
        {{}, fallback},
        {{{"LUMIVANE_INSTANCE_KEY_FILE", ""}}, fallback},
        {{{"LUMIVANE_INSTANCE_KEY_FILE", "/srv/keys/k"}}, "/srv/keys/k"},
        {{{"LUMIVANE_INSTANCE_KEY_FILE", "relative/k"}}, "relative/k"},
    };
    for (const auto& c : cases) EXPECT_EQ(InstanceKey::fileURL(c.environment), c.expected);
}

TEST(InstanceKeyTest, CreatesOwnerOnlyFileOnceAndReusesIt) {
    TempDir dir;
    const std::string path = dir.path() + "/deeper/Lumivane/instance.key";
    EXPECT_EQ(InstanceKey::load(path), std::unexpected(InstanceError::noKey(path)));

    const auto created = InstanceKey::loadOrCreate(path);
    ASSERT_TRUE(created.has_value());
    EXPECT_NE(created->secret, InstanceKey{}.secret);
    const std::string contents = TestSupport::readFile(path);
    EXPECT_EQ(contents, created->text() + "\n");
    EXPECT_EQ(contents.size(), 69u);
    EXPECT_EQ(modeOf(path), 0600u);

    EXPECT_EQ(InstanceKey::load(path), *created);
    const auto again = InstanceKey::loadOrCreate(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *created);

    // No temporary file is left beside the key.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/deeper/Lumivane"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"instance.key"});
}

TEST(InstanceKeyTest, DamagedAndExposedFiles) {
    TempDir dir;
    SystemLog::Recorder log;
    const std::string repairText = "the instance key file was readable by others; restricted it to its owner again";

    // A readable key with group/other bits: used, restricted to its owner, logged once.
    const std::string exposed = dir.file("exposed.key");
    TestSupport::writeFile(exposed, countingKey().text() + "\n", 0644);
    EXPECT_EQ(InstanceKey::load(exposed), countingKey());
    EXPECT_EQ(modeOf(exposed), 0600u);
    EXPECT_EQ(InstanceKey::load(exposed), countingKey());
    const auto logged = log.matching(repairText);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].category, "instance");
    EXPECT_EQ(logged[0].level, SystemLog::Level::error);

    // A damaged file is invalidKey, keeps its mode, and is never replaced by a new key.
    const std::string damaged = dir.file("damaged.key");
    TestSupport::writeFile(damaged, "hello\n", 0644);
    EXPECT_EQ(InstanceKey::load(damaged), std::unexpected(InstanceError::invalidKey()));
    EXPECT_EQ(modeOf(damaged), 0644u);
    const auto created = InstanceKey::loadOrCreate(damaged);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(shown(created.error()), "invalidKey");
    EXPECT_EQ(TestSupport::readFile(damaged), "hello\n");

    // The secret never reaches the log.
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.message.find(countingHex), std::string::npos);
}

TEST(InstanceKeyTest, CreationFailures) {
    TempDir dir;
    // The key's folder cannot be made: the system's own error, not an instance error.
    TestSupport::writeFile(dir.file("plain"), "x");
    const auto noFolder = InstanceKey::loadOrCreate(dir.file("plain") + "/Lumivane/instance.key");
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_TRUE(std::holds_alternative<std::filesystem::filesystem_error>(noFolder.error()));

    // The folder exists but takes no files: keyFile naming the final path, not the temporary one.
    const auto noFile = InstanceKey::loadOrCreate("/proc/self/instance.key");
    ASSERT_FALSE(noFile.has_value());
    const auto* error = std::get_if<InstanceError>(&noFile.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, InstanceError::Kind::keyFile);
    EXPECT_TRUE(error->text.starts_with("cannot create /proc/self/instance.key: ")) << error->text;
}

TEST(InstanceKeyTest, RacingCreatorsAgreeOnOneKey) {
    TempDir dir;
    const std::string path = dir.path() + "/Lumivane/instance.key";
    constexpr int count = 8;
    std::vector<std::optional<InstanceKey>> keys(count);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                auto key = InstanceKey::loadOrCreate(path);
                if (key) keys[i] = *key;
            });
    }
    std::set<std::string> texts;
    for (const auto& key : keys) {
        ASSERT_TRUE(key.has_value());
        texts.insert(key->text());
    }
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(InstanceKey::load(path), *keys[0]);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/Lumivane"),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST(InstanceKeyTest, ErrorsCompareByKindAndTextAndShowThemselves) {
    EXPECT_NE(InstanceError::noKey("/a"), InstanceError::noKey("/b"));
    EXPECT_EQ(InstanceError::noKey("/a"), InstanceError::noKey("/a"));
    EXPECT_EQ(InstanceError::wrongKey(), InstanceError::wrongKey());
    EXPECT_NE(InstanceError::timeout(), InstanceError::closed());
    const struct {
        InstanceError error;
        std::string shown;
    } cases[] = {
        {InstanceError::timeout(), "timeout"},
        {InstanceError::unsupportedVersion(), "unsupportedVersion"},
        {InstanceError::noKey("/home/a/instance.key"), R"(noKey("/home/a/instance.key"))"},
        {InstanceError::refused("say \"no\"\\\n\t\x01"), R"(refused("say \"no\"\\\n\t\u{1}"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.shown(), c.shown);
}

}  // namespace

}  // namespace instance_key_test
