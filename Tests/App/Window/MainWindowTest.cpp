// The main window on screen (offscreen) over a model with stand-ins for the network, the
// keyring and the instance: the page follows the mode, the sheets follow their flags, the alerts
// open one at a time and their dismissal clears the model's state, first show and close reach
// the model; and a picture of the window in each kind of mode and product.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "../Instances/AttachedInstanceTesting.hpp"
#include "../Instances/DirectoryTesting.hpp"
#include "../Instances/ListTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceAddressSheet.hpp"
#include "Instances/InstanceHeader.hpp"
#include "Instances/InstanceKeySheet.hpp"
#include "Instances/InstanceList.hpp"
#include "Instances/InstanceOpening.hpp"
#include "Instances/InstanceQuitAlert.hpp"
#include "LogView/LogInspectorView.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableModel.hpp"
#include "LogView/LogTableView.hpp"
#include "TestSupport/LogWindowHarness.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/PeerProcess.hpp"
#include "Search/ChipTextField.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBar.hpp"
#include "Search/SearchBarModel.hpp"
#include "Settings/AppearanceChoice.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/ProductStore.hpp"
#include "Shell/SetupHelpDialog.hpp"
#include "Shell/WindowManager.hpp"
#include "Shell/WelcomeView.hpp"
#include "Sources/AndroidConnectView.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectView.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RelayTokenKeychain.hpp"
#include "Sources/RemoteMacConnectView.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Sources/SourceDiscovery.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/AppStyle.hpp"
#include "Support/QtText.hpp"
#include "Support/ScreenFit.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"
#include "Window/LogColumn.hpp"
#include "Window/MainWindow.hpp"
#include "Window/StatusBar.hpp"
#include "StatusBarTesting.hpp"
#include "Widgets/CodeBlock.hpp"
#include "Widgets/FocusRing.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Window/WindowToolbar.hpp"
#include "WindowTesting.hpp"
#include "capture/CaptureChildren.hpp"
#include "store/EventStore.hpp"
#include "Support/EventStoreTesting.hpp"

namespace main_window_test {

using namespace std::chrono_literals;
using AppTestSupport::runFor;
using AppTestSupport::runUntil;
namespace fs = std::filesystem;

/// A desktop that states no preference: only the user's choice decides the look.
class SilentColorScheme final : public DesktopColorScheme {
public:
    std::optional<AppStyle::Appearance> preference() const override { return std::nullopt; }
};

/// The app's own appearance switch over a desktop that states no preference: light to begin
/// with, and light again when the test ends, whatever it switched to.
struct AppLook {
    explicit AppLook(Settings& settings) : switcher(settings, desktop) { apply(AppearanceChoice::light); }
    ~AppLook() { apply(AppearanceChoice::light); }
    void apply(AppearanceChoice choice) { switcher.apply(choice); }

