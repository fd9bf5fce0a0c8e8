// ctest-labels: peers threaded
// OpenSSL's s_server (-WWW, serving files from its folder) as the feed's host, with a
// certificate and a signed feed made here: a user's check finds the update and offers it.
#include <gtest/gtest.h>

#include <chrono>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "FakeUpdatePrompter.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "FeedSigner.hpp"
#include "Support/OpenSSLServer.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "Update/FeedUpdateBackend.hpp"
#include "Update/SoftwareUpdater.hpp"

namespace software_updater_peer_test {

namespace {

using namespace std::chrono_literals;

TEST(SoftwareUpdaterPeerTest, FindsTheUpdateOfASignedFeedServedByOpenSSL) {
    TestSupport::TempDir dir;
    FeedSigner signer;
    const std::string feed =
        R"({"items":[{"version":"2.0","displayVersion":"2.0","page":"https://lumivane.invalid/download"}]})";
    TestSupport::writeFile(dir.file("feed.json"), feed);
    // The signature covers the exact bytes of feed.json, so both files are written from the same
    // string, and before the first check asks for them.
    TestSupport::writeFile(dir.file("feed.json.sig"), signer.sign(feed));

    const TestSupport::OpenSSLServer server(dir, "-WWW");
    ASSERT_EQ(server.problem(), "");
    const uint16_t port = server.port();

    Settings settings("");
    FakeClock clock;
    FakeUpdatePrompter prompter;
    FakeUrlOpener opener;
    SystemLog::Recorder log;
    // The installed version is 1.0, so the feed's 2.0 counts as newer. The server's own
    // certificate is handed over because it was made for this test.
    const FeedUpdateBackend::Configuration configuration{"https://127.0.0.1:" + std::to_string(port) + "/feed.json",
                                                         signer.publicKey(),
                                                         "1.0",
                                                         "1.0",
                                                         "Lumivane",
                                                         server.certificate()};
    // The updater takes a factory, not a finished backend, since the backend needs the start flag
    // and the delegate that only the updater can pass. The references it captures belong to
    // objects declared before the updater, so they outlive it.
    auto make = [&](bool start, UpdateBackendDelegate& delegate) {
        return std::make_unique<FeedUpdateBackend>(configuration, start, delegate, settings, clock, prompter, opener);
    };
    SoftwareUpdater updater(settings, false, make);
    ASSERT_TRUE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    // canCheckForUpdates() is false while a check runs, so its return to true marks the end.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return updater.canCheckForUpdates(); }, 30s));
    // The message is evaluated only when the expectation fails, so front() is not reached on an
    // empty vector.
    EXPECT_TRUE(prompter.failures.empty()) << prompter.failures.front() << "\n" << server.output();
    ASSERT_EQ(prompter.offers.size(), 1u);
    EXPECT_EQ(prompter.offers[0].page, "https://lumivane.invalid/download");
    EXPECT_EQ(log.matching("Update found: 2.0 (build 2.0) channel=stable").size(), 1u);

    // A feed changed on the server without a new signature is refused.
    TestSupport::writeFile(dir.file("feed.json"), feed + " ");
    // The added space leaves the JSON valid, so the stale signature is the only reason to refuse.
    updater.checkForUpdates();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return updater.canCheckForUpdates(); }, 30s));
    ASSERT_EQ(prompter.failures.size(), 1u);
    EXPECT_EQ(prompter.failures[0], "the feed's signature is not valid");
    // Still the one offer of the first check.
    EXPECT_EQ(prompter.offers.size(), 1u);
}

}  // namespace

}  // namespace software_updater_peer_test
