// The window groups and their menus, over plain windows: the main group's windows, one window per
// file by canonical path, a refused file's alert without a window, the menus' items and their
// keys; and the launch's windows over real main windows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeFilePicker.hpp"
#include "Shell/WindowManager.hpp"
#include "Shell/BundleInfo.hpp"
#include "Support/AlertBox.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"
#include "Update/SoftwareUpdater.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "LogView/LogStore.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Window/MainWindow.hpp"
#include "Window/WindowModel.hpp"
#include "../Instances/DirectoryTesting.hpp"
#include "../Instances/ListTesting.hpp"
#include "../Window/WindowTesting.hpp"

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
    std::vector<QMainWindow*> finds;
    int quits = 0;
    /// Where the main group's windows are made, before they are sized and shown.
    std::optional<QPoint> mainAt;

    WindowManager manager(bool withFiles = true) {
        WindowManager::FileFactory files;
        if (withFiles)
            files =
                [this](const std::string& path) -> std::expected<std::unique_ptr<QMainWindow>, WindowManager::Refusal> {
                if (path.ends_with(".xyz"))
                    return std::unexpected(WindowManager::Refusal{"Couldn't open the file", "No reader for this."});
                filesMade.push_back(path);
                return std::make_unique<QMainWindow>();
            };
        const auto makeMain = [this] {
            auto window = std::make_unique<QMainWindow>();
            if (mainAt) window->move(*mainAt);
            return window;
        };
        return WindowManager(makeMain, files, picker,
                             {.aboutTitle = "About Lumivane for Automotive",
                              .about = [this] { ++abouts; },
                              .openSettings = [this] { ++settingsOpened; },
                              .updater = &updater,
                              .find = [this](QMainWindow& window) { finds.push_back(&window); },
                              .quit = [this] { ++quits; }});
    }
};

/// Counts the copy keys that reach it.
class CopyTarget : public QWidget {
public:
    CopyTarget() { setFocusPolicy(Qt::StrongFocus); }
    int copies = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) ++copies;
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

