// The app's process-wide pieces over fakes: the delegate's launch steps in order, the About
// command and item, and the build's values in the About tab and the update mechanism.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QCheckBox>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "Settings/AboutSettingsView.hpp"
#include "Settings/AppearanceChoice.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Shell/AnalyticsClient.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/LumivaneApp.hpp"
#include "Shell/ProductStore.hpp"
#include "Platform/Process.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace lumivane_app_test {

// Reports no desktop preference, so the restored look does not depend on the machine running the
// test.
class QuietDesktop final : public DesktopColorScheme {
public:
    std::optional<AppStyle::Appearance> preference() const override { return std::nullopt; }
};

// Records calls instead of sending anything. Signals and tracking changes are kept in order, so a
// test can compare whole sequences and notice a call too many as well as a missing one.
class CountingClient final : public AnalyticsClient {
public:
    bool available() const override { return true; }
    void configure(const std::string&, const std::string&, const TallyhawkOptions&) override { ++configures; }
    void signal(const std::string& type) override { signals.push_back(type); }
    void setTrackingEnabled(bool enabled) override { tracking.push_back(enabled); }
    int configures = 0;
    std::vector<std::string> signals;
    std::vector<bool> tracking;
};

// An update backend that is unavailable and ignores each request, so a Fixture can run the app's
// update code without checking for anything.
class IdleBackend final : public UpdateBackend {
public:
    bool available() const override { return false; }
    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void checkForUpdates() override {}
};

// Every value differs from the others, so a field copied from the wrong source shows up in the
// comparison. The display version and the build number in particular are kept apart: "2.1 Beta 3"
// and "57".
BundleInfo automotiveBundle() {
    BundleInfo bundle;
    bundle.properties[BundleInfo::productModeKey] = "Automotive";
    bundle.properties[BundleInfo::shortVersionKey] = "2.1 Beta 3";
    bundle.properties[BundleInfo::buildVersionKey] = "57";
    bundle.automotiveStatistics = {"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", "key"};
    bundle.website = "https://lumivane.invalid";
    bundle.contactMail = "hello@lumivane.invalid";
    bundle.statisticsWebsite = "https://tallyhawk.invalid";
    bundle.updateFeedUrl = "https://lumivane.invalid/feed.json";
    bundle.updateSignerKey = "c2lnbmVy";
    return bundle;
}

// The whole app object over fakes. Members are built in the order they are declared and destroyed
// in reverse, and app is handed the ones above it, so it has to stay last. Moving a member below
// app would hand over something not yet constructed.
struct Fixture {
    Settings settings{""};
    QuietDesktop desktop;
    // Must come before appearance, whose callback appends to it.
    std::vector<AppStyle::Appearance> looks;
    ApplicationAppearance appearance{settings, desktop, [this](AppStyle::Appearance look) { looks.push_back(look); }};
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    CountingClient client;
    BundleInfo bundle = automotiveBundle();
    // The mode is resolved from the bundle instead of being fixed here, so these tests also cover
    // the way from the "Automotive" property to the automotive product.
    ProductStore product{ProductConfig::forMode(ProductConfig::resolveMode(bundle), bundle)};
    LumivaneApp app{{.settings = settings,
                     .bundle = bundle,
                     .product = product,
                     .analytics = client,
                     .appearance = appearance,
                     .clipboard = clipboard,
                     .opener = opener,
                     .makeUpdateBackend = [](bool, UpdateBackendDelegate&) { return std::make_unique<IdleBackend>(); },
                     .skipUpdateChecks = false}};
};

// The log lines prove the order of the steps; the counters alone would show only that each one
// happened.
TEST(LumivaneAppTest, LaunchRestoresTheLookThenSetsUpStatistics) {
    // Created before the fixture so that nothing logged from construction onwards is missed.
    SystemLog::Recorder log;
    Fixture f;
    f.app.willFinishLaunching();
    EXPECT_EQ(f.looks.size(), 1u);
    EXPECT_EQ(f.client.configures, 1);
    EXPECT_EQ(f.client.signals, std::vector<std::string>{"app_started"});
    std::vector<std::string> lines;
    for (const auto& entry : log.entries()) lines.push_back(entry.category + ": " + entry.message);
    // Comparing the whole list fixes both the order and the absence of further lines: the look is
    // restored first, then statistics are enabled, and only then configured.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ui: Appearance restored: system",
                         "lifecycle: Analytics enabled",
                         "lifecycle: Analytics configured — product=automotive environment=beta enabled=true",
                     }));
}

