/*
 * Checks the installation identifier, its SHA-256 hash and the defaults file that keeps them
 * stable between runs. SessionManager makes an identifier when the defaults hold none, stores it
 * there and gives out the hash of the stored text. A second defaults object on the same directory
 * stands for a later run.
 */
#include <gtest/gtest.h>

#include "Tallyhawk/SessionManager.hpp"
#include "Support/TestSupport.hpp"

namespace session_manager_test {

namespace {

using TestSupport::TempDir;

TEST(SessionManagerTest, Sha256HexIsTheLowerCaseDigest) {
    EXPECT_EQ(SessionManager::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SessionManager::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SessionManagerTest, TheIdentifierIsMadeOnceKeptAcrossRunsAndOnlyItsHashIsGiven) {
    TempDir tmp;
    std::string hash;
    {
        // The block ends the first run, so what follows can know the identifier only from the
        // disk.
        TallyhawkDefaults defaults(tmp.path());
        SessionManager sessions(defaults);
        hash = sessions.hashedInstallationIdentifier();
        EXPECT_EQ(sessions.hashedInstallationIdentifier(), hash);
        const auto id = defaults.installationId();
        ASSERT_TRUE(id);
        // Upper-case 8-4-4-4-12, version 4, RFC 4122 variant.
        ASSERT_EQ(id->size(), 36u);
        for (size_t i = 0; i < id->size(); ++i) {
            // The groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23. Index 14 then
            // opens the third group, which carries the version, and index 19 the fourth, which
            // carries the variant.
            if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ((*id)[i], '-') << *id;
            else EXPECT_NE(std::string("0123456789ABCDEF").find((*id)[i]), std::string::npos) << *id;
        }
        EXPECT_EQ((*id)[14], '4');
        EXPECT_NE(std::string("89AB").find((*id)[19]), std::string::npos) << *id;
        EXPECT_EQ(hash, SessionManager::sha256Hex(*id));
    }
    TallyhawkDefaults reread(tmp.path());
    EXPECT_EQ(SessionManager(reread).hashedInstallationIdentifier(), hash);
}

TEST(SessionManagerTest, AStoredIdentifierIsUsedAsStored) {
    TempDir tmp;
    TallyhawkDefaults defaults(tmp.path());
    // Lower case on purpose: the hash covers the text as stored, so changing its case would give
    // this installation a different hash.
    defaults.setInstallationId("abcdef01-2345-4678-9abc-def012345678");
    SessionManager sessions(defaults);
    EXPECT_EQ(sessions.installationIdentifier(), "abcdef01-2345-4678-9abc-def012345678");
    EXPECT_NE(sessions.hashedInstallationIdentifier(),
              SessionManager::sha256Hex("ABCDEF01-2345-4678-9ABC-DEF012345678"));
}

TEST(SessionManagerTest, DefaultsAreTypedAndKeepOtherKeys) {
    TempDir tmp;
    // Both known keys hold the wrong type and must read as absent. The foreign key "other" has to
    // survive the write below.
    TestSupport::writeFile(tmp.file("defaults.json"),
                           R"({"io.tallyhawk.trackingEnabled":"false","com.tallyhawk.installationId":7,"other":[1]})");
    TallyhawkDefaults defaults(tmp.path());
    EXPECT_FALSE(defaults.trackingEnabled());  // text, not a truth value: never stored
    EXPECT_FALSE(defaults.installationId());
    defaults.setTrackingEnabled(false);
    TallyhawkDefaults reread(tmp.path());
    EXPECT_EQ(reread.trackingEnabled(), false);
    auto json = Json::parse(TestSupport::readFile(tmp.file("defaults.json")));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->at("other"), Json::Value::array({1}));

    // A file that is not JSON reads like one in which nothing was stored.
    TestSupport::writeFile(tmp.file("defaults.json"), "not json");
    EXPECT_FALSE(TallyhawkDefaults(tmp.path()).trackingEnabled());
}

}  // namespace

}  // namespace session_manager_test