    SilentColorScheme desktop;
    ApplicationAppearance switcher;
};

double luminance(QColor colour) {
    const auto channel = [](double value) {
        value /= 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// How a part of the window reads as drawn: its background (what its corners show, the toolbar's
/// a gradient) and its ink (the pixel that stands out most from that background).
struct Reading {
    QColor background;
    QColor ink;
    double contrast() const { return main_window_test::contrast(background, ink); }
};

Reading reading(const QImage& shot, const QWidget& window, const QWidget& part) {
    const QRect area = QRect(part.mapTo(&window, QPoint(0, 0)), part.size()).intersected(shot.rect());
    Reading out;
    if (area.isEmpty()) return out;
    int red = 0, green = 0, blue = 0;
    for (const QPoint corner : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
        const QColor colour = shot.pixelColor(corner);
        red += colour.red();
        green += colour.green();
        blue += colour.blue();
    }
    out.background = QColor(red / 4, green / 4, blue / 4);
    out.ink = out.background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor colour = shot.pixelColor(x, y);
            if (contrast(colour, out.background) > out.contrast()) out.ink = colour;
        }
    return out;
}

/// The parts a switch of palette must reach: every text and symbol of the home screen's and a
/// log page's toolbar, source bar, status bar, instances list (its header and empty card), recent
/// files and inspector that is on screen.
std::vector<std::pair<QString, const QWidget*>> toneParts(const MainWindow& window) {
    std::vector<std::pair<QString, const QWidget*>> parts;
    const auto add = [&](const QString& name, const QWidget* widget) {
        if (widget && widget->isVisibleTo(&window) && !widget->size().isEmpty()) parts.emplace_back(name, widget);
    };
    const WindowToolbar& toolbar = window.toolbar();
    for (const auto id : {ToolbarItem::Id::home, ToolbarItem::Id::newWindow, ToolbarItem::Id::pauseResume,
                          ToolbarItem::Id::clear, ToolbarItem::Id::inspector})
        add("toolbar " + toolbar.action(id).text(), toolbar.widgetForAction(&toolbar.action(id)));
    for (const QWidget* part : window.sourceBar().findChildren<QWidget*>())
        if (qobject_cast<const QLabel*>(part) || qobject_cast<const QAbstractButton*>(part))
            add(QString("source bar %1 %2").arg(part->metaObject()->className()).arg(qintptr(part)), part);
    const bool home = window.pages().currentWidget() != &window.logColumn();
    const StatusBar& status = home ? window.homeStatusBar() : window.logColumn().statusBar();
    for (const QLabel* label : status.findChildren<QLabel*>())
        if (!label->text().isEmpty() || !label->pixmap().isNull()) add("status " + label->text(), label);
    if (home) {
        const InstanceList& list = window.welcome().instanceList();
        for (const QLabel* label : list.findChildren<QLabel*>())
            if (!label->text().trimmed().isEmpty() || !label->pixmap().isNull())
                add("instances " + label->text().left(24), label);
        for (const RecentRow* row : window.welcome().recentRows())
            for (const QLabel* label : row->findChildren<QLabel*>()) add("recent " + label->text(), label);
    } else {
        for (const QLabel* label : window.logColumn().inspector().findChildren<QLabel*>())
            if (!label->text().trimmed().isEmpty() || !label->pixmap().isNull())
                add("inspector " + label->text().left(24), label);
    }
    return parts;
}

/// The texts of a status bar's leading segment, in order, with a reason that stands under the
/// bar's row last; without the joiners that keep a path on one line.
QStringList segmentTexts(const StatusBar& bar) {
    QStringList out;
    for (QLabel* label : bar.segment().findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!label->text().isEmpty()) out << label->text().remove(QChar(0x2060));
    if (QLabel* reason = bar.reason(); reason && reason->parentWidget() != &bar.segment())
        out << reason->text().remove(QChar(0x2060));
    return out;
}

class MainWindowTest : public ::testing::Test, protected WindowTesting::StandIns {
public:
    MainWindowTest() : StandIns(ProductConfig::forMode(ProductMode::standard, BundleInfo{})) {}

protected:
    void TearDown() override {
        for (auto& window : windows)
            if (window) window->close();
        runFor(30ms);
        windows.clear();
        runFor(30ms);
    }

    WindowParts setup() {
        WindowParts setup = StandIns::setup();
        setup.discovery = &discovery;
        setup.openWindow = [this] {
            if (openWindow) openWindow();
        };
        setup.makeStore = [this](const SourceDescriptor& descriptor) {
            // A folder that is not there stands for a full disk.
            const std::string folder = unavailableStores ? dir.path() + "/missing" : dir.path();
            return std::make_shared<LogStore>(LogStore::sessionPath(folder), 50ms, descriptor);
        };
        setup.timekeeper = &Timekeeper::boot();
        setup.openFileWindows = [this](const std::vector<std::string>& paths, QWidget* asking) {
            fileWindowsAsked.emplace_back(paths, asking);
        };
        if (realDLT)
            setup.makeDLT = [](const std::string& host, uint16_t port, const std::string& dbPath) {
                return std::make_shared<DLTConnectionSource>(host, port, dbPath);
            };
        return setup;
    }
    /// DLT servers are reached over TCP, not the socket pairs the test keeps.
    bool realDLT = false;
    /// The files each drop handed on to open in windows of their own, and the window that asked.
    std::vector<std::pair<std::vector<std::string>, QWidget*>> fileWindowsAsked;
    /// A window's New Window.
    std::function<void()> openWindow;

    /// A window as the app shows it: made, sized and on screen. `atDefaultSize`: sized as the
    /// window manager opens one, on the suite's 1024 by 640 screen; else 1100 by 640.
    MainWindow& open(std::optional<std::string> file = std::nullopt, ProductStore* productOf = nullptr,
                     bool atDefaultSize = false) {
        MainWindow::Services services{clipboard, opener, ListTesting::listSetup(*directory),
                                      "/opt/lumivane/bin/lumivane-mcp", QUrl("https://maker.example/")};
        WindowParts made = setup();
        if (productOf) made.product = productOf;
        windows.push_back(std::make_unique<MainWindow>(std::move(made), std::move(file), std::move(services)));
        MainWindow& window = *windows.back();
        if (atDefaultSize) ScreenFit::open(window, {WindowManager::defaultWidth, WindowManager::defaultHeight});
        else window.resize(1100, 640);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        runFor(20ms);
        return window;
    }

    using StandIns::makeInstance;
    std::shared_ptr<AttachedInstance> makeInstance() { return makeInstance(attachment()); }

    /// This computer's log tool as a fake that writes `records` records and keeps running, with
    /// a ledger of its own; all of it goes back with the object.
    struct FakeLogTool {
        explicit FakeLogTool(int records)
            : overrides("LUMIVANE_TOOL_OVERRIDES", tools.path()),
              count("LUMIVANE_FAKE_COUNT", std::to_string(records)),
              follow("LUMIVANE_FAKE_FOLLOW", std::string("1")) {
            fs::create_symlink(TestSupport::fakePath("log-source"), tools.file("lumivane-log"));
            CaptureChildren::keepList(ledger.path());
        }
        ~FakeLogTool() { CaptureChildren::keepList(ledger.path() + "-gone"); }
        TestSupport::TempDir tools, ledger;
        TestSupport::ScopedEnv overrides, count, follow;
    };
    /// A window showing a live capture of this computer, handed over the way a prepared capture is.
    MainWindow& liveWindow(bool atDefaultSize = false) {
        MainWindow& live = open(std::nullopt, nullptr, atDefaultSize);
        auto store = std::make_shared<LogStore>(LogStore::sessionPath(dir.path()), 50ms, SourceDescriptor::console());
        auto source = std::make_shared<LogProcessSource>(store->path(), LiveSourceSpec::thisMac());
        source->start(CaptureLevel::debug);
        live.model().showDevice({SourceRef::thisMac(), store, source});
        return live;
    }

    /// A copy of a fixture in the temporary folder.
    std::string fixture(const std::string& relative, const std::string& name) {
        const std::string path = dir.file(name);
        fs::copy_file(TestSupport::fixturePath(relative), path);
        return path;
    }

    /// Rows written into a window's store the way a source's reader would.
    static void fill(const LogStore& store, const std::vector<LogRow>& rows) {
        auto writer = EventStore::open(store.path(), false, store.descriptor()).value_or(nullptr);
        ASSERT_TRUE(writer);
        writer->writer().insert(rows);
    }
    static std::vector<LogRow> consoleRows(int count) {
        std::vector<LogRow> rows;
        for (int i = 0; i < count; ++i) rows.push_back(LogWindowHarness::demoRow(i));
        return rows;
    }
    static std::vector<LogRow> dltRows(int count) {
        static const char* apps[] = {"NAVI", "HMI", "AUD", "DIAG"};
        static const char* texts[] = {"route recalculated", "frame dropped", "volume 12",
                                      "session opened",     "gps fix lost",  "tuner locked"};
        std::vector<LogRow> rows;
        for (int i = 0; i < count; ++i) {
            LogRow row;
            row.timestamp = 1'765'000'000.0 + i * 0.25;
            row.level = i % 11 == 5  ? LumivaneLogLevel::Error
                        : i % 7 == 3 ? LumivaneLogLevel::Warning
                                     : LumivaneLogLevel::Info;
            row.message = texts[i % 6];
            row.s0 = "ECU1";
            row.s1 = apps[i % 4];
            row.s2 = i % 2 ? "MAIN" : "CTRL";
            row.s3 = "log";
            row.s4 = std::to_string(i % 256);
            rows.push_back(std::move(row));
        }
        return rows;
    }

    static QPushButton* button(QWidget& parent, const QString& text) {
        for (auto* button : parent.findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    static bool onHome(const MainWindow& window) { return window.pages().currentWidget() != &window.logColumn(); }

    ProductStore automotiveProduct{ProductConfig::forMode(ProductMode::automotive, BundleInfo{})};
    bool unavailableStores = false;
    /// Its first pass finds no tools here; the pause after it never ends: its clock stands still.
    AppTestSupport::FakeTime discoveryTime;
    SourceDiscovery discovery{discoveryTime};
    DirectoryTesting::Rig rig;
    std::unique_ptr<InstanceDirectory> directory = rig.make(ListTesting::searchOff());
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    std::vector<std::unique_ptr<MainWindow>> windows;
};

TEST_F(MainWindowTest, AppearingLoadsTheRecentFilesAndClosingDeletesTheStore) {
    SourceRegistry::addRecentFile(settings, "/var/log/older.logcat");
    SourceRegistry::addRecentFile(settings, "/home/me/captures/boot.logarchive");
    MainWindow& window = open();
    EXPECT_EQ(window.minimumSize(), QSize(900, 520));
    EXPECT_TRUE(onHome(window));
    EXPECT_TRUE(window.welcome().isVisible());
    ASSERT_EQ(window.welcome().recentRows().size(), 2u) << "the first showing reads the recent files";
    EXPECT_EQ(window.welcome().recentRows()[0]->path(), "/home/me/captures/boot.logarchive");
    EXPECT_EQ(segmentTexts(window.homeStatusBar()), QStringList{"Ready"});
    EXPECT_TRUE(window.homeStatusBar().isVisible());

    // Shown again after a hide, the window does not appear anew: the list the model holds stays.
    window.model().clearRecents();
    window.hide();
    window.show();
    runFor(20ms);
    EXPECT_TRUE(window.welcome().recentRows().empty());

    const std::string path = window.model().log().store().path();
    ASSERT_TRUE(fs::exists(path));
    window.close();
    runFor(20ms);
    EXPECT_FALSE(fs::exists(path)) << "closing the window deletes its session store";
}

// A recent file that has gone since: its row raises the alert over this window, which stays on its
// home screen with its title, and the file stays among the recent ones.
TEST_F(MainWindowTest, ARecentFileThatIsGoneRaisesItsAlertOverTheWindow) {
    const std::string gone = dir.file("gone.dlt");
    SourceRegistry::addRecentFile(settings, gone);
    MainWindow& window = open();
    ASSERT_EQ(window.welcome().recentRows().size(), 1u);
    QTest::mouseClick(window.welcome().recentRows()[0], Qt::LeftButton);
    runFor(20ms);
    ASSERT_NE(window.alertBox(), nullptr);
    EXPECT_EQ(window.alertBox()->parentWidget(), &window);
    EXPECT_EQ(window.alertBox()->text(), "Couldn't open the file");
    EXPECT_EQ(window.alertBox()->informativeText(), "Couldn't open gone.dlt: No such file or directory.");
    EXPECT_TRUE(onHome(window));
    EXPECT_EQ(window.windowTitle(), "Lumivane");
    EXPECT_EQ(window.model().recents(), std::vector<std::string>{gone});
}

TEST_F(MainWindowTest, ThePageAndTheBarsFollowTheMode) {
    MainWindow& home = open();
    WindowToolbar& toolbar = home.toolbar();
    EXPECT_TRUE(onHome(home));
    EXPECT_FALSE(toolbar.action(ToolbarItem::Id::home).isEnabled());
    EXPECT_FALSE(toolbar.action(ToolbarItem::Id::inspector).isVisible());
    EXPECT_EQ(home.sourceBar().content().variant, SourceBarContent::Variant::appleDevices);
    EXPECT_FALSE(toolbar.toggleViewAction()->isEnabled()) << "the toolbar cannot be hidden";

    // A DLT server: the log page with the DLT table, its connection in the status bar.
    home.model().connectDLT("ecu.local", 3490);
    EXPECT_FALSE(onHome(home));
    EXPECT_TRUE(home.logColumn().isVisible());
    ASSERT_NE(home.logColumn().table(), nullptr);
    EXPECT_EQ(home.logColumn().table()->logModel()->columns().size(),
              LogTableModel::columnsFor(SourceDescriptor::dlt()).size());
    EXPECT_TRUE(home.logColumn().table()->controller()->followsTail());
    EXPECT_EQ(home.logColumn().table()->logModel(), home.logColumn().table()->model());
    EXPECT_TRUE(toolbar.action(ToolbarItem::Id::home).isEnabled());
    EXPECT_TRUE(toolbar.action(ToolbarItem::Id::pauseResume).isEnabled());
    ASSERT_TRUE(runUntil([&] { return home.model().log().isCapturing(); }));
    EXPECT_EQ(toolbar.action(ToolbarItem::Id::pauseResume).toolTip(), "Pause log collection");
    ASSERT_TRUE(runUntil([&] {
        return segmentTexts(home.logColumn().statusBar()) == QStringList{"Connected — streaming DLT", "ecu.local:3490"};
    })) << segmentTexts(home.logColumn().statusBar()).join(" | ").toStdString();

    // The inspector switch of the toolbar reaches the column through the model; a window of the
    // default size opens with it closed.
    ASSERT_FALSE(home.logColumn().inspector().isVisible());
    toolbar.action(ToolbarItem::Id::inspector).trigger();
    EXPECT_EQ(home.model().inspectorShown(), home.logColumn().inspector().isVisible());

    // A file of the file group: the log page without following, the file's bar and segment.
    const std::string file = fixture("logcat/threadtime.logcat", "device.logcat");
    MainWindow& fileWindow = open(file);
    EXPECT_FALSE(onHome(fileWindow));
    ASSERT_NE(fileWindow.logColumn().table(), nullptr);
    EXPECT_FALSE(fileWindow.logColumn().table()->controller()->followsTail());
    EXPECT_FALSE(fileWindow.toolbar().action(ToolbarItem::Id::pauseResume).isVisible());
    EXPECT_EQ(fileWindow.sourceBar().content().variant, SourceBarContent::Variant::file);
    ASSERT_TRUE(runUntil([&] { return fileWindow.model().log().store().totalCount() > 0; }));
    ASSERT_TRUE(runUntil([&] {
        const QStringList texts = segmentTexts(fileWindow.logColumn().statusBar());
        return !texts.isEmpty() && texts.front().startsWith("Loaded ");
    })) << segmentTexts(fileWindow.logColumn().statusBar()).join(" | ").toStdString();
}

// A file that holds nothing of the kind its name says ends with the warning in the status bar,
// never "Loaded".
TEST_F(MainWindowTest, AFileOfAnotherKindShowsItsWarningInsteadOfLoaded) {
    std::string year;
    for (int i = 0; i < 5; ++i) year += "2024-06-18 09:41:0" + std::to_string(i) + ".123  1234  5678 I Tag: -v year\n";
    const std::string file = dir.file("year.logcat");
    TestSupport::writeFile(file, year);
    MainWindow& window = open(file);
    ASSERT_TRUE(runUntil([&] {
        const QStringList texts = segmentTexts(window.logColumn().statusBar());
        return texts.join(" ").contains("holds no logcat threadtime line");
    })) << segmentTexts(window.logColumn().statusBar()).join(" | ").toStdString();
    EXPECT_FALSE(segmentTexts(window.logColumn().statusBar()).join(" ").contains("Loaded "));
    runFor(100ms);
    AppTestSupport::saveScreenshot(window, "window-file-of-another-kind");
}

// What a load or a capture says reads whole in the window's status bar at the default size and
// at the narrowest: a `-v year` dump named .logcat, and a capture of this computer whose log tool
// finds no journal. The shown text carries the cause (and the advice), stops only after a whole
// word, keeps left of the counts; the hover text holds all of it, with the tool's exit status.
TEST_F(MainWindowTest, AWarningAndAnEndReasonReadWholeInTheStatusBar) {
    std::string year;
    for (int i = 10; i < 90; ++i)
        year += "2026-12-18 09:41:" + std::to_string(i % 50 + 10) + ".123  1234  5678 I Tag: line " +
                std::to_string(i) + "\n";
    const std::string file = dir.file("year.logcat");
    TestSupport::writeFile(file, year);

    const std::string noJournal = "this machine has no journal in /run/log/journal or /var/log/journal; start "
                                  "systemd-journald (with Storage=auto or persistent) so there is a log to read.";
    FakeLogTool tool(0);
    const TestSupport::ScopedEnv failing("LUMIVANE_FAKE_FAIL", "lumivane-log: " + noJournal);

    struct Case {
        const char* name;
        MainWindow* window;
        std::vector<std::string> shows;
        std::string hoverEnd;
    };
    const Case cases[] = {
        {"year", &open(file), {"year.logcat holds no logcat threadtime line"}, "time of their own."},
        {"no-journal",
         &liveWindow(),
         {"This machine has no journal in /run/log/journal or /var/log/journal", "start systemd-journald"},
         "(lumivane-log: exit status 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& window = *c.window;
        const StatusBar& bar = window.logColumn().statusBar();
        ASSERT_TRUE(runUntil([&] { return !bar.elidedShown().isEmpty(); }, 10s))
            << segmentTexts(bar).join(" | ").toStdString();
        for (const int width : {WindowManager::defaultWidth, MainWindow::smallestWidth}) {
            SCOPED_TRACE(width);
            window.resize(width, WindowManager::defaultHeight);
            runFor(50ms);
            const QString shown = bar.elidedShown();
            for (const auto& part : c.shows)
                EXPECT_TRUE(StatusBarTesting::bare(shown).contains(StatusBarTesting::bare(qtext(part))))
                    << part << " in " << shown.toStdString();
            EXPECT_FALSE(shown.contains("exit status"));
            const auto* reason = bar.reason();
            ASSERT_NE(reason, nullptr);
            EXPECT_TRUE(StatusBarTesting::readsAsTheStartOf(shown, reason->text()));
            EXPECT_TRUE(reason->toolTip().endsWith(qtext(c.hoverEnd))) << reason->toolTip().toStdString();
            EXPECT_FALSE(reason->toolTip().contains('`')) << "no Markdown marks";
            if (width == WindowManager::defaultWidth && std::string_view(c.name) == "no-journal") {
                EXPECT_FALSE(bar.reasonCut()) << "whole at the default size: " << shown.toStdString();
            }
            for (const QString& line : shown.split('\n'))
                EXPECT_FALSE(line.endsWith('/')) << "no path broken at a slash: " << shown.toStdString();
            const QRect drawn(reason->mapTo(&bar, QPoint(0, 0)), reason->size());
            EXPECT_FALSE(drawn.intersects(bar.counts().geometry())) << "the counts stay clear of the text";
            EXPECT_TRUE(bar.rect().contains(drawn)) << "the bar is as tall as the text's lines";
            AppTestSupport::saveScreenshot(window,
                                           std::string("window-status-") + c.name + "-" + std::to_string(width));
        }
    }
}

// Every end of a DLT connection in the bar, in the order state, source, reason: a refused
// connection once showed its reason in the state's place, a daemon that quit left a bare
// "Disconnected", and Pause read as "Disconnected" too.
TEST_F(MainWindowTest, TheStatusBarSaysHowADLTConnectionStandsAndWhyItEnded) {
    realDLT = true;
    std::counting_semaphore<8> hangUp{0};
    TestSupport::LoopbackServer daemon([&](int) { hangUp.acquire(); });
    struct Release {
        std::counting_semaphore<8>& gate;
        ~Release() { gate.release(4); }
    } release{hangUp};
    const uint16_t nobody = TestSupport::freeLoopbackPort();
    const QString live = QString("127.0.0.1:%1").arg(daemon.port());
    const QString refusing = QString("127.0.0.1:%1").arg(nobody);

    const auto shows = [&](MainWindow& window, const QStringList& texts) {
        const bool seen = runUntil([&] { return segmentTexts(window.logColumn().statusBar()) == texts; }, 10s);
        EXPECT_TRUE(seen) << segmentTexts(window.logColumn().statusBar()).join(" | ").toStdString();
        return seen;
    };
    const auto shoot = [&](MainWindow& window, const std::string& name) {
        for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark})
            for (const auto& [width, height] : {std::pair{1100, 640}, std::pair{900, 520}}) {
                AppStyle::apply(*qApp, look);
                window.resize(width, height);
                runFor(40ms);
                const StatusBar& bar = window.logColumn().statusBar();
                EXPECT_FALSE(bar.reasonCut()) << name << " at " << width << ": " << bar.elidedShown().toStdString();
                AppTestSupport::saveScreenshot(window, "window-status-dlt-" + name + "-" + std::to_string(width) +
                                                           (look == AppStyle::Appearance::dark ? "-dark" : ""));
            }
        AppStyle::apply(*qApp, AppStyle::Appearance::light);
        window.resize(1100, 640);
    };

    MainWindow& refused = open();
    refused.model().connectDLT("127.0.0.1", nobody);
    ASSERT_TRUE(runUntil([&] { return segmentTexts(refused.logColumn().statusBar()).size() == 3; }, 10s))
        << segmentTexts(refused.logColumn().statusBar()).join(" | ").toStdString();
    const QStringList failure = segmentTexts(refused.logColumn().statusBar());
    EXPECT_EQ(failure[0], "Not connected");
    EXPECT_EQ(failure[1], refusing);
    EXPECT_FALSE(failure[2].isEmpty()) << "why it failed, after the source";
    shoot(refused, "refused");

    MainWindow& window = open();
    WindowModel& model = window.model();
    model.connectDLT("127.0.0.1", daemon.port());
    ASSERT_TRUE(shows(window, {"Connected — streaming DLT", live}));
    model.log().togglePause();
    ASSERT_TRUE(shows(window, {"Paused", live})) << "paused, not disconnected";
    model.log().togglePause();
    ASSERT_TRUE(shows(window, {"Connected — streaming DLT", live}));
    // The daemon quits: the first, paused connection's handler returns, then the one now held.
    hangUp.release(2);
    ASSERT_TRUE(shows(window, {"Disconnected", live, SocketSource::closedByPeer}));
    shoot(window, "closed");
}

// A home screen comes up with its first card focused and marked, so Return does what that card
// says (once Qt put the focus on New Window, and Return opened a second window; before that
// the card had it without a mark); a log window with its search field. From there every stop
// of the Tab chain shows the focus (the toolbar's pickers once took it with no mark), in both
// products.
TEST_F(MainWindowTest, AWindowOpensWithNoUnseenFocusAndEveryStopShowsIt) {
    FakeLogTool tool(3);
    int newWindows = 0;
    openWindow = [&newWindows] { ++newWindows; };
    for (const bool automotive : {false, true}) {
        SCOPED_TRACE(automotive ? "automotive" : "standard");
        MainWindow& home = open(std::nullopt, automotive ? &automotiveProduct : nullptr);
        home.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
        runFor(20ms);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_FALSE(home.welcome().cards().empty());
        StartCard* firstCard = home.welcome().cards().front();
        EXPECT_EQ(focused, firstCard) << KeyboardTesting::describe({focused});
        EXPECT_TRUE(focused && FocusRing::shows(*focused))
            << "focused without a mark: " << KeyboardTesting::describe({focused});
        {
            // Return, in a window of its own: this one stays on its home screen for what follows.
            MainWindow& other = open(std::nullopt, automotive ? &automotiveProduct : nullptr);
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
            runFor(20ms);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            runFor(20ms);
            EXPECT_EQ(newWindows, 0) << "Return opens no second window";
            if (firstCard->card().action == HomeAction::liveCapture)
                EXPECT_EQ(WindowModes::kindOf(other.model().mode()), WindowMode::live);
            else EXPECT_TRUE(other.model().sheets().showDLTConnect()) << "the first card's sheet";
            other.close();
            runFor(20ms);
            home.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
            runFor(20ms);
        }
        const std::string edition = automotive ? "automotive" : "standard";
        const auto shoot = [&](MainWindow& window, const std::string& name) {
            for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
                AppStyle::apply(*qApp, look);
                runFor(20ms);
                AppTestSupport::saveScreenshot(window, name + "-" + edition +
                                                           (look == AppStyle::Appearance::dark ? "-dark" : ""));
            }
            AppStyle::apply(*qApp, AppStyle::Appearance::light);
        };
        shoot(home, "window-home-opened");
        // The keyboard's first Tab lands on a stop that shows it, and so does every later one.
        if (!QApplication::focusWidget()) QTest::keyClick(&home, Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(KeyboardTesting::describe(KeyboardTesting::unmarkedStops(home)), "") << "home screen";
        const auto pickers = home.sourceBar().findChildren<SegmentButton*>();
        ASSERT_FALSE(pickers.isEmpty());
        pickers.front()->setFocus(Qt::TabFocusReason);
        shoot(home, "window-picker-focused");

        MainWindow& log = open(std::nullopt, automotive ? &automotiveProduct : nullptr);
        log.model().connectDLT("ecu.local", 3490);
        log.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&log));
        runFor(20ms);
        ASSERT_NE(log.logColumn().searchBar(), nullptr);
        const QWidget* first = QApplication::focusWidget();
        EXPECT_TRUE(first == &log.logColumn().searchBar()->field() || first == log.logColumn().table())
            << KeyboardTesting::describe({QApplication::focusWidget()});
        // The table marks its focused row, which its own suite reads; this one has none yet.
        auto unmarked = KeyboardTesting::unmarkedStops(log);
        std::erase(unmarked, log.logColumn().table());
        EXPECT_EQ(KeyboardTesting::describe(unmarked), "") << "log window";
        // Back on its home screen, the keys start on the first card again.
        log.model().goHome();
        runFor(20ms);
        EXPECT_EQ(QApplication::focusWidget(), log.welcome().cards().front())
            << KeyboardTesting::describe({QApplication::focusWidget()});

        // A file's window likewise: its search field or its table.
        MainWindow& file = open(fixture("dlt/daemon-capture.dlt", automotive ? "automotive.dlt" : "standard.dlt"),
                                automotive ? &automotiveProduct : nullptr);
        file.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&file));
        runFor(20ms);
        ASSERT_NE(file.logColumn().searchBar(), nullptr);
        const QWidget* inFile = QApplication::focusWidget();
        EXPECT_TRUE(inFile == &file.logColumn().searchBar()->field() || inFile == file.logColumn().table())
            << KeyboardTesting::describe({QApplication::focusWidget()});
        home.close();
        log.close();
        file.close();
        runFor(20ms);
    }
}

