// The home screen's logic: where each card and row goes, the setup help's state, and how a
// recent file is shown.
#include <gtest/gtest.h>

#include <filesystem>

#include <QSignalSpy>

#include "Shell/BundleInfo.hpp"
#include "Shell/WelcomeModel.hpp"
#include "Support/TestSupport.hpp"

namespace welcome_model_test {

// Checks WelcomeModel without a widget: each test gives it a Setup, drives it as clicks would, and
// compares what its callbacks recorded and its signals counted. setupFor captures the Calls record
// by reference, so a test declares it before the model and keeps it alive as long. The two static
// functions, recentText and learnLinks, are checked without a model.
struct Calls {
    std::vector<HomeAction> cards;
    std::vector<std::string> opened;
    int clears = 0;
};

WelcomeModel::Setup setupFor(ProductMode mode, Calls& calls, std::vector<std::string> recents = {}) {
    WelcomeModel::Setup setup;
    setup.config = ProductConfig::forMode(mode, BundleInfo{});
    setup.recents = std::move(recents);
    setup.onCard = [&calls](HomeAction action) { calls.cards.push_back(action); };
    setup.onOpenRecent = [&calls](const std::string& path) { calls.opened.push_back(path); };
    setup.onClearRecents = [&calls] { ++calls.clears; };
    return setup;
}

TEST(WelcomeModelTest, EveryCardButTheAIToolsOneGoesToTheWindow) {
    for (const ProductMode mode : ProductModes::all) {
        Calls calls;
        WelcomeModel model(setupFor(mode, calls));
        // The spy counts across every card of the mode, so the 2 expected at the end is one
        // opening by the AI-tools card and the one close that follows it.
        QSignalSpy sheet(&model, &WelcomeModel::showMCPSetupChanged);
        std::vector<HomeAction> expected;
        for (const HomeCard& card : model.config().homeCards) {
            SCOPED_TRACE(card.title);
            // Taken anew before each click, so the check for the AI-tools card holds wherever that
            // card stands in the list.
            const size_t before = calls.cards.size();
            model.chooseCard(card);
            if (card.action == HomeAction::aiTools) {
                EXPECT_EQ(calls.cards.size(), before) << "the home screen answers this card itself";
                EXPECT_TRUE(model.showMCPSetup());
                // The help closes itself: nothing else happens.
                model.setShowMCPSetup(false);
            } else {
                expected.push_back(card.action);
                EXPECT_FALSE(model.showMCPSetup()) << "no other card presents anything";
            }
        }
        EXPECT_EQ(calls.cards, expected) << "once per click, each card's own action, in order";
        EXPECT_EQ(sheet.count(), 2) << "shown once, closed once";
    }
}

TEST(WelcomeModelTest, TheSetupHelpStateNotifiesOnlyOnChange) {
    Calls calls;
    WelcomeModel model(setupFor(ProductMode::standard, calls));
    QSignalSpy spy(&model, &WelcomeModel::showMCPSetupChanged);
    EXPECT_FALSE(model.showMCPSetup()) << "closed at first";
    // The test relies on the last card being the AI-tools one; the ASSERT below stops it
    // otherwise, as clicks on another card would raise no signal.
    const HomeCard ai = model.config().homeCards.back();
    ASSERT_EQ(ai.action, HomeAction::aiTools);
    model.chooseCard(ai);
    model.chooseCard(ai);
    EXPECT_EQ(spy.count(), 1) << "a second click while it shows changes nothing";
    model.setShowMCPSetup(false);
    model.setShowMCPSetup(false);
    EXPECT_EQ(spy.count(), 2);
}

TEST(WelcomeModelTest, RecentsComeFromTheWindowAndClearOnlyAsksIt) {
    Calls calls;
    WelcomeModel model(setupFor(ProductMode::standard, calls, {"/logs/b.logarchive", "/logs/a.log"}));
    QSignalSpy changed(&model, &WelcomeModel::recentsChanged);
    EXPECT_TRUE(model.showsClear());

    model.openRecent("/logs/a.log");
    EXPECT_EQ(calls.opened, std::vector<std::string>{"/logs/a.log"});

    // Clearing calls onClearRecents and leaves the model's own list alone, so both rows remain and
    // no signal has gone out.
    model.clearRecents();
    EXPECT_EQ(calls.clears, 1);
    EXPECT_EQ(model.recents().size(), 2u) << "the rows stay until the window hands in its emptied list";
    EXPECT_EQ(changed.count(), 0);

    model.setRecents({"/logs/b.logarchive", "/logs/a.log"});
    EXPECT_EQ(changed.count(), 0) << "the same list again";
    model.setRecents({});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(model.showsClear()) << "an empty list has no Clear";
}

TEST(WelcomeModelTest, MissingCallbacksAreNotCalled) {
    // No callback is set, so every call below has to return without one. The setup help still
    // opens, because that state is the model's own.
    WelcomeModel::Setup setup;
    setup.config = ProductConfig::forMode(ProductMode::automotive, BundleInfo{});
    setup.recents = {"/x.dlt"};
    WelcomeModel model(std::move(setup));
    for (const HomeCard& card : model.config().homeCards) model.chooseCard(card);
    model.openRecent("/x.dlt");
    model.clearRecents();
    EXPECT_TRUE(model.showMCPSetup());
}

TEST(WelcomeModelTest, ARecentFileShowsItsKindNameAndFolder) {
    struct Case {
        std::string path;
        WelcomeModel::RecentText shown;
    };
    // Each case lists the symbol, name, folder and full path. The archive suffix counts in any
    // letter case but only at the end: run.logarchive.dlt is a plain document. A trailing slash is
    // dropped from the name yet kept in the full path, as Boot.LogArchive/ shows.
    const std::vector<Case> cases = {
        {"/home/me/logs/crash.logarchive",
         {"archivebox", "crash.logarchive", "/home/me/logs", "/home/me/logs/crash.logarchive"}},
        {"/home/me/CRASH.LOGARCHIVE", {"archivebox", "CRASH.LOGARCHIVE", "/home/me", "/home/me/CRASH.LOGARCHIVE"}},
        {"/home/me/Boot.LogArchive/", {"archivebox", "Boot.LogArchive", "/home/me", "/home/me/Boot.LogArchive/"}},
        {"/var/log/syslog.log", {"doc.text", "syslog.log", "/var/log", "/var/log/syslog.log"}},
        {"/var/log/messages", {"doc.text", "messages", "/var/log", "/var/log/messages"}},
        {"/data/run.logarchive.dlt", {"doc.text", "run.logarchive.dlt", "/data", "/data/run.logarchive.dlt"}},
        {"/data/my folder/ünïcode trace.dlt",
         {"doc.text", "ünïcode trace.dlt", "/data/my folder", "/data/my folder/ünïcode trace.dlt"}},
        {"/gone/moved.logcat", {"doc.text", "moved.logcat", "/gone", "/gone/moved.logcat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WelcomeModel::recentText(c.path), c.shown);
    }
    // A copy of /var/log/journal is an archive whatever its name.
    TestSupport::TempDir dir;
    // The folder's name has no suffix and the journal file is empty, so the archive symbol can
    // come only from the layout on disk: a subfolder holding a .journal file.
    std::filesystem::create_directories(dir.file("journal/0123456789abcdef0123456789abcdef"));
    TestSupport::writeFile(dir.file("journal/0123456789abcdef0123456789abcdef/system.journal"), "");
    EXPECT_EQ(WelcomeModel::recentText(dir.file("journal")).symbol, "archivebox");
}

TEST(WelcomeModelTest, TheLearnLinks) {
    const std::vector<WelcomeModel::LearnLink> expected = {
        {"book", "Learn to use Lumivane", "Guides & documentation"},
        {"sparkles", "What's new", "Release notes"},
    };
    EXPECT_EQ(WelcomeModel::learnLinks(), expected);
}

}  // namespace welcome_model_test