TEST(WindowManagerTest, MainWindowsCarryTheTitleAndTheMenus) {
    Fixture f;
    auto manager = f.manager();
    QMainWindow& first = manager.newWindow();
    EXPECT_EQ(first.windowTitle(), "Lumivane");
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(itemTexts(first, 0), (std::vector<QString>{"New Window", "Open…", "-", "Close Window", "Quit"}));
    EXPECT_EQ(itemTexts(first, 1), (std::vector<QString>{"Copy", "Find", "-", "Preferences…"}));
    EXPECT_EQ(itemTexts(first, 2), (std::vector<QString>{"About Lumivane for Automotive", "Check for Updates…"}));
    const std::vector<std::pair<QString, QString>> keys{
        {"New Window", "Ctrl+N"}, {"Open…", "Ctrl+O"}, {"Close Window", "Ctrl+W"}, {"Quit", "Ctrl+Q"},
        {"Copy", "Ctrl+C"},       {"Find", "Ctrl+F"},  {"Preferences…", "Ctrl+,"}};
    for (const auto& [text, key] : keys) EXPECT_EQ(item(first, text)->shortcut().toString(), key) << text.toStdString();

    item(first, "New Window")->trigger();
    ASSERT_EQ(manager.windows().size(), 2u);
    EXPECT_NE(manager.windows()[1], &first);

    item(first, "About Lumivane for Automotive")->trigger();
    item(first, "Preferences…")->trigger();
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

// A new window takes 1100 by 640 where the screen has room for it with its frame, and no more
// than the screen's free area where it has not: on the suite's 1024 by 640 screen, frame and
// all (the first window, with no frame known before it shows, and the next, with one known).
TEST(WindowManagerTest, ANewWindowOpensAtItsSizeWithinTheScreenItIsOn) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* small = QGuiApplication::primaryScreen();
    QScreen* wide = screens.front() == small ? screens.back() : screens.front();
    ASSERT_EQ(small->availableGeometry().size(), QSize(1024, 640));
    const struct {
        const char* name;
        QScreen* screen;
        bool fits;  // 1100 by 640 and its frame fit the free area
    } cases[] = {{"small", small, false}, {"wide", wide, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.mainAt = c.screen->availableGeometry().topLeft() + QPoint(40, 30);
        auto manager = f.manager();
        for (int i = 0; i < 2; ++i) {
            QMainWindow& window = manager.newWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            const QRect area = c.screen->availableGeometry();
            // The fit takes a few turns of the loop: the frame becomes known, then the window moves.
            EXPECT_TRUE(AppTestSupport::runUntil([&] {
                return area.contains(window.frameGeometry()) &&
                       (c.fits ? window.size() == QSize(WindowManager::defaultWidth, WindowManager::defaultHeight)
                               : window.frameGeometry().size() == area.size());
            }));
            EXPECT_EQ(window.screen(), c.screen);
            EXPECT_TRUE(area.contains(window.frameGeometry()))
                << "window " << i << " " << window.frameGeometry().width() << "x" << window.frameGeometry().height()
                << "+" << window.frameGeometry().x() << "+" << window.frameGeometry().y();
            EXPECT_GT(window.frameGeometry().width(), window.width()) << "the platform draws a frame";
            if (c.fits) {
                EXPECT_EQ(window.size(), QSize(WindowManager::defaultWidth, WindowManager::defaultHeight));
            } else {
                EXPECT_EQ(window.frameGeometry().width(), area.width());
                EXPECT_EQ(window.frameGeometry().height(), area.height());
            }
        }
    }
}

// A window's own commands (a main window's toolbar items) go into the menus they name, after Edit
// and before Help, the same actions with their keys.
TEST(WindowManagerTest, AWindowsOwnCommandsGoIntoTheMenusTheyName) {
    Fixture f;
    std::vector<QAction*> made;
    WindowManager manager(
        [&] {
            auto window = std::make_unique<QMainWindow>();
            const std::tuple<const char*, const char*, QKeySequence> commands[] = {
                {"Home", "&View", QKeySequence(Qt::ALT | Qt::Key_Home)},
                {"Inspector", "&View", QKeySequence(Qt::Key_F9)},
                {"Pause log collection", "&Capture", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
                {"Clear all captured logs", "&Capture", QKeySequence(Qt::CTRL | Qt::Key_L)},
                {"Not in a menu", "", QKeySequence()},
            };
            for (const auto& [text, menu, keys] : commands) {
                auto* action = new QAction(QString::fromLatin1(text), window.get());
                action->setShortcut(keys);
                if (*menu) action->setProperty(WindowManager::menuProperty, QString::fromLatin1(menu));
                window->addAction(action);
                made.push_back(action);
            }
            return window;
        },
        {}, f.picker, {});
    QMainWindow& window = manager.newWindow();
    std::vector<QString> menus;
    for (QAction* top : window.menuBar()->actions()) menus.push_back(top->text());
    EXPECT_EQ(menus, (std::vector<QString>{"&File", "&Edit", "&View", "&Capture", "&Help"}));
    EXPECT_EQ(itemTexts(window, 2), (std::vector<QString>{"Home", "Inspector"}));
    EXPECT_EQ(itemTexts(window, 3), (std::vector<QString>{"Pause log collection", "Clear all captured logs"}));
    EXPECT_EQ(item(window, "Home"), made[0]) << "the window's own action";
    EXPECT_EQ(item(window, "Clear all captured logs")->shortcut().toString(), "Ctrl+L");
    EXPECT_EQ(item(window, "Not in a menu"), nullptr);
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
    EXPECT_EQ(request.title, SourceRegistry::openFileRequest().title) << "the home screen's panel";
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

TEST(WindowManagerTest, TheMenusAsDrawnInBothLooks) {
    Fixture f;
    auto manager = f.manager();
    QMainWindow& window = manager.newWindow();
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        AppStyle::apply(*qApp, look);
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        const char* lookName = look == AppStyle::Appearance::dark ? "dark" : "light";
        for (QAction* top : window.menuBar()->actions()) {
            QMenu* menu = top->menu();
            menu->popup(window.mapToGlobal(QPoint(0, 0)));
            AppTestSupport::runFor(std::chrono::milliseconds(20));
            const std::string name = top->text().remove('&').toLower().toStdString();
            AppTestSupport::saveScreenshot(*menu, "menu-" + name + "-" + lookName);
            menu->close();
        }
    }
    AppStyle::apply(*qApp, AppStyle::Appearance::light);
    AppTestSupport::runFor(std::chrono::milliseconds(20));
}

TEST(WindowManagerTest, TheKeysReachTheirActions) {
    Fixture f;
    auto manager = f.manager();
    QMainWindow& window = manager.newWindow();
    auto* target = new CopyTarget;
    window.setCentralWidget(target);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    target->setFocus();

    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(f.finds, std::vector<QMainWindow*>{&window});
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(f.settingsOpened, 1);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(f.picker.requests.size(), 1u);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(f.quits, 1);

    // Ctrl+C stays with the focused view; the menu's Copy hands it the same key.
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(target->copies, 1);
    item(window, "Copy")->trigger();
    EXPECT_EQ(target->copies, 2);

    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(manager.windows().size(), 2u);
    QMainWindow* second = manager.windows()[1];
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second));
    QTest::keyClick(second, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return manager.windows().size() == 1; }));
    EXPECT_EQ(manager.windows()[0], &window) << "Ctrl+W closes the window it was pressed in";

    // A window without these menus (the settings window) takes the same two keys.
    QMainWindow plain;
    int plainQuits = 0;
    WindowManager::addCloseKeys(plain, [&plainQuits] { ++plainQuits; });
    plain.show();
    plain.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&plain));
    QTest::keyClick(&plain, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(plainQuits, 1);
    QTest::keyClick(&plain, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(plain.isVisible());
}

TEST(WindowManagerTest, ARefusedFileGetsItsAlertOverTheWindowThatAskedAndNoWindowOfItsOwn) {
    Fixture f;
    auto manager = f.manager();
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("notes.xyz"), "x");

    // Asked by no window (the command line): over a home screen, made for it.
    EXPECT_EQ(manager.openFile(dir.file("notes.xyz")), nullptr);
    ASSERT_EQ(manager.windows().size(), 1u);
    QMainWindow* home = manager.windows()[0];
    EXPECT_EQ(manager.fileWindow(dir.file("notes.xyz")), nullptr);
    EXPECT_TRUE(f.filesMade.empty());
    ASSERT_EQ(manager.refusals().size(), 1u);
    auto* alert = qobject_cast<QMessageBox*>(manager.refusals()[0]);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->parentWidget(), home);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Couldn't open the file");
    EXPECT_EQ(alert->informativeText(), "No reader for this.");
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return manager.refusals().empty(); }));

    // A second one without an asker reuses that home screen.
    manager.openFile(dir.file("notes.xyz"));
    EXPECT_EQ(manager.windows().size(), 1u);
    ASSERT_EQ(manager.refusals().size(), 1u);
    EXPECT_EQ(manager.refusals()[0]->parentWidget(), home);
    QTest::keyClick(manager.refusals()[0], Qt::Key_Escape);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return manager.refusals().empty(); }));

    // Open… in another window: over that window.
    QMainWindow& asking = manager.newWindow();
    f.picker.answer = std::vector<std::string>{dir.file("notes.xyz")};
    item(asking, "Open…")->trigger();
    EXPECT_EQ(manager.windows().size(), 2u);
    ASSERT_EQ(manager.refusals().size(), 1u);
    EXPECT_EQ(manager.refusals()[0]->parentWidget(), &asking);
}