TEST_F(MainWindowTest, TheToolbarAndTheSearchFieldActOnTheModelAndTheWindowFollows) {
    MainWindow& window = open();
    WindowModel& model = window.model();
    model.connectDLT("ecu.local", 3490);
    fill(model.log().store(), dltRows(60));
    ASSERT_TRUE(runUntil([&] { return window.logColumn().table()->model()->rowCount() == 60; }));
    // In the standard product too, a DLT window's source bar offers servers, not this computer.
    EXPECT_EQ(window.sourceBar().content().variant, SourceBarContent::Variant::automotive);

    // Typing filters the table once the pause after the last key has passed.
    SearchBar* bar = window.logColumn().searchBar();
    ASSERT_NE(bar, nullptr);
    bar->field().setFocus();
    QTest::keyClicks(&bar->field(), "tuner");
    EXPECT_EQ(model.log().filterStore().searchText(), "tuner");
    ASSERT_TRUE(runUntil([&] { return window.logColumn().table()->model()->rowCount() == 10; }))
        << window.logColumn().table()->model()->rowCount();
    EXPECT_EQ(segmentTexts(window.logColumn().statusBar()).size(), 2);
    EXPECT_TRUE(window.logColumn().statusBar().counts().text().startsWith("10 / 60"));

    // The inspector toggle shows and hides the column beside the table (closed at first in a
    // window of the default size).
    WindowToolbar& toolbar = window.toolbar();
    EXPECT_FALSE(model.inspectorShown());
    toolbar.action(ToolbarItem::Id::inspector).trigger();
    EXPECT_TRUE(model.inspectorShown());
    EXPECT_TRUE(window.logColumn().inspector().isVisible());
    toolbar.action(ToolbarItem::Id::inspector).trigger();
    EXPECT_FALSE(window.logColumn().inspector().isVisible());

    // Home: the home page again over a new, empty console store, with no search left.
    toolbar.action(ToolbarItem::Id::home).trigger();
    EXPECT_TRUE(onHome(window));
    EXPECT_EQ(segmentTexts(window.homeStatusBar()), QStringList{"Ready"});
    EXPECT_EQ(window.sourceBar().content().variant, SourceBarContent::Variant::appleDevices);
    EXPECT_FALSE(toolbar.action(ToolbarItem::Id::home).isEnabled());
    EXPECT_FALSE(toolbar.action(ToolbarItem::Id::pauseResume).isEnabled());
    EXPECT_EQ(window.logColumn().descriptorId(), SourceDescriptor::console().id);
    ASSERT_NE(window.logColumn().searchBar(), nullptr);
    EXPECT_TRUE(window.logColumn().searchBar()->field().text().isEmpty());
    runFor(50ms);
}

