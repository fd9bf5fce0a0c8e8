// ctest-labels: threaded
// The updater over our feed mechanism against a loopback HTTPS server whose certificate the test
// makes: skipping, channels, up to date, refused feeds, the automatic schedule and the dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "FakeUpdatePrompter.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "FeedSigner.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Update/FeedUpdateBackend.hpp"
#include "Update/SoftwareUpdater.hpp"

namespace software_updater_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::HttpsServer;

// Against an installed 1.0, the 0.9 item is older, 1.1 is the newest item without a channel, and
// 1.2 wins only where beta is allowed.
const std::string stableFeed = R"({"items":[
  {"version":"0.9","displayVersion":"0.9","page":"https://lumivane.invalid/0.9"},
  {"version":"1.1","displayVersion":"1.1","page":"https://lumivane.invalid/1.1"},
  {"version":"1.2","displayVersion":"1.2 Beta","channel":"beta","page":"https://lumivane.invalid/1.2b"}]})";

// Joins a real backend and updater to a loopback server, with fakes for the clock, the dialogs and
// the URL opener. A test sets what the server says through serve() and reply(), starts a check
// through check() or by advancing the clock and calling backend->runSchedule(), then reads the
// prompter, the log and the server's requests. The mutex guards replies, which the test writes and
// the server's handler reads.
class SoftwareUpdaterTest : public testing::Test {
protected:
    // Every test starts from a correctly signed stableFeed; one that needs other content calls
    // serve() again.
    SoftwareUpdaterTest() : settings(""), server([this](const HttpsServer::Request& r) { return answer(r); }) {
        serve(stableFeed);
    }

    /// Serves `feed` signed by `signer` at /feed.json.
    void serve(const std::string& feed) { serve(feed, signer.sign(feed)); }
    // Takes the signature as given, so a test can serve a wrong one. Clearing the table drops the
    // replies of an earlier case, and the lock spans the whole change, so a request never meets a
    // half-filled table.
    void serve(const std::string& feed, const std::string& signature) {
        std::lock_guard lock(mutex);
        replies.clear();
        replies["/feed.json"] = {200, {}, feed};
        replies["/feed.json.sig"] = {200, {}, signature};
    }
    // Adds or replaces one path and leaves the others, so it has to come after serve(), which
    // would wipe it.
    void reply(const std::string& target, HttpsServer::Reply value) {
        std::lock_guard lock(mutex);
        replies[target] = std::move(value);
    }

    FeedUpdateBackend::Configuration configuration() const {
        return {server.url() + "/feed.json", signer.publicKey(), "1.0", "1.0", "Lumivane", server.certificateFile()};
    }

    // Passing `skip` as true makes an updater that must not check at all; `config` lets a test
    // spoil single fields.
    std::unique_ptr<SoftwareUpdater> makeUpdater(bool skip, FeedUpdateBackend::Configuration config) {
        auto make = [this, config](bool start, UpdateBackendDelegate& delegate) {
            auto made = std::make_unique<FeedUpdateBackend>(config, start, delegate, settings, clock, prompter, opener);
            // The updater owns the backend; this plain pointer only lets tests drive the schedule.
            // It is valid while that updater lives, and the next updater made redirects it.
            backend = made.get();
            return made;
        };
        return std::make_unique<SoftwareUpdater>(settings, skip, make);
    }
    std::unique_ptr<SoftwareUpdater> makeUpdater(bool skip = false) { return makeUpdater(skip, configuration()); }

    /// A user's check, waited for.
    void check(SoftwareUpdater& updater) {
        // canCheckForUpdates() serves as the signal for both ends of the check: false right after
        // the call, true again when it is over. A failed ASSERT here leaves this helper only, not
        // the calling test.
        ASSERT_TRUE(updater.canCheckForUpdates());
        const size_t before = server.requests().size();
        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates()) << "no second check while one runs";
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return updater.canCheckForUpdates(); }, 20s));
        // Fresh requests show that the check reached the server and did not end early.
        EXPECT_GT(server.requests().size(), before);
    }

    // Returns the update messages of the "lifecycle" category in log order. "No update found"
    // needs its own prefix, since it does not start with "Update".
    std::vector<std::string> lifecycleLines() const {
        std::vector<std::string> out;
        for (const auto& entry : log.entries())
            if (entry.category == "lifecycle" &&
                (entry.message.starts_with("Update") || entry.message.starts_with("No update")))
                out.push_back(entry.message);
        return out;
    }

    FeedSigner signer;
    Settings settings;
    FakeClock clock;
    FakeUpdatePrompter prompter;
    FakeUrlOpener opener;
    SystemLog::Recorder log;
    FeedUpdateBackend* backend = nullptr;
    std::mutex mutex;
    std::map<std::string, HttpsServer::Reply> replies;
    // Declared after `mutex` and `replies`, so it is built after them and destroyed before them;
    // its handler uses both.
    HttpsServer server;

