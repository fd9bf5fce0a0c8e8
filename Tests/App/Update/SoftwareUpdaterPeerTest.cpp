// ctest-labels: peers threaded
// OpenSSL's s_server (-WWW, serving files from its folder) as the feed's host, with a
// certificate and a signed feed made here: a user's check finds the update and offers it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "FakeUpdatePrompter.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "FeedSigner.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "Update/FeedUpdateBackend.hpp"
#include "Update/SoftwareUpdater.hpp"

namespace software_updater_peer_test {

namespace {

using namespace std::chrono_literals;

const char* const openssl = "/usr/bin/openssl";

TEST(SoftwareUpdaterPeerTest, FindsTheUpdateOfASignedFeedServedByOpenSSL) {
    TestSupport::TempDir dir;
    const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
    ASSERT_EQ(TestSupport::runToEnd({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                     "-addext", "subjectAltName=IP:127.0.0.1"},
                                    {}, dir.file("req.out")),
              0)
        << TestSupport::readFile(dir.file("req.out"));
    FeedSigner signer;
    const std::string feed =
        R"({"items":[{"version":"2.0","displayVersion":"2.0","page":"https://lumivane.invalid/download"}]})";
    TestSupport::writeFile(dir.file("feed.json"), feed);
    TestSupport::writeFile(dir.file("feed.json.sig"), signer.sign(feed));

    // -WWW serves files relative to its working folder.
    const uint16_t port = TestSupport::freeLoopbackPort();
    TestSupport::PeerProcess server({"/bin/sh", "-c",
                                     "cd \"$0\" && exec " + std::string(openssl) + " s_server -accept 127.0.0.1:" +
                                         std::to_string(port) + " -cert cert.pem -key key.pem -WWW",
                                     dir.path()},
                                    {}, dir.file("server.out"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!TestSupport::acceptsOnLoopback(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(TestSupport::acceptsOnLoopback(port)) << TestSupport::readFile(dir.file("server.out"));

    Settings settings("");
    FakeClock clock;
    FakeUpdatePrompter prompter;
    FakeUrlOpener opener;
    SystemLog::Recorder log;
    const FeedUpdateBackend::Configuration configuration{
        "https://127.0.0.1:" + std::to_string(port) + "/feed.json", signer.publicKey(), "1.0", "1.0", "Lumivane", cert};
    auto make = [&](bool start, UpdateBackendDelegate& delegate) {
        return std::make_unique<FeedUpdateBackend>(configuration, start, delegate, settings, clock, prompter, opener);
    };
    SoftwareUpdater updater(settings, false, make);
    ASSERT_TRUE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return updater.canCheckForUpdates(); }, 30s));
    EXPECT_TRUE(prompter.failures.empty()) << prompter.failures.front() << "\n"
                                           << TestSupport::readFile(dir.file("server.out"));
    ASSERT_EQ(prompter.offers.size(), 1u);
    EXPECT_EQ(prompter.offers[0].page, "https://lumivane.invalid/download");
    EXPECT_EQ(log.matching("Update found: 2.0 (build 2.0) channel=stable").size(), 1u);

    // A feed changed on the server without a new signature is refused.
    TestSupport::writeFile(dir.file("feed.json"), feed + " ");
    updater.checkForUpdates();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return updater.canCheckForUpdates(); }, 30s));
    ASSERT_EQ(prompter.failures.size(), 1u);
    EXPECT_EQ(prompter.failures[0], "the feed's signature is not valid");
    EXPECT_EQ(prompter.offers.size(), 1u);
}

}  // namespace

}  // namespace software_updater_peer_test