/// The app's own windows over the suites' stand-ins, made by the manager as the app makes them.
struct LaunchFixture : WindowTesting::StandIns {
    LaunchFixture() : StandIns(ProductConfig::forMode(ProductMode::standard, BundleInfo{})) {}
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    DirectoryTesting::Rig rig;
    std::unique_ptr<InstanceDirectory> directory = rig.make(ListTesting::searchOff());
    FakeFilePicker picker;

    std::unique_ptr<MainWindow> make(std::optional<std::string> file) {
        MainWindow::Services services{clipboard, opener, ListTesting::listSetup(*directory),
                                      "/opt/lumivane/bin/lumivane-mcp", QUrl("https://maker.example/")};
        WindowParts parts = setup();
        // Files dropped on a window open through the manager, as the app wires it.
        parts.openFileWindows = [this](const std::vector<std::string>& paths, QWidget* asking) {
            if (opening) opening->openFiles(paths, asking);
        };
        return std::make_unique<MainWindow>(std::move(parts), std::move(file), std::move(services));
    }
    WindowManager manager() {
        return WindowManager([this] { return make(std::nullopt); },
                             [this](const std::string& path) { return MainWindow::withFileOpened(make(path)); }, picker,
                             {});
    }
    /// The manager the windows' drops open files through.
    WindowManager* opening = nullptr;
};