private:
    HttpsServer::Reply answer(const HttpsServer::Request& request) {
        // The reply is copied out while the lock is held, so a later serve() cannot change one
        // that is being sent.
        std::lock_guard lock(mutex);
        auto it = replies.find(request.target);
        if (it == replies.end()) return {404, {}, "not here"};
        return it->second;
    }
};

TEST_F(SoftwareUpdaterTest, TheSkipArgumentOrATestRunNeverChecks) {
    QProcessEnvironment plain;
    QProcessEnvironment testRun;
    testRun.insert("XCTestConfigurationFilePath", "/dev/null");
    EXPECT_TRUE(SoftwareUpdater::skipRequested({"lumivane-app", "--skip-update-check"}, plain));
    EXPECT_TRUE(SoftwareUpdater::skipRequested({"lumivane-app"}, testRun));
    EXPECT_FALSE(SoftwareUpdater::skipRequested({"lumivane-app"}, plain));
    // The argument has to match as a whole; text that merely contains it does not skip the check.
    for (const char* longer : {"--skip-update-checkx", "x--skip-update-check", "--skip-update-check=1"})
        EXPECT_FALSE(SoftwareUpdater::skipRequested({"lumivane-app", longer}, plain)) << longer;

    // Skipping leaves the updater available but unable to check. Both ways into a check are then
    // tried: the user's call and the schedule.
    auto updater = makeUpdater(true);
    EXPECT_TRUE(updater->available());
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater->checkForUpdates();
    // Three days is far past the first check's minute and the daily interval, so only the skip can
    // hold the schedule back.
    clock.advance(72h);
    backend->runSchedule();
    // The switches still show and store their values.
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    updater->setIncludeBetaUpdates(true);
    // The fallback is the opposite of the expected value, so this passes only if the switch was
    // really stored.
    EXPECT_TRUE(settings.boolValue("updateBetaChannelOn", false));
    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(settings.boolValue("lumivane.update.automaticChecks", true));
    // The event loop has to run for a while before a count of zero means anything. Connections are
    // counted, not requests, so even one that asked for nothing would show.
    AppTestSupport::runFor(300ms);
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_EQ(prompter.dialogs(), 0u);
}

TEST_F(SoftwareUpdaterTest, ABuildWithoutFeedOrSignerKeyCannotCheck) {
    const std::pair<const char*, std::function<void(FeedUpdateBackend::Configuration&)>> cases[] = {
        {"no feed", [](auto& config) { config.feedUrl.clear(); }},
        {"no signer key", [](auto& config) { config.signerKey.clear(); }},
        {"a signer key that is no key", [](auto& config) { config.signerKey = "bm90IGEga2V5"; }},
    };
    // Each case starts from a working configuration and spoils one field, so the refusal can be
    // tied to that field.
    for (const auto& [name, change] : cases) {
        auto config = configuration();
        change(config);
        auto updater = makeUpdater(false, config);
        EXPECT_FALSE(updater->available()) << name;
        EXPECT_FALSE(updater->canCheckForUpdates()) << name;
        updater->checkForUpdates();
        clock.advance(72h);
        backend->runSchedule();
    }
    AppTestSupport::runFor(300ms);
    EXPECT_EQ(server.accepted(), 0);
}