TEST_F(MainWindowTest, AnInstanceWindowShowsItsHeaderAndLabelAndTheStoreItFollows) {
    MainWindow& window = open();
    window.model().attach(makeInstance());
    EXPECT_FALSE(onHome(window));
    ASSERT_NE(window.logColumn().header(), nullptr);
    EXPECT_EQ(window.sourceBar().content().variant, SourceBarContent::Variant::instance);
    EXPECT_EQ(window.toolbar().action(ToolbarItem::Id::clear).toolTip(),
              "Clear this window. The instance keeps its rows.");

    auto stream = [&] {
        runUntil([&] { return !instance->requests.empty(); }, 10s);
        return instance->requests.empty() ? nullptr : instance->requests.back().stream;
    }();
    ASSERT_NE(stream, nullptr);
    AttachedInstanceTesting::begin(stream, "s1", 0);
    ASSERT_TRUE(AttachedInstanceTesting::send(stream, 30, 30));
    ASSERT_TRUE(runUntil([&] { return window.logColumn().table()->model()->rowCount() == 30; }, 10s));
    EXPECT_EQ(window.logColumn().table()->logModel(), window.logColumn().table()->model());
    // The header, the label and the status bar say the same about the instance.
    const InstanceHeaderText header = window.model().log().attached()->headerText();
    EXPECT_EQ(window.logColumn().header()->text(), header);
    EXPECT_TRUE(segmentTexts(window.logColumn().statusBar()).contains(QString::fromStdString(header.title)));
    EXPECT_EQ(window.toolbar().action(ToolbarItem::Id::pauseResume).toolTip(),
              "Pause this window: it takes no more rows and stays connected as a viewer of the instance");
    window.logColumn().table()->selectRow(4);
    runFor(50ms);
    AppTestSupport::saveScreenshot(window, "window-instance");
}

TEST_F(MainWindowTest, AnAlertOpensForWhatWentWrongAndItsDismissalClearsTheModelsText) {
    MainWindow& window = open();
    // A name that would be markup is shown as it is.
    const std::string odd = dir.file("<b>notes.xyz");
    TestSupport::writeFile(odd, "nothing to read");
    window.model().openFile(odd);
    ASSERT_NE(window.alertBox(), nullptr);
    QMessageBox& box = *window.alertBox();
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.windowModality(), Qt::WindowModal);
    EXPECT_EQ(box.text(), "Couldn't open the file");
    EXPECT_EQ(box.informativeText(), QString::fromStdString(WindowTesting::refusedAs("<b>notes.xyz.")));
    auto* message = box.findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    AppTestSupport::saveScreenshot(box, "window-alert");
    EXPECT_TRUE(onHome(window)) << "the window stays where it was";

    // The one button is OK, and it clears the text, so the next attempt raises it again.
    ASSERT_EQ(box.buttons().size(), 1);
    EXPECT_EQ(box.buttons().front()->text(), "OK");
    box.buttons().front()->click();
    runFor(20ms);
    EXPECT_FALSE(window.model().sheets().loadError().has_value());
    EXPECT_EQ(window.alertBox(), nullptr);
    window.model().openFile(odd);
    ASSERT_NE(window.alertBox(), nullptr);

    // Escape dismisses too.
    QTest::keyClick(window.alertBox(), Qt::Key_Escape);
    runFor(20ms);
    EXPECT_FALSE(window.model().sheets().loadError().has_value());
    EXPECT_EQ(window.alertBox(), nullptr);
}