TEST(WindowManagerTest, TheAppStartedWithADLTFileShowsItInItsWindow) {
    LaunchFixture f;
    auto manager = f.manager();
    const std::string capture = f.dir.file("daemon-capture.dlt");
    std::filesystem::copy_file(TestSupport::fixturePath("dlt/daemon-capture.dlt"), capture);
    manager.openAtLaunch({capture});
    ASSERT_EQ(manager.windows().size(), 1u);
    auto* window = qobject_cast<MainWindow*>(manager.windows()[0]);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowModes::kindOf(window->model().mode()), WindowMode::file);
    EXPECT_EQ(window->windowTitle(), "daemon-capture.dlt — Lumivane");
    ASSERT_TRUE(AppTestSupport::runUntil([&] {
        FileCaptureController* file = window->model().log().fileController();
        return file && !file->isRunning() && window->model().log().store().totalCount() == 26;
    })) << window->model().log().store().totalCount();
    EXPECT_EQ(manager.fileWindow(capture), window);
    window->close();
    AppTestSupport::runUntil([&] { return manager.windows().empty(); });

    // Without files, one window on its home screen.
    manager.openAtLaunch({});
    ASSERT_EQ(manager.windows().size(), 1u);
    EXPECT_EQ(manager.windows()[0]->windowTitle(), "Lumivane");
    manager.windows()[0]->close();
    AppTestSupport::runUntil([&] { return manager.windows().empty(); });
}

// What the user met: a file that cannot be opened, named on the command line, left a window that
// claimed it (an empty table, a nameless source) under an alert standing away from any window.
// Now the launch ends on the home screen with the alert over it, its title whole.
TEST(WindowManagerTest, AFileTheLaunchCannotOpenLeavesTheHomeScreenWithTheAlertOverIt) {
    LaunchFixture f;
    ASSERT_EQ(::mkdir(f.dir.file("somedir").c_str(), 0700), 0);
    TestSupport::writeFile(f.dir.file("notes.xyz"), "text");
    TestSupport::writeFile(f.dir.file("plain.logarchive"), "text");
    std::filesystem::copy_file(TestSupport::fixturePath("logcat/utf16le-bom.logcat"), f.dir.file("powershell.logcat"));
    struct Case {
        std::string name;
        QString title;
        QString message;
    };
    const Case cases[] = {
        {"does-not-exist.logcat", "Couldn't open the file",
         "Couldn't open does-not-exist.logcat: No such file or directory."},
        {"notes.xyz", "Couldn't open the file", QString::fromStdString(WindowTesting::refusedAs("notes.xyz."))},
        {"gone.logarchive", "Couldn't open the file", "Couldn't open gone.logarchive: No such file or directory."},
        {"plain.logarchive", "Couldn't open the file", "Couldn't open plain.logarchive: it is not a folder."},
        {"powershell.logcat", "Couldn't open the file",
         "powershell.logcat is UTF-16 text (little-endian), as Windows PowerShell saves a command's output; Lumivane "
         "reads UTF-8. Convert it first, e.g. iconv -f UTF-16 -t UTF-8 powershell.logcat > powershell-utf8.logcat, "
         "and open the converted file."},
        {"somedir", "Couldn't open the folder",
         QString::fromStdString(WindowTesting::refusedAs("the folder somedir: it holds no .journal files."))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = f.manager();
        const std::string path = f.dir.file(c.name);
        manager.openAtLaunch({path});
        ASSERT_EQ(manager.windows().size(), 1u) << "one window, and it does not claim the file";
        auto* home = qobject_cast<MainWindow*>(manager.windows()[0]);
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(WindowModes::kindOf(home->model().mode()), WindowMode::chooser);
        EXPECT_EQ(home->windowTitle(), "Lumivane");
        EXPECT_EQ(manager.fileWindow(path), nullptr);
        EXPECT_EQ(home->model().recents(), std::vector<std::string>{}) << "not a recent file";

        ASSERT_EQ(manager.refusals().size(), 1u);
        auto* alert = qobject_cast<QMessageBox*>(manager.refusals()[0]);
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return alert->isVisible(); }));
        EXPECT_EQ(alert->parentWidget(), home);
        EXPECT_EQ(alert->windowTitle(), c.title);
        EXPECT_EQ(alert->text(), c.title);
        EXPECT_EQ(alert->informativeText(), c.message) << "the command without the tool's Markdown marks";
        // Whole: the bold heading is as wide as its text, and the box leaves a title bar room for
        // the title beside its buttons.
        auto* heading = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(heading, nullptr);
        EXPECT_GE(heading->width(), QFontMetrics(heading->font()).horizontalAdvance(c.title));
        EXPECT_GE(alert->width(), AlertBox::minimumWidth(*alert));

        if (c.name == "does-not-exist.logcat") {
            for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
                AppStyle::apply(*qApp, look);
                AppTestSupport::runFor(std::chrono::milliseconds(20));
                EXPECT_GE(alert->width(), AlertBox::minimumWidth(*alert)) << "restyled, it keeps its width";
                AppTestSupport::saveScreenshot(*alert, look == AppStyle::Appearance::dark ? "file-open-failed-dark"
                                                                                          : "file-open-failed-light");
            }
            AppStyle::apply(*qApp, AppStyle::Appearance::light);
        }

        QTest::keyClick(alert, Qt::Key_Escape);
        EXPECT_TRUE(AppTestSupport::runUntil([&] { return manager.refusals().empty(); }));
        EXPECT_EQ(manager.windows().size(), 1u) << "the home screen stays";
        home->close();
        AppTestSupport::runUntil([&] { return manager.windows().empty(); });
    }
}

