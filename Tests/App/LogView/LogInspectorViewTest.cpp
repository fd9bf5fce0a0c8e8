/*
 * Drives a LogInspectorView with a fake clipboard and a fake URL opener, and checks what it shows
 * for a row and what its controls do. The tests hand a row and its source to setRow, look up
 * widgets by object name, click or type, and read the outcome from the pivot signal, the clipboard
 * or the opener. A different row replaces the panes, so widgets have to be looked up again after
 * it. Dark looks are set through the application's palette, which outlives a test and so has to be
 * put back to light.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "LogView/LogInspectorView.hpp"
#include "LogView/OpenValue.hpp"
#include "LogView/PivotValue.hpp"
#include "LogView/VSplitPane.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace log_inspector_view_test {

namespace {

// The line break in the message and the space in the user entry matter: the copy and pivot tests
// expect both to come through unchanged.
LogRow consoleRow() {
    LogRow row;
    row.timestamp = 1'741'064'767.000123;
    row.level = LumivaneLogLevel::Warning;
    row.message = "request failed\nafter 3 retries";
    row.s0 = "Demo";
    row.s1 = "net.demo";
    row.s3 = "/Users/me/Net/Client.swift";
    row.s4 = "fetch(_:)";
    row.s5 = "Log";
    row.s7 = "42";
    row.ctx = RowContext{{"user", "ann lee"}, {"request", "/api/v1"}};
    return row;
}

// The constructor body runs after the members are built, so the view already has its settings,
// clipboard and opener when it is shown. gtest makes a new fixture for each test, so nothing
// copied or opened carries over to the next one.
class LogInspectorViewTest : public ::testing::Test {
protected:
    LogInspectorViewTest() {
        view.resize(340, 640);
        view.show();
    }
    // Gives null when there is no such widget, which the tests use to prove that a part is
    // missing.
    template <class T>
    T* find(const QString& name) const {
        return view.findChild<T*>(name);
    }
    std::vector<QString> labels() const {
        std::vector<QString> texts;
        // isVisibleTo asks about visibility inside the view, so labels on a hidden part are left
        // out whatever the state of the window itself.
        for (auto* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view)) texts.push_back(label->text());
        return texts;
    }
    /// The texts not in the window text's colour (section titles, row names, hints, the green
    /// "App started") read at 4.5:1 on the view's window, by their colour and by the pixels drawn.
    void expectSecondaryAndColouredTextsRead(const char* look) {
        const QColor window = view.palette().color(QPalette::Window);
        const QColor plain = view.palette().color(QPalette::WindowText);
        const QImage shot = view.grab().toImage();
        int secondary = 0;
        for (auto* label : view.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&view) || label->text().isEmpty()) continue;
            const QColor text = label->palette().color(label->foregroundRole());
            if (text == plain || text == view.palette().color(QPalette::Link)) continue;
            // A secondary colour may be translucent; what is seen is its blend with the window, so
            // that blend is measured.
            EXPECT_GE(AppTestSupport::contrast(AppTestSupport::over(text, window), window), 4.5)
                << look << ": " << label->text().toStdString() << " " << text.name(QColor::HexArgb).toStdString();
            EXPECT_GE(AppTestSupport::drawnContrast(shot, AppTestSupport::areaIn(*label, view)), 4.5)
                << look << " as drawn: " << label->text().toStdString();
            ++secondary;
        }
        // Without a minimum the loop could skip its way through the labels and pass having
        // measured nothing.
        EXPECT_GE(secondary, 4) << look;
    }
    bool shows(const QString& text) const {
        const auto texts = labels();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    TestSupport::TempDir dir;
    Settings settings{""};
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    // Declared last because it is built from the three members above; it is also destroyed first,
    // while they still exist.
    LogInspectorView view{settings, clipboard, opener};
};

// One view goes through empty, console row, app start and empty again, so leftovers of an earlier
// state would show up: the banner must replace the message editor, and clearing the row must bring
// the empty state back.
TEST_F(LogInspectorViewTest, EmptyStateConsoleRowAndAppStartBanner) {
    view.setRow(std::nullopt, SourceDescriptor::console());
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_TRUE(shows("No selection"));
    AppTestSupport::saveScreenshot(view, "inspector-empty");

    view.setRow(consoleRow(), SourceDescriptor::console());
    EXPECT_FALSE(view.showsEmptyState());
    ASSERT_NE(find<QPlainTextEdit>("message"), nullptr);
    EXPECT_EQ(find<QPlainTextEdit>("message")->toPlainText(), "request failed\nafter 3 retries");
    for (const char* text :
         {"MESSAGE", "SOURCE", "CONTEXT", "METADATA", "Subsystem", "Process", "Time", "user", "request"})
        EXPECT_TRUE(shows(text)) << text;
    ASSERT_NE(find<PivotValue>("pivot:function"), nullptr);
    // Keys in Linux words: the modifier by name, not macOS's glyph.
    EXPECT_TRUE(find<PivotValue>("pivot:function")->toolTip().endsWith(" · Shift-click adds to the filter"))
        << find<PivotValue>("pivot:function")->toolTip().toStdString();
    // The path is looked up on this machine: without such a file the value is a QLabel named
    // "file", with one it is an OpenValue named "open".
    EXPECT_NE(find<QLabel>("file"), nullptr) << "a path that does not exist here is plain text";
    EXPECT_EQ(find<QLabel>("file")->toolTip(), "Source not resolvable on this machine: /Users/me/Net/Client.swift");
    AppTestSupport::saveScreenshot(view, "inspector-console");
    expectSecondaryAndColouredTextsRead("light");
    // The palette belongs to the whole application. The short run of the event loop lets the view
    // take up the new colours before it is grabbed.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::dark));
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    AppTestSupport::saveScreenshot(view, "inspector-console-dark");
    expectSecondaryAndColouredTextsRead("dark");
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
    AppTestSupport::runFor(std::chrono::milliseconds(20));

    LogRow start = consoleRow();
    start.s5 = "AppStarted";
    start.message = "Demo launched";
    start.ctx = RowContext{{"app", "Demo"}, {"ver", "2.1"}};
    view.setRow(start, SourceDescriptor::console());
    EXPECT_EQ(find<QPlainTextEdit>("message"), nullptr) << "the banner replaces the message";
    EXPECT_TRUE(shows("Demo"));
    EXPECT_TRUE(shows("Version 2.1"));
    EXPECT_TRUE(shows("App started"));
    AppTestSupport::saveScreenshot(view, "inspector-app-start");
    // Looks the label up on each call, so it reads the colour in force after a palette change.
    // When no label matches, the invalid colour returned fails the comparison with the green.
    const auto startedColour = [&] {
        for (auto* label : view.findChildren<QLabel*>())
            if (label->text() == "App started") return label->palette().color(label->foregroundRole());
        return QColor();
    };
    ASSERT_EQ(view.palette().color(QPalette::Window),
              AppStyle::palette(AppStyle::Appearance::light).color(QPalette::Window));
    EXPECT_EQ(startedColour(), AppStyle::greenText(view.palette()));
    expectSecondaryAndColouredTextsRead("light");
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::dark));
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    AppTestSupport::saveScreenshot(view, "inspector-app-start-dark");
    EXPECT_EQ(startedColour(), AppStyle::greenText(view.palette())) << "dark";
    expectSecondaryAndColouredTextsRead("dark");
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));

    view.setRow(std::nullopt, SourceDescriptor::console());
    EXPECT_TRUE(view.showsEmptyState());
}

// The source decides what the slots mean: for logcat s0 is the tag, s1 the process id and s2 the
// thread id. The row has a level, but no Level label is shown for it.
TEST_F(LogInspectorViewTest, OtherSourcesListTheirOwnFields) {
    LogRow row;
    row.timestamp = 1'741'064'767.5;
    row.level = LumivaneLogLevel::Error;
    row.message = "Low memory";
    row.s0 = "ActivityManager";
    row.s1 = "1234";
    row.s2 = "1250";
    row.s5 = "AppStarted";  // means nothing outside console windows
    view.setRow(row, SourceDescriptor::logcat());
    EXPECT_NE(find<QPlainTextEdit>("message"), nullptr) << "no banner";
    for (const char* text : {"Tag", "PID", "TID", "Time"}) EXPECT_TRUE(shows(text)) << text;
    EXPECT_FALSE(shows("SOURCE"));
    EXPECT_FALSE(shows("Level"));
    EXPECT_NE(find<PivotValue>("pivot:tid"), nullptr);
    AppTestSupport::saveScreenshot(view, "inspector-logcat");

    // A click emits pivot with the filter text and a flag that is true when Shift was held, so
    // at(1).at(0) is the text of the second click and at(1).at(1) its flag.
    QSignalSpy pivots(&view, &LogInspectorView::pivot);
    QTest::mouseClick(find<PivotValue>("pivot:tag"), Qt::LeftButton);
    QTest::mouseClick(find<PivotValue>("pivot:pid"), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(pivots.count(), 2);
    EXPECT_EQ(pivots.at(0).at(0).toString(), "tag:\"ActivityManager\"");
    EXPECT_FALSE(pivots.at(0).at(1).toBool());
    EXPECT_EQ(pivots.at(1).at(0).toString(), "pid:\"1234\"");
    EXPECT_TRUE(pivots.at(1).at(1).toBool());
}

// A pivot is the field's name, a colon and the value in double quotes, so ann lee stays one value;
// a context key gets the prefix "ctx.".
TEST_F(LogInspectorViewTest, PivotsQuoteTheValueAsShown) {
    view.setRow(consoleRow(), SourceDescriptor::console());
    QSignalSpy pivots(&view, &LogInspectorView::pivot);
    QTest::mouseClick(find<PivotValue>("pivot:ctx.user"), Qt::LeftButton);
    QTest::mouseClick(find<PivotValue>("pivot:subsystem"), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(pivots.count(), 2);
    EXPECT_EQ(pivots.at(0).at(0).toString(), "ctx.user:\"ann lee\"");
    EXPECT_EQ(pivots.at(1).at(0).toString(), "subsystem:\"net.demo\"");
    EXPECT_TRUE(pivots.at(1).at(1).toBool());
    EXPECT_EQ(LogInspectorView::pivotText("message", "say \"hi\""), "message:\"say \"hi\"\"");
}

TEST_F(LogInspectorViewTest, CopyButtonsPutTheMessageOrTheRowJson) {
    view.setRow(consoleRow(), SourceDescriptor::console());
    find<QToolButton>("copyMessage")->click();
    EXPECT_EQ(clipboard.text(), "request failed\nafter 3 retries");
    find<QToolButton>("copyJSON")->click();
    EXPECT_EQ(clipboard.text(), InspectorContent::make(consoleRow()).indentedJSON());
}

TEST_F(LogInspectorViewTest, TabReachesTheCopyButtonsWhichShowTheirFocusAndTakeSpace) {
    view.setRow(consoleRow(), SourceDescriptor::console());
    // Qt gives keyboard focus to widgets of the active window, so the Tab steps cannot start until
    // activation has happened.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* copyMessage = find<QToolButton>("copyMessage");
    auto* copyJSON = find<QToolButton>("copyJSON");
    // Taken while the button has no focus, for the comparison after Shift+Tab.
    const QImage messageBefore = KeyboardTesting::look(*copyMessage);
    auto* message = find<QPlainTextEdit>("message");
    message->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return message->hasFocus(); }));

    const auto forward = KeyboardTesting::chain(true, copyJSON);
    const auto at = std::find(forward.begin(), forward.end(), copyMessage);
    ASSERT_NE(at, forward.end()) << "Tab reaches Copy message from the message";
    // Guards the dereference in the next check, since Copy message could be the last entry.
    ASSERT_NE(std::next(at), forward.end());
    EXPECT_EQ(*std::next(at), copyJSON) << "then Copy as JSON";
    EXPECT_EQ(KeyboardTesting::press(false), copyMessage) << "and Shift+Tab goes back";
    EXPECT_TRUE(KeyboardTesting::look(*copyMessage) != messageBefore) << "the focused button shows it";

    QTest::keyClick(copyMessage, Qt::Key_Space);
    EXPECT_EQ(clipboard.text(), "request failed\nafter 3 retries");
    // Shift+Tab left the focus on Copy message, so one Tab forward puts it on Copy as JSON.
    KeyboardTesting::press(true);
    QTest::keyClick(copyJSON, Qt::Key_Space);
    EXPECT_EQ(clipboard.text(), InspectorContent::make(consoleRow()).indentedJSON());
}

TEST_F(LogInspectorViewTest, EveryStopOfTheTabChainShowsItHasTheFocus) {
    // The file has to exist before setRow, since the view offers the link for a path it finds
    // here.
    TestSupport::writeFile(dir.file("Client.swift"), "let x = 1\n", 0644);
    LogRow row = consoleRow();
    row.s3 = dir.file("Client.swift");  // an Open link too
    view.setRow(row, SourceDescriptor::console());
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_NE(find<OpenValue>("open"), nullptr);
    auto* message = find<QPlainTextEdit>("message");
    message->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return message->hasFocus(); }));
    EXPECT_EQ(KeyboardTesting::describe(KeyboardTesting::unmarkedStops(view)), "");
}

// To be opened, a path must be absolute and name an existing regular file that is neither
// executable nor a desktop launcher. run.sh has mode 0755 and is refused; launcher.desktop has the
// same 0644 as the accepted file and is refused all the same.
TEST_F(LogInspectorViewTest, OnlyAnExistingPlainFileIsOpened) {
    const auto plain = dir.file("Client.swift");
    TestSupport::writeFile(plain, "let x = 1\n", 0644);
    TestSupport::writeFile(dir.file("run.sh"), "#!/bin/sh\n", 0755);
    TestSupport::writeFile(dir.file("launcher.desktop"), "[Desktop Entry]\n", 0644);
    std::filesystem::create_directories(dir.file("folder"));
    SystemLog::Recorder log;
    struct Case {
        std::string path;
        bool opened;
    };
    const Case cases[] = {
        {plain, true},
        {"relative/Client.swift", false},
        {dir.file("missing.swift"), false},
        {dir.file("run.sh"), false},
        {dir.file("launcher.desktop"), false},
        {dir.file("folder"), false},
    };
    for (const auto& c : cases) {
        opener.opened.clear();
        EXPECT_EQ(LogInspectorView::openInEditor(opener, c.path, 3), c.opened) << c.path;
        EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.path;
        if (c.opened) {
            EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(QString::fromStdString(c.path)));
        }
    }
    // Five of the six cases are refused, and each refusal writes one log line.
    EXPECT_EQ(log.matching("inspector: not opening").size(), 5u);

    // Through the panel: an existing absolute path is a link that reaches the opener. Its
    // application takes no line here, so the help promises none.
    LogRow row = consoleRow();
    row.s3 = plain;
    opener.opened.clear();
    view.setRow(row, SourceDescriptor::console());
    auto* open = find<OpenValue>("open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), QString::fromStdString("Open " + plain));
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_TRUE(opener.started.empty());
}

// An application that takes a line is started at it, and the help says so; one that does not
// start leaves the file opened the plain way.
TEST_F(LogInspectorViewTest, OpenGoesToTheLineWhereTheApplicationTakesOne) {
    const auto plain = dir.file("Client.swift");
    TestSupport::writeFile(plain, "let x = 1\n", 0644);
    opener.takesLines = true;
    LogRow row = consoleRow();
    row.s3 = plain;
    view.setRow(row, SourceDescriptor::console());
    auto* open = find<OpenValue>("open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), QString::fromStdString("Open " + plain + ":42"));
    QTest::mouseClick(open, Qt::LeftButton);
    // The row's s7 gives the 42 in +42, which goes before the path. A successful start must not be
    // followed by a plain opening as well.
    EXPECT_EQ(opener.started, (std::vector<std::vector<std::string>>{{"editor", "+42", plain}}));
    EXPECT_TRUE(opener.opened.empty());

    // From here the start fails: the call still returns true because the plain opening stands in,
    // and one log line records the failed start.
    opener.starts = false;
    SystemLog::Recorder log;
    EXPECT_TRUE(LogInspectorView::openInEditor(opener, plain, 7));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(log.matching("inspector: could not start editor").size(), 1u);
    // A row without a line opens the file.
    opener.opened.clear();
    // The click above left its command in started, so without this the check for no start would
    // fail.
    opener.started.clear();
    EXPECT_TRUE(LogInspectorView::openInEditor(opener, plain, std::nullopt));
    EXPECT_TRUE(opener.started.empty());
    EXPECT_EQ(opener.opened.size(), 1u);
}

// Rows are compared by content: the first two calls pass separately built rows, yet the top pane
// stays the same widget. One changed field, here the message, is enough for a new pane.
TEST_F(LogInspectorViewTest, TheSameRowKeepsItsPanes) {
    view.setRow(consoleRow(), SourceDescriptor::console());
    QWidget* top = view.splitPane()->topPane();
    view.setRow(consoleRow(), SourceDescriptor::console());
    EXPECT_EQ(view.splitPane()->topPane(), top);
    LogRow other = consoleRow();
    other.message = "another";
    view.setRow(other, SourceDescriptor::console());
    EXPECT_NE(view.splitPane()->topPane(), top);
}

}  // namespace

}  // namespace log_inspector_view_test