TEST_F(SoftwareUpdaterTest, OffersTheNewestUpdateOnTheAllowedChannels) {
    auto updater = makeUpdater();
    check(*updater);
    ASSERT_EQ(prompter.offers.size(), 1u);
    EXPECT_EQ(prompter.offers[0].version, "1.1");
    const auto& requests = server.requests();
    // A full check makes two requests, the feed first and then its signature. Later tests count
    // checks by this: 2 requests after one, 4 after two.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/feed.json");
    EXPECT_EQ(requests[1].target, "/feed.json.sig");

    updater->setIncludeBetaUpdates(true);
    EXPECT_EQ(updater->allowedChannels(), std::set<std::string>{"beta"});
    // The same updater is used throughout, so a changed channel switch must take effect at the
    // next check without a restart.
    check(*updater);
    ASSERT_EQ(prompter.offers.size(), 2u);
    EXPECT_EQ(prompter.offers[1].version, "1.2");

    // Turned off again, the next check offers the stable item.
    updater->setIncludeBetaUpdates(false);
    EXPECT_TRUE(updater->allowedChannels().empty());
    check(*updater);
    ASSERT_EQ(prompter.offers.size(), 3u);
    EXPECT_EQ(prompter.offers[2].version, "1.1");
    EXPECT_EQ(lifecycleLines(), (std::vector<std::string>{"Update found: 1.1 (build 1.1) channel=stable",
                                                          "Update found: 1.2 Beta (build 1.2) channel=beta",
                                                          "Update found: 1.1 (build 1.1) channel=stable"}));

    // "Download…" opens the item's page.
    ASSERT_TRUE(prompter.lastDownload);
    // The stored action belongs to the third offer, the stable one, hence the 1.1 page and not the
    // beta's.
    prompter.lastDownload();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].toString(), "https://lumivane.invalid/1.1");
}

TEST_F(SoftwareUpdaterTest, UpToDateIsLoggedAndShownOnlyToAUsersCheck) {
    // The only item equals the installed version, and 1.0 is not newer than 1.0, so there is
    // nothing to offer.
    serve(R"({"items":[{"version":"1.0","displayVersion":"1.0","page":"https://lumivane.invalid/1.0"}]})");
    auto updater = makeUpdater();
    check(*updater);
    EXPECT_EQ(prompter.upToDate, std::vector<std::string>{"1.0"});
    EXPECT_TRUE(prompter.offers.empty());
    EXPECT_EQ(lifecycleLines(), std::vector<std::string>{"No update found: You're up to date."});

    // The automatic check logs the same and shows nothing.
    clock.advance(25h);
    backend->runSchedule();
    // An automatic check without an update opens no dialog, so the second log line is what marks
    // its end.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return lifecycleLines().size() == 2; }, 20s));
    EXPECT_EQ(prompter.upToDate.size(), 1u);
}

TEST_F(SoftwareUpdaterTest, RefusesFeedsItCannotTrustAndOffersNothing) {
    FeedSigner stranger;
    // The filler alone is 1 << 20 = 1,048,576 bytes, exactly 1 MiB, and the JSON around it pushes
    // the feed over the limit. It is valid and gets a good signature, so only its size can cause
    // the refusal.
    const std::string oversized = R"({"items":[],"padding":")" + std::string(1 << 20, 'x') + "\"}";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    };
    // The cases run one after another on a single updater. Each arrange() begins with serve(),
    // which clears the replies of the case before.
    const std::vector<Case> cases = {
        {"bad signature", [&] { serve(stableFeed, signer.sign(stableFeed + "\n")); }, "signature is not valid"},
        {"missing signature",
         [&] {
             serve(stableFeed);
             reply("/feed.json.sig", {404, {}, "gone"});
         },
         "signature was answered with HTTP status 404"},
        {"foreign signature", [&] { serve(stableFeed, stranger.sign(stableFeed)); }, "signature is not valid"},
        {"garbage signature", [&] { serve(stableFeed, "AAAA"); }, "signature is not valid"},
        {"redirect",
         [&] {
             serve(stableFeed);
             reply("/feed.json", {302, {{"Location", server.url() + "/elsewhere.json"}}, ""});
             // This is the feed that /feed.json.sig still matches, so following the redirect would
             // end in an offer and the case would fail.
             reply("/elsewhere.json", {200, {}, stableFeed});
         },
         "feed was answered with HTTP status 302"},
        {"oversize", [&] { serve(oversized); }, "larger than 1 MiB"},
        {"signed but unreadable", [&] { serve(R"({"items":[{"version":"9"}]})"); }, "cannot be read"},
    };
    auto updater = makeUpdater();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Emptied for each case, so the one failure line expected below can only come from this
        // case's automatic check.
        log.clear();
        // Failures add up over the cases, so each case compares with the count at its start.
        const size_t failures = prompter.failures.size();
        // An automatic check: an error line and no dialog at all.
        clock.advance(25h);
        backend->runSchedule();
        // With no dialog to wait for, the end is read from the backend. The check must already be
        // running when runSchedule() returns, or this wait would end at once.
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return !backend->checking(); }, 20s));
        auto lines = log.matching("Update check failed: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, SystemLog::Level::error);
        EXPECT_NE(lines[0].message.find(c.reason), std::string::npos) << lines[0].message;
        EXPECT_EQ(prompter.failures.size(), failures);
        // A user's check: the failure dialog, never an offer.
        check(*updater);
        ASSERT_EQ(prompter.failures.size(), failures + 1);
        EXPECT_NE(prompter.failures.back().find(c.reason), std::string::npos);
        EXPECT_TRUE(prompter.offers.empty());
        EXPECT_TRUE(prompter.upToDate.empty());
        EXPECT_TRUE(log.matching("Update found").empty());
    }
    // Looks over the requests of all cases together; only the redirect case names this path.
    for (const auto& request : server.requests()) EXPECT_NE(request.target, "/elsewhere.json") << "followed a redirect";
}

