// ctest-labels: peers
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Support/KeyringSession.hpp"
#include "Support/SecretStore.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace secret_store_test {

namespace {

using TestSupport::KeyringSession;

// One keyring session serves the whole process, so items saved by one test are still there for the
// next.
const KeyringSession& keyring() { return KeyringSession::process(); }

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on. The loop makes it a single statement.
#define NEED_KEYRING()                                                        \
    do {                                                                      \
        if (keyring().address().empty()) GTEST_SKIP() << keyring().problem(); \
    } while (0)

const std::string service = "io.sarnwick.Lumivane.test";

// The tests pass different account names, so that what one leaves behind does not disturb another.
SecretStore::Attributes account(const std::string& name) { return {{"service", service}, {"account", name}}; }

TEST(SecretStoreTest, SavingAgainReplacesTheSecretAndKeepsOneItemWithItsFirstLabel) {
    NEED_KEYRING();
    auto& store = SecretStore::system();
    const auto attributes = account("replace:1");
    ASSERT_TRUE(store.save(attributes, "first secret", "First label"));
    ASSERT_TRUE(store.save(attributes, "second secret", "Second label"));
    EXPECT_EQ(store.read(attributes), "second secret");
    const auto items = store.list(service);
    // The list covers the whole service, which may include items of other tests, so only those
    // with exactly these attributes are counted.
    const auto mine = std::count_if(items.begin(), items.end(),
                                    [&](const auto& i) { return i.attributes == attributes; });
    EXPECT_EQ(mine, 1);
    // The secret is the second one but the label is still the first: saving again does not rename
    // the item.
    EXPECT_THAT(items, ::testing::Contains(SecretStore::Item{attributes, "First label"}));
}

TEST(SecretStoreTest, ItemsAreFoundOnlyByExactlyTheirAttributes) {
    NEED_KEYRING();
    auto& store = SecretStore::system();
    // Holds everything the plain account has plus one more pair. A lookup that accepted items
    // merely containing the asked attributes could return either secret.
    auto extended = account("exact:1");
    extended["kind"] = "key";
    ASSERT_TRUE(store.save(account("exact:1"), "plain", "plain"));
    ASSERT_TRUE(store.save(extended, "extended", "extended"));
    EXPECT_EQ(store.read(account("exact:1")), "plain");
    EXPECT_EQ(store.read(extended), "extended");
    EXPECT_EQ(store.read(account("EXACT:1")), std::nullopt);
    EXPECT_EQ(store.read(account("exact:2")), std::nullopt);
    EXPECT_EQ(store.read({{"service", "io.sarnwick.other"}, {"account", "exact:1"}}), std::nullopt);

    // Deleting one leaves the item whose attributes merely include the same pair.
    EXPECT_TRUE(store.remove(account("exact:1")));
    EXPECT_EQ(store.read(account("exact:1")), std::nullopt);
    EXPECT_EQ(store.read(extended), "extended");
    EXPECT_TRUE(store.remove(account("exact:1")));  // nothing left to delete is no failure
}

TEST(SecretStoreTest, ASecretThatIsNotUtf8ReadsAsNone) {
    NEED_KEYRING();
    auto& store = SecretStore::system();
    // Saving takes any bytes and succeeds; it is the read that turns them down.
    ASSERT_TRUE(store.save(account("binary:1"), std::string("\xff\xfe\x80", 3), "binary"));
    EXPECT_EQ(store.read(account("binary:1")), std::nullopt);
}

// Needs no keyring, so it runs where the other tests are skipped. The environment is changed in
// the child alone, before the store is first asked for there.
TEST(SecretStoreTest, WithoutASessionBusNothingIsSavedAnywhere) {
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir.file("home"));
    // This style runs the test binary afresh for the child instead of merely forking, so no open
    // connection is inherited. The child reports through its exit code: 0 means that the save
    // failed with the expected reason, the read found nothing and the failure was logged.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child process of its own: this process may already hold a bus connection.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
            ::setenv("HOME", dir.file("home").c_str(), 1);
            ::setenv("XDG_DATA_HOME", dir.file("home/.local/share").c_str(), 1);
            ::unsetenv("DISPLAY");
            SystemLog::Recorder log;
            auto& store = SecretStore::system();
            const auto saved = store.save(account("nobus:1"), "secret", "label");
            const auto read = store.read(account("nobus:1"));
            const bool logged = !log.matching("secrets: save failed").empty();
            // The reason names what is missing, for the sheet that promised to keep the key.
            const bool explained = !saved && saved.error().text.starts_with("no Secret Service answers");
            std::_Exit(explained && !read && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("home")));
}

}  // namespace

}  // namespace secret_store_test
#undef NEED_KEYRING