// A file that cannot be opened beside one that can: the one that opens has its window and the
// other's alert stands over it; an empty home screen beside it was a window nobody asked for.
// Only when no file opens does the launch end on a home screen, with every alert over it.
TEST(WindowManagerTest, OnlyTheFilesThatOpenGetWindowsAtLaunch) {
    LaunchFixture f;
    const std::string capture = f.dir.file("daemon-capture.dlt");
    std::filesystem::copy_file(TestSupport::fixturePath("dlt/daemon-capture.dlt"), capture);
    const std::string gone = f.dir.file("gone.dlt");
    const std::string alsoGone = f.dir.file("also-gone.logcat");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool home;
    };
    const Case cases[] = {
        {"the missing file first", {gone, capture}, false},
        {"the missing file last", {capture, gone}, false},
        {"every file missing", {gone, alsoGone}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = f.manager();
        manager.openAtLaunch(c.files);
        ASSERT_EQ(manager.windows().size(), 1u) << "no extra window";
        auto* window = qobject_cast<MainWindow*>(manager.windows()[0]);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(WindowModes::kindOf(window->model().mode()), c.home ? WindowMode::chooser : WindowMode::file);
        EXPECT_EQ(manager.fileWindow(capture), c.home ? nullptr : window);
        EXPECT_EQ(manager.fileWindow(gone), nullptr);
        const size_t missing = c.home ? 2 : 1;
        ASSERT_EQ(manager.refusals().size(), missing);
        for (QWidget* alert : manager.refusals()) EXPECT_EQ(alert->parentWidget(), window);
        for (QMainWindow* open : manager.windows()) open->close();
        AppTestSupport::runUntil([&] { return manager.windows().empty(); });
    }
}

// Files dropped from a file manager each open: on the home screen the first there and the others
// in windows of their own; on a log window every one in a window of its own, the log staying. A
// file that does not open has its alert over the window of one that did; a file a window shows
// already brings that window forward.
TEST(WindowManagerTest, EveryFileDroppedOnAWindowOpens) {
    LaunchFixture f;
    auto manager = f.manager();
    f.opening = &manager;
    const auto copied = [&](const char* fixture, const char* name) {
        const std::string path = f.dir.file(name);
        std::filesystem::copy_file(TestSupport::fixturePath(fixture), path);
        return path;
    };
    const std::string capture = copied("dlt/daemon-capture.dlt", "daemon-capture.dlt");
    const std::string dump = copied("logcat/threadtime.logcat", "device.logcat");
    const std::string gone = f.dir.file("gone.dlt");
    manager.openAtLaunch({});
    ASSERT_EQ(manager.windows().size(), 1u);
    auto* home = qobject_cast<MainWindow*>(manager.windows()[0]);
    ASSERT_NE(home, nullptr);

    ASSERT_TRUE(AppTestSupport::dropFiles(*home, {capture, dump}));
    EXPECT_EQ(home->model().mode(), WindowModel::Mode(WindowModes::File{capture}));
    ASSERT_EQ(manager.windows().size(), 2u);
    QMainWindow* dumpWindow = manager.fileWindow(dump);
    ASSERT_NE(dumpWindow, nullptr);
    EXPECT_EQ(qobject_cast<MainWindow*>(dumpWindow)->model().mode(), WindowModel::Mode(WindowModes::File{dump}));

    // On a log: the log stays, a file shown already comes forward, a new one gets a window, and the
    // alert of one that does not open stands over the new one's window.
    const std::string other = copied("dlt/daemon-capture.dlt", "second-capture.dlt");
    ASSERT_TRUE(AppTestSupport::dropFiles(*home, {gone, dump, other}));
    EXPECT_EQ(home->model().mode(), WindowModel::Mode(WindowModes::File{capture}));
    ASSERT_EQ(manager.windows().size(), 3u);
    EXPECT_EQ(manager.fileWindow(dump), dumpWindow);
    ASSERT_EQ(manager.refusals().size(), 1u);
    EXPECT_EQ(manager.refusals()[0]->parentWidget(), dumpWindow) << "over the first that opened";
    for (QMainWindow* open : manager.windows()) open->close();
    AppTestSupport::runUntil([&] { return manager.windows().empty(); });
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
