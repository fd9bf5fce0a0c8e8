// The status bar on screen (offscreen): what each kind of window shows, the size's colour and
// help, in-place updates, and a picture of each under screenshots/.
#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "Shell/WindowManager.hpp"
#include "Support/AppStyle.hpp"
#include "Support/QtText.hpp"
#include "Widgets/BusyIndicator.hpp"
#include "Window/LogColumn.hpp"
#include "Window/MainWindow.hpp"
#include "Window/StatusBar.hpp"
#include "StatusBarTesting.hpp"

namespace status_bar_test {

using Mode = StatusBarInputs::Mode;
using Status = SocketSource::Status;

// Each test gets its own window, 760 by 40, with one bar at the bottom. A test fills a
// StatusBarInputs, hands it to setInputs(), lets settle() run the layout and then reads the bar's
// widgets back. The same bar often takes several inputs in a row, so going back to an earlier
// state is checked as well as reaching a new one.
class StatusBarTest : public ::testing::Test {
protected:
    // The stretch above the bar takes the spare height, so the bar stays at the bottom edge when a
    // test makes the window taller. The window has to be shown here, since isVisible() is false
    // for a child of a hidden window. EXPECT rather than ASSERT, because a constructor cannot use
    // gtest's fatal assertions.
    StatusBarTest() {
        window.resize(760, 40);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        bar = new StatusBar(&window);
        layout->addWidget(bar);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The common ground of the tests: counts and a size are set in each mode, so a test that finds
    // them hidden knows that the mode hid them and not a lack of data. The size is about 4 % of
    // the limit (412.3 MB of 10 GB), far from the red. The part that belongs to a mode (live,
    // connection, instance, file) is left for the test to fill.
    static StatusBarInputs inputs(Mode mode) {
        StatusBarInputs in;
        in.mode = mode;
        in.rowCount = 1'234'567;
        in.totalCount = 1'500'000;
        in.databaseSize = 412'300'000;
        in.byteLimit = 10'000'000'000;
        return in;
    }
    /// The texts of the leading segment's labels, in order.
    QStringList segmentTexts() const {
        QStringList out;
        // Takes direct children only, so a label nested deeper in the segment is not listed. Empty
        // labels are skipped, but hidden ones are not: a label that still has its text counts even
        // when it is not on screen.
        for (QLabel* label : bar->segment().findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (!label->text().isEmpty()) out << label->text();
        return out;
    }
    /// Lets the posted layout requests of the nested rows run.
    void settle() { AppTestSupport::runFor(std::chrono::milliseconds(20)); }

    QWidget window;
    // Owned by `window` as its child and destroyed with it, so the fixture has no delete.
    StatusBar* bar;
};

TEST_F(StatusBarTest, ChooserShowsReadyAlone) {
    bar->setInputs(inputs(Mode::chooser));
    settle();
    EXPECT_EQ(segmentTexts(), QStringList{"Ready"});
    EXPECT_FALSE(bar->counts().isVisible());
    EXPECT_FALSE(bar->sizeBlock().isVisible());
    AppTestSupport::saveScreenshot(window, "status-bar-chooser");
}

// The full live layout: the state first, the loss summary last, then the counts and the size
// against its limit.
TEST_F(StatusBarTest, LiveCaptureWithCountsSizeAndLimit) {
    auto in = inputs(Mode::live);
    in.live.running = true;
    in.live.activeSource = SourceRef::thisMac();
    in.live.lossSummary = "Dropped 12 messages";
    in.live.lossExplanation = "The system dropped 12 messages of this capture at 10:04.";
    bar->setInputs(in);
    settle();
    const QStringList texts = segmentTexts();
    // Fatal, because front() and back() need a list that is not empty. Only the two ends are
    // compared; what stands between them, such as the source, is left open.
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.front(), "Capturing");
    EXPECT_EQ(texts.back(), "Dropped 12 messages");
    // Plain digits without group separators, whatever the size of the number.
    EXPECT_EQ(bar->counts().text(), "1234567 / 1500000");
    EXPECT_EQ(bar->counts().toolTip(), "Visible / total entries");
    EXPECT_TRUE(bar->sizeBlock().isVisible());
    // Decimal units: 412'300'000 bytes divided by 1'000'000 is 412.3 MB, and 10'000'000'000 is 10
    // GB with no trailing ".0".
    EXPECT_EQ(bar->sizeText().text(), "412.3 MB / 10 GB");
    EXPECT_EQ(
        bar->sizeBlock().toolTip(),
        "On-disk size of this capture vs. the limit (Ctrl+, to change). The oldest entries roll off at the limit.");
    AppTestSupport::saveScreenshot(window, "status-bar-live");
}

// With a limit of 1'000'000'000 bytes the mark is 900'000'000, and it is inclusive: one byte less
// keeps the ordinary colour, the exact value is red. The last step takes the limit away on the
// same bar, so the red has to be undone and not merely left unset.
TEST_F(StatusBarTest, SizeTurnsRedAtNinetyPercentAndBack) {
    auto in = inputs(Mode::server);
    in.connection = StatusBarInputs::Connection{Status::connected(), "10.0.0.2", 3490};
    in.byteLimit = 1'000'000'000;
    // Resolved against the bar's own palette, since the red depends on the look.
    const QColor red = StatusBar::colour(StatusItem::Tone::red, bar->palette());
    in.databaseSize = 899'999'999;
    bar->setInputs(in);
    EXPECT_NE(bar->sizeText().palette().color(QPalette::WindowText), red);
    in.databaseSize = 900'000'000;
    bar->setInputs(in);
    settle();
    EXPECT_EQ(bar->sizeText().palette().color(QPalette::WindowText), red);
    EXPECT_EQ(segmentTexts(), (QStringList{"Connected — streaming DLT", "10.0.0.2:3490"}));
    AppTestSupport::saveScreenshot(window, "status-bar-dlt");
    // A limit of 0 means no limit: nothing to be near to, so no red at 900 MB, no "/ limit" after
    // the size, and a help text that does not speak of old entries rolling off.
    in.byteLimit = 0;
    bar->setInputs(in);
    EXPECT_NE(bar->sizeText().palette().color(QPalette::WindowText), red);
    EXPECT_EQ(bar->sizeText().text(), "900 MB");
    EXPECT_EQ(bar->sizeBlock().toolTip(), "Approximate on-disk size of this capture session (data + write-ahead log)");
}

// Counts may change often, so they must not rebuild the leading segment. The lists hold widget
// pointers, and comparing them shows that the very same widgets are still there, in the same
// order, not equal-looking new ones.
TEST_F(StatusBarTest, CountsChangeInPlaceAndTheSegmentIsKept) {
    auto in = inputs(Mode::instance);
    in.instance = StatusBarInputs::Instance{"MyApp on build-host", "Capturing", StatusBarInputs::Instance::Tone::live};
    bar->setInputs(in);
    settle();
    const auto before = bar->segment().findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Without this, a segment with no children would pass the comparison below as empty against
    // empty.
    ASSERT_FALSE(before.isEmpty());
    in.rowCount = 7;
    in.totalCount = 9;
    bar->setInputs(in);
    // Read with no settle() in between: setInputs() has to put the new counts in before it
    // returns.
    EXPECT_EQ(bar->counts().text(), "7 / 9");
    EXPECT_EQ(bar->segment().findChildren<QWidget*>(Qt::FindDirectChildrenOnly), before)
        << "a poll that changes only the counts keeps the segment's widgets";
    settle();
    AppTestSupport::saveScreenshot(window, "status-bar-instance");
    // With no instance the segment has no text left, while the counts stay, as they do not depend
    // on the attachment.
    in.instance.reset();  // the attachment went
    bar->setInputs(in);
    settle();
    EXPECT_TRUE(segmentTexts().isEmpty());
    EXPECT_TRUE(bar->counts().isVisible());
}

// `running` alone turns "Loading DLT capture…" into "Loaded DLT capture". The inputs carry a
// database size and a limit throughout, yet file mode keeps the size block hidden.
TEST_F(StatusBarTest, FileShowsNoSizeEvenWhenLoaded) {
    auto in = inputs(Mode::file);
    in.file = StatusBarInputs::File{std::nullopt, true, "DLT capture"};
    bar->setInputs(in);
    settle();
    EXPECT_EQ(segmentTexts(), QStringList{"Loading DLT capture…"});
    // The spinner turns while it is on screen: its picture changes from one step to the next.
    const auto spinners = bar->segment().findChildren<BusyIndicator*>();
    ASSERT_EQ(spinners.size(), 1);
    BusyIndicator* spinner = spinners.front();
    AppTestSupport::saveScreenshot(window, "status-bar-file-loading");
    // Picture and phase are taken one after the other without running the event loop, so both
    // belong to the same step. After that the test only waits: nothing here drives the spinner, so
    // a new phase must come from the spinner itself, and the second grab shows that the phase
    // reaches the pixels.
    const QImage before = spinner->grab().toImage();
    const int phase = spinner->phase();
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return spinner->phase() != phase; })) << "it turns by itself";
    EXPECT_NE(spinner->grab().toImage(), before);
    in.file->running = false;
    bar->setInputs(in);
    settle();
    EXPECT_EQ(segmentTexts(), QStringList{"Loaded DLT capture"});
    EXPECT_TRUE(bar->counts().isVisible());
    EXPECT_FALSE(bar->sizeBlock().isVisible());
    AppTestSupport::saveScreenshot(window, "status-bar-file");
}

