// A window's sheets and alerts on their own: each alert's change is told by its own signal and
// then by the stack's, only on a real change; the stack keeps its order whatever order the alerts
// came in; dismissing clears only the one dismissed; the remote sheet's settings are told from any
// window and no longer once closed.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/Settings.hpp"
#include "Window/WindowSheets.hpp"

namespace window_sheets_test {

using Kind = WindowAlert::Kind;

// Keeps the order given, so one comparison checks both which alerts are up and how they are
// stacked, leaving titles and messages aside.
std::vector<Kind> kinds(const std::vector<WindowAlert>& alerts) {
    std::vector<Kind> out;
    for (const WindowAlert& alert : alerts) out.push_back(alert.kind);
    return out;
}

// One row of the table. The raise function must set the same text each time it is called, since
// the test calls it twice and expects the second call to change nothing.
struct AlertCase {
    const char* name;
    Kind kind;
    // Holds only signals without arguments, so the store-unavailable signal, which carries a bool,
    // can't be a row and is tested after the loop.
    void (WindowSheets::*own)();
    std::function<void(WindowSheets&)> raise;
};

TEST(WindowSheetsTest, EachAlertTellsItsOwnChangeThenTheStacksOnARealChangeOnly) {
    const std::vector<AlertCase> cases{
        {"load", Kind::loadError, &WindowSheets::loadErrorChanged,
         [](WindowSheets& s) { s.setLoadError("unreadable"); }},
        {"device", Kind::deviceError, &WindowSheets::deviceErrorChanged,
         [](WindowSheets& s) { s.setDeviceError("locked"); }},
        {"clear", Kind::clearError, &WindowSheets::clearErrorChanged,
         [](WindowSheets& s) { s.setClearError("disk full"); }},
    };
    for (const AlertCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so both spies start at zero and the case's alert is the only
        // one up.
        Settings settings{""};
        WindowSheets sheets(settings);
        QSignalSpy own(&sheets, c.own);
        QSignalSpy stack(&sheets, &WindowSheets::alertsChanged);
        c.raise(sheets);
        EXPECT_EQ(kinds(sheets.alerts()), std::vector<Kind>{c.kind});
        EXPECT_EQ(own.count(), 1);
        EXPECT_EQ(stack.count(), 1);
        c.raise(sheets);
        EXPECT_EQ(stack.count(), 1) << "the same text again changes nothing";
        // A dismissal is a change too: each spy goes from 1 to 2, one for the raise and one for
        // the dismissal.
        sheets.dismissAlert(c.kind);
        EXPECT_TRUE(sheets.alerts().empty());
        EXPECT_EQ(own.count(), 2);
        EXPECT_EQ(stack.count(), 2);
    }

    Settings settings{""};
    WindowSheets sheets(settings);
    QSignalSpy shown(&sheets, &WindowSheets::showStoreUnavailableChanged);
    QSignalSpy stack(&sheets, &WindowSheets::alertsChanged);
    sheets.setShowStoreUnavailable(true);
    sheets.setShowStoreUnavailable(true);
    // Asserted rather than expected, because the next line reads the first recorded signal and
    // there must be one.
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toBool(), true);
    EXPECT_EQ(stack.count(), 1);
    // A sheet's flag is not an alert.
    sheets.setShowDLTConnect(true);
    // Still 1, the count left by the store-unavailable alert.
    EXPECT_EQ(stack.count(), 1);
}

TEST(WindowSheetsTest, TheStackKeepsItsOrderAndADismissClearsOnlyItsOwn) {
    Settings settings{""};
    WindowSheets sheets(settings);
    // Raised in exactly the reverse of the order expected below, so a stack that merely appended
    // its alerts would fail.
    sheets.setShowStoreUnavailable(true);
    sheets.setClearError("disk full");
    sheets.setDeviceError("locked");
    // Takes a whole alert, so the caller picks the title, where setLoadError takes only the text.
    sheets.raiseLoadError({Kind::loadError, WindowAlert::folderErrorTitle, "not a journal"});
    const std::vector<WindowAlert> raised = sheets.alerts();
    EXPECT_EQ(kinds(raised),
              (std::vector<Kind>{Kind::loadError, Kind::deviceError, Kind::clearError, Kind::storeUnavailable}));
    EXPECT_EQ(raised[0].title, WindowAlert::folderErrorTitle) << "the load alert keeps the title it was raised with";
    EXPECT_EQ(raised[0].message, "not a journal");
    EXPECT_EQ(raised[1].title, WindowAlert::deviceErrorTitle);
    EXPECT_EQ(raised[2].message, "disk full");
    EXPECT_EQ(raised[3].message, WindowAlert::storeUnavailableMessage);

    // Taken from the middle, then from the end: the alerts that stay keep their places relative to
    // each other.
    sheets.dismissAlert(Kind::deviceError);
    EXPECT_EQ(kinds(sheets.alerts()), (std::vector<Kind>{Kind::loadError, Kind::clearError, Kind::storeUnavailable}));
    sheets.dismissAlert(Kind::storeUnavailable);
    EXPECT_EQ(kinds(sheets.alerts()), (std::vector<Kind>{Kind::loadError, Kind::clearError}));
}

TEST(WindowSheetsTest, TheRemoteSettingsAreToldFromAnyWindowUntilClosed) {
    // The one Settings object is all that the two windows share, so whatever one hears of the
    // other's writes comes through it.
    Settings settings{""};
    WindowSheets mine(settings);
    WindowSheets other(settings);
    QSignalSpy hosts(&mine, &WindowSheets::remoteHostChanged);
    QSignalSpy ports(&mine, &WindowSheets::remotePortChanged);
    QSignalSpy levels(&mine, &WindowSheets::remoteLevelChanged);
    // The port and level read before anything has been written.
    EXPECT_EQ(mine.remotePort(), "21570");
    EXPECT_EQ(mine.remoteLevel(), "default");

    other.setRemoteHost("studio.local");
    other.setRemotePort("21571");
    other.setRemoteLevel("debug");
    EXPECT_EQ(mine.remoteHost(), "studio.local");
    EXPECT_EQ(mine.remotePort(), "21571");
    EXPECT_EQ(mine.remoteLevel(), "debug");
    // Three settings were written and each spy counts 1, so a write to one is not told as a change
    // of the others.
    EXPECT_EQ(hosts.count(), 1);
    EXPECT_EQ(ports.count(), 1);
    EXPECT_EQ(levels.count(), 1);

    // Closing ends the telling, not the reading: the host count stays at 1 while remoteHost still
    // gives the new value.
    mine.close();
    other.setRemoteHost("lab.local");
    EXPECT_EQ(hosts.count(), 1) << "a closed window hears no more";
    EXPECT_EQ(mine.remoteHost(), "lab.local");
}

}  // namespace window_sheets_test