TEST_F(MainWindowTest, AlertsRaisedTogetherOpenOneAfterTheOther) {
    // A window whose store could not be made says so when it appears.
    unavailableStores = true;
    MainWindow& window = open();
    WindowModel& model = window.model();
    ASSERT_TRUE(model.sheets().showStoreUnavailable());
    ASSERT_NE(window.alertBox(), nullptr);
    EXPECT_EQ(window.alertBox()->windowTitle(), WindowAlert::storeUnavailableTitle);
    EXPECT_EQ(window.alertBox()->informativeText(), WindowAlert::storeUnavailableMessage);

    // A second alert waits behind the one on screen.
    const std::string odd = dir.file("a.xyz");
    TestSupport::writeFile(odd, "");
    model.openFile(odd);
    ASSERT_TRUE(model.sheets().loadError().has_value());
    EXPECT_EQ(window.alertBox()->windowTitle(), WindowAlert::storeUnavailableTitle);
    window.alertBox()->buttons().front()->click();
    runFor(20ms);
    EXPECT_FALSE(model.sheets().showStoreUnavailable());
    ASSERT_NE(window.alertBox(), nullptr);
    EXPECT_EQ(window.alertBox()->windowTitle(), WindowAlert::loadErrorTitle);
    EXPECT_EQ(window.alertBox()->informativeText(), QString::fromStdString(WindowTesting::refusedAs("a.xyz.")));
    EXPECT_TRUE(model.sheets().loadError().has_value());

    // An alert the model clears by itself leaves the screen without being dismissed again.
    model.sheets().dismissAlert(WindowModel::AlertKind::loadError);
    runFor(20ms);
    EXPECT_EQ(window.alertBox(), nullptr);
}

TEST_F(MainWindowTest, ASheetOpensOnItsFlagAndItsCancelClearsIt) {
    MainWindow& window = open();
    WindowModel& model = window.model();

    // DLT: the texts the user types live in the model; Cancel closes.
    model.performHomeAction(HomeAction::connectDLTServer);
    ASSERT_NE(window.dltSheet(), nullptr);
    QDialog* dlt = window.dltSheet();
    EXPECT_TRUE(dlt->isVisible());
    EXPECT_EQ(dlt->windowModality(), Qt::WindowModal);
    auto* dltView = dlt->findChild<DLTConnectView*>();
    ASSERT_NE(dltView, nullptr);
    EXPECT_EQ(dltView->host(), "localhost");
    dltView->hostField().setText("ecu.local");
    EXPECT_EQ(model.sheets().dltHost(), "ecu.local");
    AppTestSupport::saveScreenshot(*dlt, "window-dlt-sheet");
    dltView->cancelButton().click();
    EXPECT_FALSE(model.sheets().showDLTConnect());
    EXPECT_EQ(window.dltSheet(), nullptr);
    runFor(20ms);
    // Reopened, it shows what was typed; Escape on the sheet cancels too.
    model.sheets().setShowDLTConnect(true);
    ASSERT_NE(window.dltSheet(), nullptr);
    EXPECT_EQ(window.dltSheet()->findChild<DLTConnectView*>()->host(), "ecu.local");
    window.dltSheet()->reject();
    EXPECT_FALSE(model.sheets().showDLTConnect());
    EXPECT_EQ(window.dltSheet(), nullptr);

    // Android: the device sheet; Cancel clears its flag.
    model.performHomeAction(HomeAction::connectAndroid);
    ASSERT_NE(window.androidSheet(), nullptr);
    EXPECT_TRUE(window.androidSheet()->isVisible());
    window.androidSheet()->cancelButton().click();
    EXPECT_FALSE(model.sheets().showAndroidConnect());
    EXPECT_EQ(window.androidSheet(), nullptr);

    // Remote computer: the token kept for the last host and port is filled in; the fields are
    // written as typed, and Connect uses them.
    model.sheets().setRemoteHost("build.local");
    RelayTokenKeychain::saveToken(secrets, std::string("s3cret"), "build.local", 21570);
    model.performHomeAction(HomeAction::connectRemoteMac);
    ASSERT_NE(window.remoteSheet(), nullptr);
    auto* remote = window.remoteSheet()->findChild<RemoteMacConnectView*>();
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->host(), "build.local");
    EXPECT_EQ(remote->token(), "s3cret");
    remote->levelPicker().setCurrentIndex(remote->levelPicker().findData("debug"));
    EXPECT_EQ(model.sheets().remoteLevel(), "debug");
    remote->portField().setText("21571");
    EXPECT_EQ(model.sheets().remotePort(), "21571");
    remote->cancelButton().click();
    EXPECT_FALSE(model.sheets().showRemoteConnect());
    EXPECT_EQ(window.remoteSheet(), nullptr);
    EXPECT_TRUE(onHome(window));

    // Connect in the DLT sheet leaves the home screen for the server, and the sheet goes.
    model.sheets().setShowDLTConnect(true);
    auto* view = window.dltSheet()->findChild<DLTConnectView*>();
    view->portField().setText("3491");
    view->connectButton().click();
    EXPECT_EQ(model.mode(), WindowModel::Mode(WindowModes::Server{"ecu.local", 3491}));
    EXPECT_EQ(window.dltSheet(), nullptr);
    EXPECT_FALSE(onHome(window));
}

TEST_F(MainWindowTest, EachControlOfASheetShowsItsFocusAndEscapeFromAnyClosesIt) {
    MainWindow& window = open();
    WindowModel& model = window.model();
    struct Sheet {
        const char* name;
        std::function<void(bool)> show;
        std::function<QWidget*()> sheet;
        std::function<bool()> shown;
    };
    const Sheet sheets[] = {
        {"DLT", [&](bool on) { model.sheets().setShowDLTConnect(on); }, [&]() -> QWidget* { return window.dltSheet(); },
         [&] { return model.sheets().showDLTConnect(); }},
        {"Android", [&](bool on) { model.sheets().setShowAndroidConnect(on); },
         [&]() -> QWidget* { return window.androidSheet(); }, [&] { return model.sheets().showAndroidConnect(); }},
        {"remote", [&](bool on) { model.sheets().setShowRemoteConnect(on); },
         [&]() -> QWidget* { return window.remoteSheet(); }, [&] { return model.sheets().showRemoteConnect(); }},
    };
    for (const Sheet& kind : sheets) {
        SCOPED_TRACE(kind.name);
        const auto round = KeyboardTesting::escapeFromEveryStop(
            [&] {
                kind.show(true);
                return kind.sheet();
            },
            [&] { return !kind.shown() && !kind.sheet(); });
        EXPECT_GE(round.stops, 2u) << "at least a button besides Cancel";
        EXPECT_EQ(round.unmarked, "") << "each stop shows the focus";
        EXPECT_EQ(round.leftOpen, "") << "Escape closes the sheet from each stop";
        kind.show(false);
        runFor(20ms);
    }
}

TEST_F(MainWindowTest, PicturesOfTheWindowInEachMode) {
    // The home screen of each product.
    MainWindow& home = open();
    AppTestSupport::saveScreenshot(home, "main-chooser");
    MainWindow& automotive = open(std::nullopt, &automotiveProduct);
    EXPECT_EQ(automotive.sourceBar().content().variant, SourceBarContent::Variant::automotive);
    AppTestSupport::saveScreenshot(automotive, "main-chooser-automotive");

    // A DLT server's window in the automotive product.
    automotive.model().connectDLT("192.168.7.2", 3490);
    fill(automotive.model().log().store(), dltRows(60));
    ASSERT_TRUE(runUntil([&] {
        return automotive.logColumn().table()->model()->rowCount() == 60 &&
               segmentTexts(automotive.logColumn().statusBar()).contains("Connected — streaming DLT");
    }));
    automotive.logColumn().table()->selectRow(5);
    runFor(100ms);
    AppTestSupport::saveScreenshot(automotive, "window-dlt");

    // A window of the file group, and a file opened from the home screen.
    MainWindow& fileWindow = open(fixture("decoders/lumivanekit-export.lvlog", "demo-export.lvlog"));
    ASSERT_TRUE(runUntil([&] {
        return fileWindow.model().log().fileController() && !fileWindow.model().log().fileController()->isRunning() &&
               fileWindow.logColumn().table()->model()->rowCount() > 0;
    }));
    runFor(100ms);
    AppTestSupport::saveScreenshot(fileWindow, "main-file");
    MainWindow& opened = open();
    opened.model().openFile(fixture("logcat/threadtime.logcat", "device.logcat"));
    ASSERT_TRUE(runUntil([&] {
        return opened.model().log().fileController() && !opened.model().log().fileController()->isRunning() &&
               opened.logColumn().table()->model()->rowCount() > 0;
    }));
    opened.logColumn().table()->selectRow(1);
    runFor(100ms);
    AppTestSupport::saveScreenshot(opened, "window-file");

    // A live capture of this computer, the log tool a fake that writes 300 records and keeps
    // running; handed to the window the way a prepared capture is.
    FakeLogTool tool(300);
    MainWindow& live = liveWindow();
    ASSERT_TRUE(runUntil([&] { return live.logColumn().table()->model()->rowCount() == 300; }, 10s));
    EXPECT_EQ(segmentTexts(live.logColumn().statusBar()).front(), "Capturing");
    EXPECT_EQ(live.toolbar().action(ToolbarItem::Id::pauseResume).toolTip(), "Pause log collection");
    live.logColumn().table()->selectRow(297);
    runFor(100ms);
    AppTestSupport::saveScreenshot(live, "window-live");
    live.close();
    runUntil([] { return CaptureChildren::all().empty(); }, 5s);
    EXPECT_TRUE(CaptureChildren::all().empty()) << "closing the window stops its capture";
}