// 400 letters without a space give the bar nowhere to break between words, the hardest text to
// keep from widening it.
TEST_F(StatusBarTest, ALongEndReasonIsCutAndKeptWhole) {
    auto in = inputs(Mode::live);
    in.live.offline = true;
    in.live.activeSource = SourceRef::thisMac();
    in.live.endReason = std::string(400, 'x');
    bar->setInputs(in);
    settle();
    QLabel* reason = nullptr;
    // The label is found by its full length: text() must still hold all 400 characters, with the
    // cut made only in what is drawn. If the label stored the shortened text, no label would match
    // and the check below would stop the test.
    for (QLabel* label : bar->findChildren<QLabel*>())
        if (label->text().size() == 400) reason = label;
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->toolTip().size(), 400);
    EXPECT_LE(bar->width(), window.width()) << "the reason gives way instead of widening the window";
    EXPECT_TRUE(bar->counts().isVisible());
    EXPECT_LE(bar->sizeBlock().geometry().right(), bar->width());
    AppTestSupport::saveScreenshot(window, "status-bar-offline");
}

// A long warning or end reason at the bar's width in a window of the default size and in the
// narrowest window, each beside the inspector: what shows is its start, broken between words and
// cut only after a whole one, holding the cause (and the advice); it stays left of the counts; the
// hover text holds the whole.
TEST_F(StatusBarTest, ALongReasonOrWarningShowsItsCauseAndAdviceBesideTheCounts) {
    const std::string noJournal = "This machine has no journal in /run/log/journal or /var/log/journal; start "
                                  "systemd-journald (with Storage=auto or persistent) so there is a log to read.";
    const std::string logcat =
        "year.logcat holds no logcat threadtime line: none of its 74 lines reads as one (\"MM-DD hh:mm:ss.mmm  pid  "
        "tid L tag: message\", as `logcat -v threadtime` writes) — it is in another format (such as `-v year` or `-v "
        "long`), or no logcat. Lines that are not threadtime are kept as messages without tag, pid, tid or a time of "
        "their own.";
    const std::string dlt = "noise.dlt holds no DLT message: none of its 65536 bytes is one — it is no DLT capture, "
                            "or it is damaged throughout.";
    // `whole` is the hover text to expect, before its backticks are removed. `name` goes into the
    // failure trace and, with dashes for spaces, into the screenshot's name.
    struct Case {
        const char* name;
        StatusBarInputs in;
        std::string whole;
        /// What the shown text must hold; the tool's account must not show.
        std::vector<std::string> shows;
    };
    auto live = inputs(Mode::live);
    live.rowCount = live.totalCount = 0;
    live.databaseSize = 0;
    live.live.offline = true;
    live.live.activeSource = SourceRef::thisMac();
    live.live.activeSource.name = "vm";
    live.live.activeSource.osVersion = "Debian GNU/Linux 12";
    live.live.endReason = noJournal + " (lumivane-log: exit status 1)";
    auto file = inputs(Mode::file);
    file.rowCount = file.totalCount = 74;
    file.file = StatusBarInputs::File{logcat, false, "Android logcat"};
    auto noise = file;
    noise.file = StatusBarInputs::File{dlt, false, "DLT capture"};
    const Case cases[] = {
        {"no journal",
         live,
         *live.live.endReason,
         {"This machine has no journal in /run/log/journal or /var/log/journal", "start systemd-journald"}},
        {"logcat of another format", file, logcat, {"year.logcat holds no logcat threadtime line"}},
        {"dlt of noise", noise, dlt, {"noise.dlt holds no DLT message", "it is no DLT capture"}},
    };
    // The width left for the bar's column once the inspector has taken its ideal width from the
    // window.
    const std::pair<const char*, int> widths[] = {
        {"default", WindowManager::defaultWidth - LogColumn::inspectorIdealWidth},
        {"narrowest", MainWindow::smallestWidth - LogColumn::inspectorIdealWidth},
    };
    // Three cases, two widths and two looks make twelve rounds on one bar, so each round after the
    // first also replaces the text and layout of the one before.
    for (const auto& c : cases)
        for (const auto& [widthName, width] : widths)
            for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
                const bool dark = look == AppStyle::Appearance::dark;
                SCOPED_TRACE(std::string(c.name) + ", " + widthName + (dark ? ", dark" : ""));
                qApp->setPalette(AppStyle::palette(look));
                window.resize(width, 120);  // room for the bar to grow to the reason's lines
                bar->setInputs(c.in);
                settle();
                const QString shown = bar->elidedShown();
                using StatusBarTesting::bare;
                // bare() drops white space and word joiners on both sides, so a phrase is found
                // even when a line break falls inside it, as between "start" and
                // "systemd-journald".
                for (const auto& part : c.shows)
                    EXPECT_TRUE(bare(shown).contains(bare(qtext(part)))) << part << " in " << shown.toStdString();
                EXPECT_FALSE(shown.contains("exit status")) << "the tool's account is for the hover text";
                QLabel* reason = bar->reason();
                ASSERT_NE(reason, nullptr);
                // Accepts "… threadtime line…" for the word "line:", since one trailing comma,
                // semicolon or colon may be lost at the cut; "year.logcat ho…" fails, as "ho" is
                // no word of the text. Without an ellipsis the whole of text() must be shown.
                EXPECT_TRUE(StatusBarTesting::readsAsTheStartOf(shown, reason->text()));
                // Drawn whole: the bar is as tall as the reason's lines.
                const int lines = static_cast<int>(shown.count('\n')) + 1;
                EXPECT_GE(reason->height(), lines * reason->fontMetrics().lineSpacing());
                EXPECT_TRUE(bar->rect().contains(QRect(reason->mapTo(bar, QPoint(0, 0)), reason->size())));
                // Whole, and without the Markdown marks the core's text has for the tool.
                EXPECT_EQ(reason->toolTip(), qtext(c.whole).remove('`'));
                EXPECT_FALSE(shown.contains('`'));
                // Whole where it fits the bar's lines (the journal's reason and the noise's
                // warning at the default size); else cut after a word, and a click shows it all.
                const QRect drawnReason(reason->mapTo(bar, QPoint(0, 0)), reason->size());
                // size() counts bytes: the journal's reason and the noise's warning are under 200,
                // the logcat warning is far over and may be cut even here.
                if (std::string_view(widthName) == "default" && c.whole.size() < 200) {
                    EXPECT_FALSE(bar->reasonCut()) << shown.toStdString();
                }
                if (bar->reasonCut()) {
                    QTest::mouseClick(reason, Qt::LeftButton, {}, QPoint(4, 4));
                    auto* whole = reason->findChild<QLabel*>(StatusBar::wholeName);
                    ASSERT_NE(whole, nullptr) << "a cut reason shows all of it on a click";
                    EXPECT_TRUE(whole->isVisible());
                    EXPECT_EQ(whole->text(), reason->toolTip());
                    // Closed because the next round uses the same bar and looks for this child by
                    // name again.
                    whole->close();
                } else {
                    EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
                }
                for (const QString& line : shown.split('\n'))
                    EXPECT_FALSE(line.endsWith('/')) << "a path stays whole on its line: " << shown.toStdString();
                EXPECT_FALSE(drawnReason.intersects(bar->counts().geometry()));
                EXPECT_FALSE(drawnReason.intersects(bar->sizeBlock().geometry()));
                // Nothing of the segment reaches the counts, and the bar keeps to the window.
                const int countsLeft = bar->counts().geometry().left();
                EXPECT_TRUE(bar->counts().isVisible());
                for (const QWidget* part : bar->segment().findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    if (part->isVisible()) {
                        // QRect::right() is the last pixel inside, left + width - 1. A part at 10
                        // that is 100 wide ends at 109, so the counts may start at 110 and the
                        // comparison is strict.
                        EXPECT_LT(QRect(part->mapTo(bar, QPoint(0, 0)), part->size()).right(), countsLeft)
                            << part->metaObject()->className();
                    }
                EXPECT_LE(bar->width(), window.width());
                // File mode shows no size block, so its geometry says nothing there.
                if (c.in.mode != Mode::file) {
                    EXPECT_LE(bar->sizeBlock().geometry().right(), bar->width());
                }
                AppTestSupport::saveScreenshot(
                    window, QString("status-bar-long-%1-%2%3")
                                .arg(QString(c.name).replace(' ', '-'), widthName, dark ? "-dark" : "")
                                .toStdString());
            }
    // The palette belongs to the whole application and would carry over into later tests.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

// Every text of the bar reads at 4.5:1 from its pixels on the bar, in both looks: "Ready", the
// state and the end reason in the secondary colour, the source, the counts and the size, red
// near the cap.
TEST_F(StatusBarTest, EveryTextReadsInBothLooks) {
    auto chooser = inputs(Mode::chooser);
    auto ended = inputs(Mode::live);
    ended.live.offline = true;
    ended.live.activeSource = SourceRef::thisMac();
    ended.live.endReason = "The log tool ended (exit status 1)";
    auto failed = inputs(Mode::server);
    failed.connection = StatusBarInputs::Connection{
        .status = Status::failed("Connection refused"), .host = "127.0.0.1", .port = 3490};
    auto nearCap = inputs(Mode::server);
    nearCap.connection = StatusBarInputs::Connection{Status::connected(), "10.0.0.2", 3490};
    nearCap.byteLimit = 1'000'000'000;
    // 95 % of the limit, past the 90 % mark, so the size is measured in red.
    nearCap.databaseSize = 950'000'000;
    const std::pair<const char*, StatusBarInputs> cases[] = {
        {"chooser", chooser}, {"ended", ended}, {"failed", failed}, {"near-cap", nearCap}};
    for (const auto& [what, in] : cases) {
        for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
            const char* name = look == AppStyle::Appearance::dark ? "dark" : "light";
            qApp->setPalette(AppStyle::palette(look));
            bar->setInputs(in);
            settle();
            const QImage shot = window.grab().toImage();
            int read = 0;
            for (QLabel* label : bar->findChildren<QLabel*>()) {
                // Labels that are empty or hidden have no drawn text to measure.
                if (label->text().isEmpty() || !label->isVisibleTo(bar)) continue;
                EXPECT_GE(AppTestSupport::drawnContrast(shot, AppTestSupport::areaIn(*label, window)), 4.5)
                    << what << " " << name << ": " << label->text().toStdString();
                ++read;
            }
            // Guards against a round that passes because the loop skipped every label.
            EXPECT_GE(read, 1) << what;
            // Wrapped in a string_view to compare the characters; two `const char*` would compare
            // addresses.
            if (std::string_view(what) == "near-cap") {
                EXPECT_EQ(bar->sizeText().palette().color(QPalette::WindowText), AppStyle::redText(bar->palette()))
                    << name << ": the size near the cap is in the look's red text";
            }
            AppTestSupport::saveScreenshot(window, std::string("status-bar-contrast-") + what + "-" + name);
        }
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

}  // namespace status_bar_test