TEST_F(SoftwareUpdaterTest, ChecksOnItsOwnAMinuteAfterStartThenDaily) {
    auto updater = makeUpdater();
    const auto started = clock.now();
    // The fake clock stands still between advances, so the wait can be compared exactly.
    EXPECT_EQ(backend->nextCheckDue() - started, std::chrono::seconds(60));
    EXPECT_EQ(backend->timerWait(), std::chrono::seconds(60));
    // One second short of the minute: the schedule runs but finds nothing due.
    clock.advance(59s);
    backend->runSchedule();
    AppTestSupport::runFor(200ms);
    EXPECT_EQ(server.requests().size(), 0u);

    clock.advance(1s);
    backend->runSchedule();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return prompter.offers.size() == 1; }, 20s)) << "an offer shows itself";
    const auto afterFirst = clock.now();
    // The next check is due a day after the first one; the bound leaves five seconds of slack.
    EXPECT_GE(backend->nextCheckDue(), afterFirst + std::chrono::hours(24) - std::chrono::seconds(5));

    clock.advance(23h);
    backend->runSchedule();
    AppTestSupport::runFor(200ms);
    // These two are the feed and the signature of the first check.
    EXPECT_EQ(server.requests().size(), 2u) << "not again within the day";
    EXPECT_EQ(backend->timerWait(), std::chrono::hours(1)) << "wakes hourly, for time spent asleep";
    // 23 h + 1 h + 1 s is one second past the day, so the second check is due.
    clock.advance(1h + 1s);
    backend->runSchedule();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return prompter.offers.size() == 2; }, 20s));

    // Switched off, due checks wait; switched on, a check that is due runs.
    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(settings.boolValue("lumivane.update.automaticChecks", true));
    clock.advance(48h);
    backend->runSchedule();
    AppTestSupport::runFor(200ms);
    // Still four requests, two for each of the two checks that ran, although the third has been
    // due for a day.
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(backend->timerWait(), std::chrono::hours(1)) << "a due check waits without spinning";
    // Switching on starts the overdue check within this call, with no runSchedule() needed, which
    // is why the wait is zero on the next line.
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(backend->timerWait(), std::chrono::milliseconds(0)) << "no timer while the check runs";
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return prompter.offers.size() == 3; }, 20s));
}

TEST_F(SoftwareUpdaterTest, TheDesktopDialogsDownloadOpensThePage) {
    const UpdateFeed::Item item{"1.1", "1.1", std::nullopt, "https://lumivane.invalid/1.1"};
    bool downloaded = false;
    // Uses the real desktop prompter in place of the fake. Only the callback is tested here; that
    // the offer's action opens the item's page is covered with the fake prompter and opener. The
    // callback writes to a local, so the click has to happen within this test.
    UpdatePrompter::system().offerUpdate("Lumivane", item, [&] { downloaded = true; });
    QMessageBox* box = nullptr;
    // offerUpdate() returns without waiting for an answer and hands back no dialog, so the box is
    // looked for among the visible top-level widgets.
    ASSERT_TRUE(AppTestSupport::runUntil([&] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) box = found;
        return box != nullptr;
    }));
    EXPECT_EQ(box->windowTitle(), "A new version of Lumivane is available!");
    AppTestSupport::saveScreenshot(*box, "update-offer");
    QPushButton* download = nullptr;
    // The button is found by its text, so a change of that wording has to be made here too.
    for (auto* button : box->findChildren<QPushButton*>())
        if (button->text() == "Download…") download = button;
    ASSERT_NE(download, nullptr);
    download->click();
    EXPECT_TRUE(downloaded);
    // Gives the closed box up to a second to go away before the next test. The result is not
    // checked, as a widget left over is no failure of the download.
    AppTestSupport::runUntil([&] { return QApplication::topLevelWidgets().isEmpty(); }, 1s);
}

}  // namespace

}  // namespace software_updater_test