TEST(LumivaneAppTest, TheAboutItemNamesTheProductAndOpensTheAboutTab) {
    Fixture f;
    EXPECT_EQ(f.app.aboutTitle(), "About Lumivane for Automotive");
    // The settings window is made on demand, so there is none before showAbout.
    EXPECT_EQ(f.app.settingsOpener().window(), nullptr);
    f.app.showAbout();
    SettingsWindow* window = f.app.settingsOpener().window();
    ASSERT_NE(window, nullptr);
    // The tab is waited for because the window may switch to it only once events have run.
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return window->currentTab() == "About"; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(&f.app.updater(), &f.app.updater()) << "one updater for the process";
    AppTestSupport::saveScreenshot(*window, "about-automotive");

    // The tab's statistics switch stores the choice and switches the client.
    auto* about = window->findChild<AboutSettingsView*>();
    ASSERT_NE(about, nullptr);
    ASSERT_NE(about->shareBox(), nullptr);
    // The box starts ticked, so one click turns sharing off. The client must then see a single
    // false.
    about->shareBox()->click();
    EXPECT_EQ(f.client.tracking, std::vector<bool>{false});
    // The fallback passed here is true, so reading false proves that the choice was really stored;
    // a missing key would read as true.
    EXPECT_FALSE(f.settings.boolValue("shareTelemetry", true));
}

// Calls the two static conversions directly, with no app object, first with a full bundle and then
// with an empty one.
TEST(LumivaneAppTest, TheBuildsValuesReachTheAboutTabAndTheUpdateMechanism) {
    const auto bundle = automotiveBundle();
    const auto product = ProductConfig::forMode(ProductMode::automotive, bundle);
    const auto about = LumivaneApp::aboutContent(bundle, product, true);
    EXPECT_EQ(about.productName, "Lumivane for Automotive");
    EXPECT_EQ(about.shortVersion, "2.1 Beta 3");
    EXPECT_EQ(about.buildVersion, "57");
    EXPECT_EQ(about.website, "https://lumivane.invalid");
    EXPECT_EQ(about.contactMail, "hello@lumivane.invalid");
    EXPECT_EQ(about.statisticsWebsite, "https://tallyhawk.invalid");
    EXPECT_TRUE(about.statisticsAvailable);

    const auto update = LumivaneApp::updateConfiguration(bundle, product);
    EXPECT_EQ(update.feedUrl, "https://lumivane.invalid/feed.json");
    EXPECT_EQ(update.signerKey, "c2lnbmVy");
    // The version used for comparing updates is the build number, while the display version is the
    // text shown to people. Swapping them would put "2.1 Beta 3" where "57" belongs.
    EXPECT_EQ(update.currentVersion, "57");
    EXPECT_EQ(update.displayVersion, "2.1 Beta 3");
    EXPECT_EQ(update.productName, "Lumivane for Automotive");

    // A build without values: no versions, no addresses, and the build number stands in for
    // nothing it does not have.
    const BundleInfo empty;
    const auto bare = LumivaneApp::aboutContent(empty, ProductConfig::forMode(ProductMode::standard, empty), false);
    EXPECT_EQ(bare.productName, "Lumivane");
    // A missing version is nullopt, whereas a missing address is an empty string. Callers have to
    // test for the two differently.
    EXPECT_EQ(bare.shortVersion, std::nullopt);
    EXPECT_EQ(bare.website, "");
    EXPECT_FALSE(bare.statisticsAvailable);
    EXPECT_EQ(LumivaneApp::updateConfiguration(empty, ProductConfig::forMode(ProductMode::standard, empty)).feedUrl,
              "");
}