// A keyboard-only user of a live window reaches the toolbar by Tab from the search field, and its
// items by their keys from the field, which also stand in the window's View and Capture menus.
// A file dropped on the home screen opens there as the Open File card's pick does, or raises the
// alert that says what the app opens; a log page takes a drop too and hands every file on to open
// in a window of its own (the log page was once refused a drop, though the README said it opened).
TEST_F(MainWindowTest, AFileDroppedOnTheHomeScreenOpensThereAndOnALogInAWindowOfItsOwn) {
    const std::string capture = fixture("dlt/daemon-capture.dlt", "dropped.dlt");
    TestSupport::writeFile(dir.file("dpkg.log"), "2026-12-20 09:14:02 startup archives unpack\n");
    MainWindow& home = open();
    ASSERT_TRUE(AppTestSupport::dropFiles(home, {dir.file("dpkg.log")}));
    ASSERT_NE(home.alertBox(), nullptr);
    EXPECT_EQ(home.alertBox()->informativeText(), QString::fromStdString(WindowTesting::refusedAs("dpkg.log.")));
    EXPECT_TRUE(onHome(home));
    EXPECT_TRUE(fileWindowsAsked.empty());
    home.alertBox()->buttons().front()->click();
    runFor(20ms);

    ASSERT_TRUE(AppTestSupport::dropFiles(home, {capture}));
    EXPECT_EQ(home.model().mode(), WindowModel::Mode(WindowModes::File{capture}));
    ASSERT_TRUE(runUntil([&] { return home.logColumn().table()->model()->rowCount() == 26; }));
    ASSERT_TRUE(AppTestSupport::dropFiles(home, {dir.file("dpkg.log"), capture}));
    EXPECT_EQ(home.model().mode(), WindowModel::Mode(WindowModes::File{capture})) << "the log stays";
    ASSERT_EQ(fileWindowsAsked.size(), 1u);
    EXPECT_EQ(fileWindowsAsked[0].first, (std::vector<std::string>{dir.file("dpkg.log"), capture}));
    EXPECT_EQ(fileWindowsAsked[0].second, &home) << "their alerts may stand over the window dropped on";
    EXPECT_FALSE(AppTestSupport::dropFiles(home, {})) << "a drag without files is not taken";
}

// A journal folder whose file the journal bridge cannot read opens with no rows: the status bar
// says why in the bridge's words and names journalctl --verify, where it once said "Loaded".
TEST_F(MainWindowTest, AJournalThatCannotBeReadSaysWhyInTheStatusBar) {
    TestSupport::TempDir tools;
    fs::create_symlink(TestSupport::binPath("lumivane-log"), tools.file("lumivane-log"));
    const TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", tools.path());
    const std::string folder = dir.file("server journal");
    fs::create_directories(folder);
    // A journal file's signature and nothing sd-journal can read after it.
    TestSupport::writeFile(folder + "/system.journal", "LPKSHHRH" + std::string(4000, '\0'));
    MainWindow& window = open();
    window.model().openFile(folder);
    FileCaptureController* const file = window.model().log().fileController();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(runUntil([&] { return file->isComplete(); }, 20s));
    EXPECT_TRUE(
        runUntil([&] { return segmentTexts(window.logColumn().statusBar()).join(' ').startsWith("Couldn't read"); }));
    const QString shown = segmentTexts(window.logColumn().statusBar()).join(' ');
    EXPECT_TRUE(shown.startsWith("Couldn't read server journal. The journal cannot be read: ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("system.journal is damaged; journalctl --file ")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Loaded")) << shown.toStdString();
    EXPECT_EQ(window.logColumn().table()->model()->rowCount(), 0);
    AppTestSupport::saveScreenshot(window, "window-journal-unreadable");
}

TEST_F(MainWindowTest, ALiveWindowsToolbarIsReachedByTabAndByItsKeys) {
    FakeLogTool tool(300);
    MainWindow& live = liveWindow();
    WindowModel& model = live.model();
    ASSERT_TRUE(runUntil([&] { return live.logColumn().table()->model()->rowCount() == 300; }, 10s));
    live.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&live));
    ASSERT_NE(live.logColumn().searchBar(), nullptr);
    QWidget& field = live.logColumn().searchBar()->field();
    field.setFocus(Qt::OtherFocusReason);
    runFor(20ms);

    const WindowToolbar& toolbar = live.toolbar();
    using Id = ToolbarItem::Id;
    const std::pair<Id, const char*> menus[] = {
        {Id::home, "&View"}, {Id::inspector, "&View"}, {Id::pauseResume, "&Capture"}, {Id::clear, "&Capture"}};
    for (const auto& [id, menu] : menus) {
        QAction* action = &toolbar.action(id);
        EXPECT_TRUE(live.actions().contains(action)) << menu;
        EXPECT_EQ(action->property(WindowManager::menuProperty).toString(), QString::fromLatin1(menu));
    }
    const auto home = toolbar.widgetForAction(&toolbar.action(Id::home));
    const auto stops = KeyboardTesting::chain(false, home);
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.back(), home) << "Shift+Tab from the search field reaches Home";
    field.setFocus(Qt::OtherFocusReason);
    runFor(20ms);

    const auto press = [&](const QKeySequence& keys) {
        QTest::keySequence(QApplication::focusWidget(), keys);
        runFor(20ms);
    };
    press(QKeySequence(Qt::Key_F9));
    EXPECT_TRUE(model.inspectorShown());
    press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    ASSERT_TRUE(runUntil([&] { return !model.log().isCapturing(); }));
    EXPECT_EQ(toolbar.action(Id::pauseResume).toolTip(), "Resume log collection");
    press(QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_TRUE(runUntil([&] { return live.logColumn().table()->model()->rowCount() == 0; })) << "cleared";
    press(QKeySequence(Qt::ALT | Qt::Key_Home));
    EXPECT_TRUE(onHome(live));
    live.close();
    runUntil([] { return CaptureChildren::all().empty(); }, 5s);
}

