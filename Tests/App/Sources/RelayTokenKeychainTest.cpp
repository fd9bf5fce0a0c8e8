// ctest-labels: peers
#include <gtest/gtest.h>

#include "Support/KeyringSession.hpp"
#include "Sources/RelayTokenKeychain.hpp"
#include "Support/SecretStore.hpp"

namespace relay_token_keychain_test {

namespace {

// Gives each test the system secret store on top of what KeyringTest sets up; the base is
// constructed before the reference is bound.
class RelayTokenKeychainTest : public TestSupport::KeyringTest {
protected:
    SecretStore& secrets = SecretStore::system();
};

TEST_F(RelayTokenKeychainTest, ATokenIsKeptPerExactHostAndPortAndReplacedInPlace) {
    RelayTokenKeychain::saveToken(secrets, std::string("first"), "relay.local", 21570);
    // Same host and port as the line above, so this must overwrite the first item and not add a
    // second.
    RelayTokenKeychain::saveToken(secrets, std::string("second"), "relay.local", 21570);
    EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "relay.local", 21570), "second");
    const auto items = secrets.list(RelayTokenKeychain::service);
    // Counts only this test's account, host and port joined by a colon, so other items under the
    // service do not matter. at() throws if a listed item has no account.
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const auto& i) { return i.attributes.at("account") == "relay.local:21570"; }),
              1);

    // The host is compared as spelled, so a capital letter is enough to miss, as is a port one
    // higher.
    EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "Relay.local", 21570), std::nullopt);
    EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "192.168.1.20", 21570), std::nullopt);
    EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "relay.local", 21571), std::nullopt);
}

TEST_F(RelayTokenKeychainTest, AnEmptyOrAbsentTokenDeletesTheStoredOne) {
    // Both the empty string and nullopt mean no token. Each turn stores "kept" again so that there
    // is something to delete.
    for (const std::optional<std::string>& none : {std::optional<std::string>(""), std::optional<std::string>()}) {
        RelayTokenKeychain::saveToken(secrets, std::string("kept"), "delete.local", 1);
        ASSERT_EQ(RelayTokenKeychain::readToken(secrets, "delete.local", 1), "kept");
        RelayTokenKeychain::saveToken(secrets, none, "delete.local", 1);
        EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "delete.local", 1), std::nullopt);
    }
}

TEST_F(RelayTokenKeychainTest, StoredDataThatIsNotUtf8ReadsAsNoToken) {
    // Written straight to the store to get past saveToken's string handling. The byte c3 opens a
    // two-byte UTF-8 sequence, but 28 is no continuation byte. The account must keep the host:port
    // form, because an item that is not found also reads as nullopt.
    secrets.save({{"service", RelayTokenKeychain::service}, {"account", "binary.local:2"}}, "\xc3\x28", "binary");
    EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "binary.local", 2), std::nullopt);
}

}  // namespace

}  // namespace relay_token_keychain_test
