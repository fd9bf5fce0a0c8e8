// ctest-labels: peers threaded
// This computer's live capture against the real log tool following a journal folder (written
// by systemd-journal-remote), driven through the harness window's Start and Stop.
#include <chrono>
#include <filesystem>

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "LogView/LogStore.hpp"
#include "TestSupport/LogWindowHarness.hpp"
#include "Sources/LogProcessSource.hpp"
#include "capture/CaptureChildren.hpp"
#include "store/EventStore.hpp"

namespace log_process_source_peer_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// One entry in the journal's export format, with fixed sender fields, so that the entries of a
// test differ in time and message alone.
std::string entry(uint64_t micros, const std::string& message) {
    return JournalFiles::exportEntry(micros, {{"MESSAGE", message},
                                              {"PRIORITY", "5"},
                                              {"SYSLOG_IDENTIFIER", "logger"},
                                              {"_PID", "4242"},
                                              {"_EXE", "/usr/bin/logger"}});
}

// Wall-clock microseconds since 1970, so that the entries carry the time at which they were
// written.
uint64_t nowMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Joins the text of the window's labels, so a test can look for a message without knowing which
// label shows it.
QString labelsText(const QWidget& window) {
    QString all;
    for (const auto* label : window.findChildren<QLabel*>()) all += label->text() + "\n";
    return all;
}

class LogProcessSourcePeerTest : public ::testing::Test {
protected:
    // The variables point into the temporary folders. Members are built in the order of their
    // declaration, so the folders exist before the variables are set and are removed after these
    // are restored.
    LogProcessSourcePeerTest()
        : overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()),
          journalEnv_("LUMIVANE_JOURNAL_DIRECTORY", journal_.path()) {
        // Puts the real tool into the override folder under the name the app looks for. This has
        // to be done before a capture starts.
        std::filesystem::create_symlink(TestSupport::binPath("lumivane-log"), tools_.file("lumivane-log"));
        // Keeps the list of running children in a folder of this test's own, so that an empty list
        // at the end speaks for this test's children.
        CaptureChildren::keepList(ledger_.path());
    }
    // Moves the list away from the folder before that folder is deleted with the other members.
    ~LogProcessSourcePeerTest() override { CaptureChildren::keepList(ledger_.path() + "-gone"); }

    std::string journalFile() const { return journal_.file("system.journal"); }

    TempDir tools_, ledger_, journal_;
    ScopedEnv overrides_, journalEnv_;
};

TEST_F(LogProcessSourcePeerTest, StartCapturesTheJournalIntoTheWindowAndStopEndsTheChild) {
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    // The folder must hold a journal file before Start, because a capture on an empty folder ends
    // at once, as the next test shows.
    JournalFiles::append(journalFile(), entry(nowMicros(), "written before the capture"));

    LogWindowHarness window;
    window.show();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("captureButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Start");
    button->click();
    LogProcessSource* source = window.liveSource();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->isRunning());
    EXPECT_EQ(button->text(), "Stop");
    // Kept here because the source lets go of its child on Stop, and the test still has to see
    // that child end.
    const auto child = source->process();
    ASSERT_TRUE(child);

    // The stream follows from the moment it has opened the journal: lines until one arrives.
    int written = 0;
    ASSERT_TRUE(AppTestSupport::runUntil(
        [&] {
            // Appends another line on each poll. A single line could be written before the tool
            // has opened the journal and would then not arrive, leaving the test waiting for
            // nothing.
            JournalFiles::append(journalFile(), entry(nowMicros(), "logger line " + std::to_string(written++)));
            return window.store().totalCount() > 0;
        },
        20s));
    JournalFiles::append(journalFile(), entry(nowMicros(), "the last logger line"));
    ASSERT_TRUE(AppTestSupport::runUntil(
        [&] {
            // Looks in the stored file through a store opened afresh on each poll, not in the
            // window's view. Taking the lowest and highest sequence numbers needs at least one
            // row, which the wait above has made sure of.
            auto store = EventStore::open(window.store().path(), false, SourceDescriptor::console()).value_or(nullptr);
            const auto fetched =
                store->reader().fetchRange(store->reader().minSeq().value(), store->reader().maxSeq().value()).value();
            for (const auto& stored : fetched)
                if (stored.row.message == "the last logger line") return true;
            return false;
        },
        10s));
    // At least two rows, one numbered line and the last one, and the view has caught up with the
    // store, so the screenshot shows a settled window.
    ASSERT_TRUE(AppTestSupport::runUntil(
        [&] { return window.store().rowCount() >= 2 && window.store().rowCount() == window.store().totalCount(); }));
    AppTestSupport::saveScreenshot(window, "live-capture-running");

    button->click();
    EXPECT_EQ(button->text(), "Start");
    EXPECT_FALSE(source->isRunning());
    // The source drops its child at once, while the process, its entry in the list and the reader
    // end a little later. That is why the next three checks wait.
    EXPECT_EQ(source->process(), nullptr);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return !child->isRunning(); }, 5s)) << "the child is gone";
    EXPECT_TRUE(AppTestSupport::runUntil([] { return CaptureChildren::all().empty(); }, 5s)) << "the ledger is empty";
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return source->liveDrains() == 0; }, 5s));
    // Gives a late end of the stopped child time to come through. It must not turn into an end
    // reason or an error in the window.
    AppTestSupport::runFor(300ms);
    EXPECT_EQ(source->endReason(), std::nullopt);
    EXPECT_EQ(source->lossWarning(), std::nullopt);
    EXPECT_FALSE(labelsText(window).contains("Could not capture"));
}

// The capture starts and then ends on its own, because the tool finds nothing to follow and exits
// with status 1. The tool's complaint has to travel from the child through the end reason into a
// label.
TEST_F(LogProcessSourcePeerTest, AJournalFolderWithoutFilesShowsWhyNothingWasCaptured) {
    LogWindowHarness window;
    window.show();
    window.toggleCapture();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !window.liveSource()->isRunning(); }, 10s));
    const QString reason = QString::fromStdString(window.liveSource()->endReason().value_or(""));
    // The bridge's own sentence leads, so the status bar's start says why.
    EXPECT_TRUE(reason.startsWith("No journal files in " + QString::fromStdString(journal_.path()) + "; "))
        << reason.toStdString();
    // The tool's name and exit status come last, after its own complaint.
    EXPECT_TRUE(reason.endsWith(". (lumivane-log: exit status 1)")) << reason.toStdString();
    // Lets the event loop run, so that the window can take up the end before its labels are read.
    AppTestSupport::runFor(50ms);
    EXPECT_TRUE(labelsText(window).contains("Could not capture this computer: " + reason));
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("captureButton"))->text(), "Start");
    AppTestSupport::saveScreenshot(window, "live-capture-ended");
}

}  // namespace

}  // namespace log_process_source_peer_test