TEST_F(MainWindowTest, ADltOrLogcatRowReadsAtTheDefaultSizeAndACutTextShowsWhole) {
    const struct {
        const char* name;
        const char* fixture;
        const char* file;
        const char* lastSlot;  // the column just before the payload
    } cases[] = {
        {"dlt", "dlt/daemon-capture.dlt", "daemon-capture.dlt", "Count"},
        {"logcat", "logcat/threadtime.logcat", "device.logcat", "PID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& window = open(fixture(c.fixture, c.file));
        ASSERT_TRUE(runUntil([&] {
            return window.model().log().fileController() && !window.model().log().fileController()->isRunning() &&
                   window.logColumn().table() && window.logColumn().table()->model()->rowCount() > 0;
        }));
        runFor(50ms);
        LogTableView& table = *window.logColumn().table();
        const int payload = table.model()->columnCount() - 1;
        ASSERT_EQ(table.model()->headerData(payload, Qt::Horizontal).toString(), "Payload");
        ASSERT_EQ(table.model()->headerData(payload - 1, Qt::Horizontal).toString(), c.lastSlot);
        // Sixty characters of this file's own messages, in the table's font.
        QString sample;
        for (int r = 0; sample.size() < 60 && r < table.model()->rowCount(); ++r)
            sample += table.model()->index(r, payload).data().toString() + " ";
        ASSERT_GE(sample.size(), 60);
        const int sixty = table.fontMetrics().horizontalAdvance(sample.left(60));
        const auto payloadInView = [&] {
            return table.columnViewportPosition(payload) + table.columnWidth(payload) <= table.viewport()->width();
        };

        // 1100 by 640: the inspector starts closed and the message has room for 60 characters,
        // its column ending inside the view, so that a cut text shows its ellipsis.
        EXPECT_FALSE(window.model().inspectorShown());
        EXPECT_FALSE(window.logColumn().inspector().isVisible());
        EXPECT_GE(table.columnWidth(payload), sixty) << "60 characters take " << sixty;
        EXPECT_TRUE(payloadInView());
        AppTestSupport::saveScreenshot(window, std::string("window-columns-") + c.name + "-1100");
        qApp->setPalette(AppStyle::palette(AppStyle::Appearance::dark));
        runFor(50ms);
        AppTestSupport::saveScreenshot(window, std::string("window-columns-") + c.name + "-1100-dark");
        qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
        runFor(30ms);

        // At the smallest size every column still shows, the payload and the one before it too.
        window.resize(MainWindow::smallestWidth, MainWindow::smallestHeight);
        runFor(50ms);
        EXPECT_EQ(table.horizontalScrollBar()->maximum(), 0) << "nothing beyond the view";
        EXPECT_TRUE(payloadInView());
        EXPECT_GE(table.columnWidth(payload), table.fontMetrics().horizontalAdvance(sample.left(40)));
        AppTestSupport::saveScreenshot(window, std::string("window-columns-") + c.name + "-900");

        // The inspector opened beside it leaves the message its least width (the table scrolls
        // sideways to it); a message it cuts shows whole on hover and in the inspector.
        window.toolbar().action(ToolbarItem::Id::inspector).trigger();
        runFor(50ms);
        ASSERT_TRUE(window.logColumn().inspector().isVisible());
        EXPECT_GE(window.logColumn().inspector().width(), LogColumn::inspectorMinWidth);
        EXPECT_GE(table.columnWidth(payload),
                  table.fontMetrics().averageCharWidth() * LogTableView::payloadMinimumCharacters);
        int cut = -1;
        for (int r = 0; cut < 0 && r < table.model()->rowCount(); ++r)
            if (table.cutText(table.model()->index(r, payload))) cut = r;
        ASSERT_GE(cut, 0) << "a message longer than the column";
        const QModelIndex cell = table.model()->index(cut, payload);
        const QString whole = cell.data().toString();
        EXPECT_EQ(table.cutText(cell), whole);
        table.scrollTo(table.model()->index(cut, 0));
        runFor(20ms);
        const QPoint at = (table.visualRect(cell) & table.viewport()->rect()).center();
        QHelpEvent hover(QEvent::ToolTip, at, table.viewport()->mapToGlobal(at));
        QApplication::sendEvent(table.viewport(), &hover);
        EXPECT_EQ(QToolTip::text(), whole);
        table.selectRow(cut);
        runFor(50ms);
        auto* message = window.logColumn().inspector().findChild<QPlainTextEdit*>("message");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->toPlainText().simplified(), whole.simplified());
        AppTestSupport::saveScreenshot(window, std::string("window-columns-") + c.name + "-900-inspector");
        QToolTip::hideText();
        window.close();
    }
}

// On a 1024 by 640 screen the home window opens within it, its status bar and both columns in
// view without scrolling sideways (once its right edge and status bar were off screen), and so
// does every sheet and alert it opens. Pictures in both looks.
TEST_F(MainWindowTest, OnASmallScreenTheHomeWindowAndWhatItOpensFitTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1024, 640));
    MainWindow& home = open(std::nullopt, nullptr, true);
    EXPECT_TRUE(runUntil([&] { return area.contains(home.frameGeometry()); }));
    const QRect inside = home.rect();
    const auto shown = [&](const QWidget& part) {
        return inside.contains(QRect(part.mapTo(&home, QPoint(0, 0)), part.size()));
    };
    EXPECT_TRUE(shown(home.homeStatusBar()));
    EXPECT_TRUE(shown(home.welcome().rightColumn()));
    const auto* page = home.welcome().findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0) << "nothing beyond the right edge";
    // The commands of the instances' card show whole, none of them under its copy button.
    const auto blocks = home.welcome().findChildren<CodeBlock*>();
    EXPECT_FALSE(blocks.isEmpty());
    for (const CodeBlock* block : blocks) {
        SCOPED_TRACE(block->text().toStdString());
        const QTextEdit* text = block->wrappedText();
        ASSERT_NE(text, nullptr);
        EXPECT_LE(text->geometry().right(), block->copyButton()->geometry().left());
        EXPECT_LE(text->document()->size().width(), text->viewport()->width());
        EXPECT_LE(text->document()->size().height(), text->viewport()->height());
    }
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        AppStyle::apply(*qApp, look);
        runFor(30ms);
        AppTestSupport::saveScreenshot(home, std::string("window-small-home") +
                                                 (look == AppStyle::Appearance::dark ? "-dark" : ""));
    }
    AppStyle::apply(*qApp, AppStyle::Appearance::light);

    const auto fits = [&](QWidget* opened, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_NE(opened, nullptr);
        ASSERT_TRUE(runUntil([&] { return opened->isVisible(); }));
        EXPECT_TRUE(runUntil([&] { return area.contains(opened->frameGeometry()); }))
            << opened->frameGeometry().width() << "x" << opened->frameGeometry().height();
    };
    WindowSheets& sheets = home.model().sheets();
    sheets.setShowDLTConnect(true);
    fits(home.dltSheet(), "DLT sheet");
    sheets.setShowDLTConnect(false);
    sheets.setShowAndroidConnect(true);
    fits(home.androidSheet(), "Android sheet");
    sheets.setShowAndroidConnect(false);
    sheets.setShowRemoteConnect(true);
    fits(home.remoteSheet(), "remote sheet");
    sheets.setShowRemoteConnect(false);
    sheets.setClearError("The old session could not be ended: a long reason that wraps onto more than one line");
    fits(home.alertBox(), "alert");
    sheets.dismissAlert(WindowAlert::Kind::clearError);
    for (StartCard* card : home.welcome().cards())
        if (card->card().action == HomeAction::aiTools) card->click();
    fits(home.welcome().setupHelp(), "AI tool setup help");
}

// On a 1024 by 640 screen a window opens within it, frame and all, and every kind of log
// shows all its columns at that size, the Source of a console log included; opening the
// inspector after a message's cell was clicked, and going to the next row, leave the row
// numbers and the times in view. Pictures in both looks, with the inspector and without.
TEST_F(MainWindowTest, OnASmallScreenEveryLogShowsItsColumnsAndTheInspectorScrollsNoneAway) {
    FakeLogTool tool(300);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1024, 640));
    const struct {
        const char* name;
        const char* fixture;  // none: this computer's live log
        const char* file;
        int rows;
    } cases[] = {
        {"live", nullptr, nullptr, 300},
        {"export", "decoders/lumivanekit-export.lvlog", "export.lvlog", 0},
        {"logcat", "logcat/threadtime.logcat", "small.logcat", 0},
        {"dlt", "dlt/daemon-capture.dlt", "small.dlt", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& window = c.fixture ? open(fixture(c.fixture, c.file), nullptr, true) : liveWindow(true);
        ASSERT_TRUE(runUntil(
            [&] {
                LogTableView* table = window.logColumn().table();
                if (!table || table->model()->rowCount() == 0) return false;
                if (c.rows) return table->model()->rowCount() == c.rows;
                return window.model().log().fileController() && !window.model().log().fileController()->isRunning();
            },
            10s));
        EXPECT_TRUE(runUntil([&] { return area.contains(window.frameGeometry()); }));
        LogTableView& table = *window.logColumn().table();
        QScrollBar& sideways = *table.horizontalScrollBar();
        const int last = table.model()->columnCount() - 1;
        EXPECT_EQ(sideways.maximum(), 0) << "every column in view";
        EXPECT_EQ(table.columnViewportPosition(last) + table.columnWidth(last), table.viewport()->width());
        EXPECT_FALSE(window.model().inspectorShown()) << "no room for it at this size";
        const std::string picture = std::string("window-small-") + c.name;
        const auto shoot = [&](const std::string& name) {
            for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
                AppStyle::apply(*qApp, look);
                runFor(30ms);
                AppTestSupport::saveScreenshot(window, name + (look == AppStyle::Appearance::dark ? "-dark" : ""));
            }
            AppStyle::apply(*qApp, AppStyle::Appearance::light);
            runFor(20ms);
        };
        shoot(picture);

        const int payload = [&] {
            for (int col = 0; col <= last; ++col)
                if (table.model()->headerData(col, Qt::Horizontal).toString() == "Payload") return col;
            return -1;
        }();
        ASSERT_GE(payload, 0);
        const int row = std::min(3, table.model()->rowCount() - 2);
        table.scrollTo(table.model()->index(row, 0));
        const QModelIndex message = table.model()->index(row, payload);
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(message).center());
        QTest::keyClick(&table, Qt::Key_F9);
        ASSERT_TRUE(runUntil([&] { return window.logColumn().inspector().isVisible(); }));
        // Past the moment a click's own scroll comes (a double click's interval after it).
        runFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 200));
        QTest::keyClick(&table, Qt::Key_Down);
        runFor(30ms);
        EXPECT_EQ(sideways.value(), 0);
        for (int col = 0; col < 3; ++col) {
            SCOPED_TRACE(table.model()->headerData(col, Qt::Horizontal).toString().toStdString());
            EXPECT_GE(table.columnViewportPosition(col), 0);
            EXPECT_LE(table.columnViewportPosition(col) + table.columnWidth(col), table.viewport()->width());
        }
        shoot(picture + "-inspector");
        window.close();
        runFor(30ms);
    }
    runUntil([] { return CaptureChildren::all().empty(); }, 5s);
}

