// ctest-labels: peers
#include <gtest/gtest.h>

#include <algorithm>

#include "Instances/InstanceKeychain.hpp"
#include "Support/KeyringSession.hpp"
#include "Support/SecretStore.hpp"

namespace instance_keychain_test {

namespace {

InstanceKey keyOf(uint8_t fill) {
    InstanceKey key;
    key.secret.fill(fill);
    return key;
}

class InstanceKeychainTest : public TestSupport::KeyringTest {
protected:
    /// A service of this case's own, so cases do not see each other's items.
    InstanceKeychain chain() const {
        return InstanceKeychain(std::string("test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                ".instance-key");
    }
    std::vector<SecretStore::Item> items(const InstanceKeychain& keychain) const {
        return secrets.list(keychain.service());
    }
    SecretStore& secrets = SecretStore::system();
};

TEST_F(InstanceKeychainTest, SavingAgainKeepsOneItemWithItsLabel) {
    auto keychain = chain();
    const auto key = keyOf(0x11);
    ASSERT_TRUE(keychain.save(key, "studio"));
    const auto first = items(keychain);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].label, "Lumivane instance key: studio");
    EXPECT_EQ(first[0].attributes.at("account"), "studio");
    EXPECT_EQ(first[0].attributes.at("fingerprint"), InstanceKeychain::fingerprint(key));
    // SHA-256 of 32 bytes 0x11 starts 02d449a31fbb267c.
    EXPECT_EQ(first[0].attributes.at("fingerprint"), "02d449a31fbb267c");

    // Saving the key again updates the one item in place.
    ASSERT_TRUE(keychain.save(key, "studio"));
    const auto again = items(keychain);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].label, "Lumivane instance key: studio");
    EXPECT_EQ(keychain.all(), (std::vector<InstanceKeychain::Stored>{{"studio", key}}));
}

TEST_F(InstanceKeychainTest, KeysAreStoredInTheirLowerCaseTextForm) {
    auto keychain = chain();
    const auto key = InstanceKey::parse("lvk1" + std::string(64, 'A'));
    ASSERT_TRUE(key);
    ASSERT_TRUE(keychain.save(*key, "m"));
    EXPECT_EQ(secrets.read(keychain.attributes("m", *key)), "lvk1" + std::string(64, 'a'));
}

TEST_F(InstanceKeychainTest, AllListsByMachineInPlainTextOrderAndSkipsWhatIsNoKey) {
    auto keychain = chain();
    ASSERT_TRUE(keychain.save(keyOf(1), "b"));
    ASSERT_TRUE(keychain.save(keyOf(2), "A"));
    ASSERT_TRUE(keychain.save(keyOf(3), "a"));
    // An item edited by hand, one whose key does not match its fingerprint, one without a
    // fingerprint: all left out, all left in place.
    ASSERT_TRUE(secrets.save({{"service", keychain.service()}, {"account", "c"}, {"fingerprint", "0011223344556677"}},
                             "not a key", "edited"));
    ASSERT_TRUE(secrets.save(keychain.attributes("d", keyOf(4)), keyOf(5).text(), "swapped"));
    ASSERT_TRUE(secrets.save({{"service", keychain.service()}, {"account", "e"}}, keyOf(6).text(), "bare"));
    // Another service with the same account is never seen.
    InstanceKeychain other(keychain.service() + ".other");
    ASSERT_TRUE(other.save(keyOf(7), "a"));

    EXPECT_EQ(keychain.all(),
              (std::vector<InstanceKeychain::Stored>{{"A", keyOf(2)}, {"a", keyOf(3)}, {"b", keyOf(1)}}));
    EXPECT_EQ(items(keychain).size(), 6u);
    EXPECT_EQ(other.all(), (std::vector<InstanceKeychain::Stored>{{"a", keyOf(7)}}));
}

TEST_F(InstanceKeychainTest, TwoComputersOfOneNameKeepBothKeys) {
    auto keychain = chain();
    ASSERT_TRUE(keychain.save(keyOf(8), "MacBook"));
    ASSERT_TRUE(keychain.save(keyOf(9), "MacBook"));  // another computer claims the name
    const auto all = keychain.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(std::ranges::count(all, InstanceKeychain::Stored{"MacBook", keyOf(8)}));
    EXPECT_TRUE(std::ranges::count(all, InstanceKeychain::Stored{"MacBook", keyOf(9)}));
}

}  // namespace

}  // namespace instance_keychain_test