// The program itself: before its first window it deletes a crashed launch's store and stops the
// capture child that launch's ledger lists.
TEST(LumivaneAppTest, TheProgramCleansUpAfterACrashedLaunch) {
    const std::string program = TestSupport::binPath("lumivane-app");
    // Builds without the app skip this test instead of failing it.
    if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "lumivane-app is not built in this configuration";
    TestSupport::TempDir root;
    // The user id is part of the folder name, and TMPDIR below points at its parent. The app must
    // arrive at this same folder by itself to find what the test leaves here.
    const std::string temporary = root.file("tmp/lumivane-" + std::to_string(::getuid()) + "/");
    std::filesystem::create_directories(temporary);
    // Set explicitly because create_directories applies the umask, which commonly leaves a folder
    // readable by others.
    ASSERT_EQ(::chmod(temporary.c_str(), 0700), 0);

    // A real process plays the orphaned capture child, so the test can see it being stopped
    // instead of trusting a record of it.
    auto child = Process::make();
    child->setExecutable(TestSupport::fakePath("child"));
    child->setArguments({"sleep"});
    ASSERT_TRUE(child->launch());
    // The ledger entry needs the start time as well as the pid. A pid can be used again by another
    // process, and the two together tell this child from a later one.
    const auto started = ProcessInfo::startTime(child->pid());
    ASSERT_TRUE(started);
    // No process holds such high pids: the earlier launch has ended.
    TestSupport::writeFile(temporary + "lumivane-children-4190001.json",
                           R"({"toolStarted":1,"children":[{"role":"log stream","pid":)" +
                               std::to_string(child->pid()) + R"(,"command":"log stream","started":)" +
                               std::to_string(*started) + "}]}",
                           0600);
    // The name carries the same pid as the ledger above, 4190001, which ties both to the one ended
    // launch.
    const std::string stale = temporary + "lumivane-session-4190001-5D1E6F70-8192-4A3B-9C4D-5E6F708192A3.sqlite";
    // SQLite in WAL mode keeps two companion files beside the database. All three are laid out, so
    // that removing only the main file would be noticed.
    for (const char* suffix : {"", "-wal", "-shm"}) TestSupport::writeFile(stale + suffix, "x");

    auto app = Process::make();
    app->setExecutable(program);
    // Everything the app reads or writes is redirected into the temporary folder, and the bus
    // addresses name sockets that do not exist. The launch thus neither touches the user's own
    // settings nor reaches a running desktop, and the offscreen platform needs no display.
    app->setEnvironment(std::map<std::string, std::string>{
        {"TMPDIR", root.file("tmp")},
        {"HOME", root.path()},
        {"XDG_CONFIG_HOME", root.file("config")},
        {"XDG_DATA_HOME", root.file("data")},
        {"XDG_CACHE_HOME", root.file("cache")},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LUMIVANE_INSTANCE_KEY_FILE", root.file("instance.key")},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.file("no-session-bus")},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.file("no-system-bus")},
        {"PATH", "/usr/bin:/bin"},
    });
    app->setArguments({"--skip-update-check"});
    ASSERT_TRUE(app->launch());

    // From here on the checks are EXPECTs, so a failed one still reaches the lines at the end that
    // stop both processes.
    EXPECT_TRUE(child->waitUntilExit(10)) << "the crashed launch's child is stopped";
    // The child has to die from a signal; an ordinary exit would mean that it ended by itself and
    // proved nothing about the cleanup.
    EXPECT_EQ(child->terminationReason(), Process::TerminationReason::uncaughtSignal);
    // The ledger goes just after its child took the signal.
    EXPECT_TRUE(AppTestSupport::runUntil(
        [&] { return !std::filesystem::exists(temporary + "lumivane-children-4190001.json"); }));
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(stale + suffix)) << suffix;
    EXPECT_TRUE(app->isRunning()) << "the app runs on with its window";
    // SIGTERM ends the app once the checks are done, and the wait keeps it from outliving the
    // temporary folder it works in.
    app->signal(SIGTERM);
    app->waitUntilExit();
    // Reached with a live child only if the app failed to stop it. The kill keeps the failed run
    // from leaving a process behind.
    if (child->isRunning()) child->signal(SIGKILL);
}

}  // namespace lumivane_app_test
