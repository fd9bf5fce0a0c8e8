// The window groups and their menus, over plain windows: the main group's windows, one window per
// file by canonical path, the menu's open panel and the commands of the Help menu.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "AppTestSupport.hpp"
#include "FakeFilePicker.hpp"
#include "Shell/WindowManager.hpp"
#include "Support/Settings.hpp"
#include "TestSupport.hpp"
#include "Update/SoftwareUpdater.hpp"

namespace window_manager_test {

class ManualBackend final : public UpdateBackend {
public:
    bool available() const override { return true; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void checkForUpdates() override { ++checks; }
    void publish(bool value) {
        canCheck = value;
        Q_EMIT canCheckForUpdatesChanged(value);
    }
    bool canCheck = false;
    int checks = 0;
};

struct Fixture {
    Settings settings{""};
    ManualBackend* backend = nullptr;
    SoftwareUpdater updater{settings, false, [this](bool, UpdateBackendDelegate&) {
                                auto made = std::make_unique<ManualBackend>();
                                backend = made.get();
                                return made;
                            }};
    FakeFilePicker picker;
    std::vector<std::string> filesMade;
    int abouts = 0;
    int settingsOpened = 0;

    WindowManager manager(bool withFiles = true) {
        WindowManager::FileFactory files;
        if (withFiles)
            files = [this](const std::string& path) {
                filesMade.push_back(path);
                return std::make_unique<QMainWindow>();
            };
        return WindowManager([] { return std::make_unique<QMainWindow>(); }, files, picker,
                             {.aboutTitle = "About Lumivane for Automotive",
                              .about = [this] { ++abouts; },
                              .openSettings = [this] { ++settingsOpened; },
                              .updater = &updater});
    }
};

std::vector<QString> itemTexts(QMainWindow& window, int menu) {
    std::vector<QString> texts;
    const auto menus = window.menuBar()->actions();
    for (QAction* action : menus.at(menu)->menu()->actions())
        texts.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QAction* item(QMainWindow& window, const QString& text) {
    for (QAction* top : window.menuBar()->actions())
        for (QAction* action : top->menu()->actions())
            if (action->text() == text) return action;
    return nullptr;
}

TEST(WindowManagerTest, MainWindowsCarryTheTitleTheSizeAndTheMenus) {
    Fixture f;
    auto manager = f.manager();
    QMainWindow& first = manager.newWindow();
    EXPECT_EQ(first.windowTitle(), "Lumivane");
    EXPECT_EQ(first.size(), QSize(1100, 640));
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(itemTexts(first, 0), (std::vector<QString>{"New Window", "Open…", "-", "Settings…"}));
    EXPECT_EQ(itemTexts(first, 1), (std::vector<QString>{"About Lumivane for Automotive", "Check for Updates…"}));
    EXPECT_EQ(item(first, "Open…")->shortcut(), QKeySequence(QKeySequence::Open));

    item(first, "New Window")->trigger();
    ASSERT_EQ(manager.windows().size(), 2u);
    EXPECT_NE(manager.windows()[1], &first);

    item(first, "About Lumivane for Automotive")->trigger();
    item(first, "Settings…")->trigger();
    EXPECT_EQ(f.abouts, 1);
    EXPECT_EQ(f.settingsOpened, 1);

    // Check for Updates… follows whether the updater can check.
    QAction* check = item(first, "Check for Updates…");
    EXPECT_FALSE(check->isEnabled());
    f.backend->publish(true);
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(f.backend->checks, 1);

    first.close();
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return manager.windows().size() == 1; }));
}

TEST(WindowManagerTest, AFileHasOneWindowByItsCanonicalPath) {
    Fixture f;
    auto manager = f.manager();
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("trip.dlt"), "x");
    TestSupport::writeFile(dir.file("head-unit.logcat"), "x");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("trip.dlt").c_str(), dir.file("link.dlt").c_str()), 0);

    QMainWindow* trip = manager.openFile(dir.file("trip.dlt"));
    ASSERT_NE(trip, nullptr);
    const std::string canonical = WindowManager::canonicalPath(dir.file("trip.dlt"));
    EXPECT_EQ(f.filesMade, std::vector<std::string>{canonical});
    // The same file under other names brings its window forward.
    EXPECT_EQ(manager.openFile(dir.file("link.dlt")), trip);
    EXPECT_EQ(manager.openFile(dir.file("sub/../trip.dlt")), trip);
    EXPECT_EQ(f.filesMade.size(), 1u);
    EXPECT_EQ(manager.fileWindow(dir.file("link.dlt")), trip);

    QMainWindow* other = manager.openFile(dir.file("head-unit.logcat"));
    EXPECT_NE(other, trip);
    EXPECT_EQ(manager.windows().size(), 2u);

    // Once its window is closed, the file opens in a new one.
    trip->close();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return manager.fileWindow(canonical) == nullptr; }));
    EXPECT_NE(manager.openFile(dir.file("trip.dlt")), nullptr);
    EXPECT_EQ(f.filesMade.size(), 3u);
}

TEST(WindowManagerTest, OpenOffersTheMenusPanelAndOpensWhatIsPicked) {
    Fixture f;
    auto manager = f.manager();
    QMainWindow& main = manager.newWindow();
    item(main, "Open…")->trigger();
    ASSERT_EQ(f.picker.requests.size(), 1u);
    const auto& request = f.picker.requests[0];
    EXPECT_EQ(request.title, "Open a .logarchive or a LumivaneKit export");
    EXPECT_FALSE(request.multiple);
    EXPECT_FALSE(request.directories);
    EXPECT_EQ(request.packageSuffixes, std::vector<std::string>{".logarchive"}) << "archives in both products";
    std::string filters;
    for (const auto& filter : request.filters) filters += filter + "\n";
    EXPECT_NE(filters.find("*.dlt"), std::string::npos) << filters;
    EXPECT_NE(filters.find("*.logcat"), std::string::npos) << filters;
    EXPECT_EQ(manager.windows().size(), 1u) << "a cancelled panel opens nothing";

    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("capture.dlt"), "x");
    f.picker.answer = std::vector<std::string>{dir.file("capture.dlt")};
    item(main, "Open…")->trigger();
    EXPECT_EQ(manager.windows().size(), 2u);
    EXPECT_NE(manager.fileWindow(dir.file("capture.dlt")), nullptr);
}

TEST(WindowManagerTest, WithoutAFileGroupThereIsNoOpenItem) {
    Fixture f;
    auto manager = f.manager(false);
    QMainWindow& main = manager.newWindow();
    EXPECT_EQ(item(main, "Open…"), nullptr);
    EXPECT_EQ(manager.openFile("/etc/hostname"), nullptr);
    EXPECT_EQ(manager.windows().size(), 1u);
    AppTestSupport::saveScreenshot(main, "window-manager-main");
}

}  // namespace window_manager_test