TEST_F(MainWindowTest, TheDarkLookReachesEveryTextAndSymbolAndTheLightOneComesBack) {
    // The app's own switch: the stored choice set on the whole application at once.
    AppLook appearance(settings);

    SourceRegistry::addRecentFile(settings, "/var/log/daemon-capture.dlt");
    MainWindow& home = open();
    ASSERT_EQ(home.welcome().recentRows().size(), 1u);
    ASSERT_TRUE(home.welcome().instanceList().emptyCard());

    // A live page with a row selected, so the inspector shows its labels and symbols.
    FakeLogTool tool(40);
    MainWindow& live = liveWindow();
    ASSERT_TRUE(runUntil([&] { return live.logColumn().table()->model()->rowCount() == 40; }, 10s));
    live.logColumn().table()->selectRow(37);
    runFor(100ms);

    // Every part reads in each look; in dark its ink is lighter than its background, in light darker.
    const auto check = [&](MainWindow& window, AppStyle::Appearance look, const char* picture) {
        const QImage shot = window.grab().toImage();
        if (picture) AppTestSupport::saveScreenshot(window, picture);
        const auto parts = toneParts(window);
        EXPECT_GE(parts.size(), 8u);
        std::map<QString, Reading> out;
        for (const auto& [name, part] : parts) {
            const Reading read = reading(shot, window, *part);
            // Disabled toolbar symbols and tertiary text are meant to be faint, yet readable.
            EXPECT_GE(read.contrast(), 2.2) << name.toStdString() << ": " << read.ink.name().toStdString() << " on "
                                            << read.background.name().toStdString();
            // A label's own text colour, over what it is drawn on: its ink may be a neighbour's.
            if (const auto* label = qobject_cast<const QLabel*>(part); label && !label->text().isEmpty()) {
                const QColor text = label->palette().color(label->foregroundRole());
                const double a = text.alphaF();
                const QColor over = QColor::fromRgbF(float(a * text.redF() + (1 - a) * read.background.redF()),
                                                     float(a * text.greenF() + (1 - a) * read.background.greenF()),
                                                     float(a * text.blueF() + (1 - a) * read.background.blueF()));
                EXPECT_GE(contrast(over, read.background), 2.2)
                    << name.toStdString() << ": text " << text.name(QColor::HexArgb).toStdString();
            }
            if (look == AppStyle::Appearance::dark)
                EXPECT_GT(luminance(read.ink), luminance(read.background)) << name.toStdString();
            else EXPECT_LT(luminance(read.ink), luminance(read.background)) << name.toStdString();
            out[name] = read;
        }
        return out;
    };
    const auto homeLight = check(home, AppStyle::Appearance::light, nullptr);
    const auto liveLight = check(live, AppStyle::Appearance::light, nullptr);

    appearance.apply(AppearanceChoice::dark);
    runFor(50ms);
    check(home, AppStyle::Appearance::dark, "main-chooser-dark");
    check(live, AppStyle::Appearance::dark, "window-live-dark");

    // Back in light, everything is drawn as before the switch.
    appearance.apply(AppearanceChoice::light);
    runFor(50ms);
    for (const auto& [window, before] : {std::pair{&home, &homeLight}, std::pair{&live, &liveLight}}) {
        const auto after = check(*window, AppStyle::Appearance::light, nullptr);
        for (const auto& [name, read] : *before) {
            ASSERT_TRUE(after.contains(name)) << name.toStdString();
            EXPECT_EQ(after.at(name).ink, read.ink) << name.toStdString();
            EXPECT_EQ(after.at(name).background, read.background) << name.toStdString();
        }
    }
    live.close();
    runUntil([] { return CaptureChildren::all().empty(); }, 5s);
}

// A store that turns unreadable under a loaded file: the table keeps its rows, the status bar
// says why in SQLite's words (in both looks), and the words go once a read succeeds again.
TEST_F(MainWindowTest, AStoreThatCannotBeReadSaysWhyInTheStatusBarUntilItCanAgain) {
    AppLook appearance(settings);

    MainWindow& window = open(fixture("logcat/threadtime.logcat", "device.logcat"));
    ASSERT_TRUE(runUntil([&] {
        return window.model().log().fileController() && !window.model().log().fileController()->isRunning() &&
               window.logColumn().table()->model()->rowCount() > 0;
    }));
    const int rows = window.logColumn().table()->model()->rowCount();
    const StatusBar& bar = window.logColumn().statusBar();
    const QStringList loaded = segmentTexts(bar);
    EXPECT_EQ(bar.findChild<QLabel*>(StatusBar::elidedName), nullptr);

    // The table's schema made malformed behind the window's back, as a damaged file reads.
    const LogStore& store = window.model().log().store();
    auto writer = EventStore::open(store.path(), false, store.descriptor()).value_or(nullptr);
    ASSERT_TRUE(writer);
    const auto exec = [&](const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(connectionOf(*writer), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    };
    int version = 0;
    sqlite3_exec(
        connectionOf(*writer), "PRAGMA schema_version",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        },
        &version, nullptr);
    ASSERT_GT(version, 0);
    std::string tableSql;
    sqlite3_exec(
        connectionOf(*writer), "SELECT sql FROM sqlite_schema WHERE name = 'events'",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0];
            return 0;
        },
        &tableSql, nullptr);
    ASSERT_FALSE(tableSql.empty());
    const auto setTableSql = [&](const std::string& sql) {
        exec("PRAGMA writable_schema = ON");
        char* quoted = sqlite3_mprintf("%Q", sql.c_str());
        exec(std::string("UPDATE sqlite_schema SET sql = ") + quoted + " WHERE name = 'events'");
        sqlite3_free(quoted);
        exec("PRAGMA schema_version = " + std::to_string(++version));
        exec("PRAGMA writable_schema = OFF");
    };
    setTableSql("CREATE TABLE events(");

    const auto failureShown = [&] { return bar.findChild<QLabel*>(StatusBar::elidedName); };
    ASSERT_TRUE(runUntil([&] { return failureShown() != nullptr; })) << segmentTexts(bar).join(" | ").toStdString();
    const QLabel& failure = *failureShown();
    ASSERT_TRUE(store.readFailure().has_value());
    EXPECT_EQ(failure.text().toStdString(), *store.readFailure());
    EXPECT_EQ(failure.toolTip(), failure.text());
    EXPECT_TRUE(failure.text().contains("malformed database schema (events)")) << failure.text().toStdString();
    EXPECT_TRUE(failure.text().contains("SQLite result 11")) << failure.text().toStdString();
    EXPECT_EQ(segmentTexts(bar).mid(0, loaded.size()), loaded) << "the source's own words stay";
    EXPECT_EQ(window.logColumn().table()->model()->rowCount(), rows) << "the rows read before stay";
    runFor(100ms);
    AppTestSupport::saveScreenshot(window, "window-store-unreadable");
    appearance.apply(AppearanceChoice::dark);
    runFor(50ms);
    AppTestSupport::saveScreenshot(window, "window-store-unreadable-dark");
    appearance.apply(AppearanceChoice::light);

    // Mended, the next read clears the words and the bar is as before.
    setTableSql(tableSql);
    ASSERT_TRUE(runUntil([&] { return failureShown() == nullptr; })) << segmentTexts(bar).join(" | ").toStdString();
    EXPECT_EQ(store.readFailure(), std::nullopt);
    EXPECT_EQ(segmentTexts(bar), loaded);
    EXPECT_EQ(window.logColumn().table()->model()->rowCount(), rows);
}

TEST_F(MainWindowTest, TheTitleSaysWhatTheWindowShowsAndFindGoesToItsSearchField) {
    MainWindow& window = open();
    EXPECT_EQ(window.windowTitle(), "Lumivane");
    window.focusSearchField();  // the home screen has none: nothing happens
    window.model().connectDLT("ecu.local", 3490);
    EXPECT_EQ(window.windowTitle(), "ecu.local:3490 — Lumivane");
    window.model().goHome();
    EXPECT_EQ(window.windowTitle(), "Lumivane");
    window.model().attach(makeInstance());
    const std::string name = window.model().log().attached()->headerText().title;
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(window.windowTitle(), QString::fromStdString(name) + " — Lumivane");

    MainWindow& file = open(fixture("dlt/daemon-capture.dlt", "daemon-capture.dlt"));
    EXPECT_EQ(file.windowTitle(), "daemon-capture.dlt — Lumivane");
    file.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&file));
    ASSERT_NE(file.logColumn().searchBar(), nullptr);
    file.logColumn().table()->setFocus();
    file.focusSearchField();
    EXPECT_TRUE(file.logColumn().searchBar()->field().hasFocus());

    FakeLogTool tool(3);
    MainWindow& live = liveWindow();
    EXPECT_EQ(live.windowTitle(), "this computer — Lumivane");
    live.close();
    runUntil([] { return CaptureChildren::all().empty(); }, 5s);
}

}  // namespace main_window_test
