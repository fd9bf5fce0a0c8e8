// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QPushButton>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "Platform/Process.hpp"
#include "Sources/DiagnosticsModel.hpp"
#include "Sources/DiagnosticsView.hpp"
#include "capture/CaptureChildren.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

#include <unistd.h>

namespace diagnostics_model_test {

namespace {

using AppTestSupport::runUntil;
using namespace std::chrono_literals;

// Starts a real child through the registry, the way a capture is registered, with a role to
// recognise it by. Five minutes is far longer than a test takes, so a child that ends has been
// stopped. A failed start is recorded and the task is still returned.
std::shared_ptr<Process> sleeper(const std::string& role) {
    auto task = Process::make();
    task->setExecutable("/bin/sleep");
    task->setArguments({"300"});
    EXPECT_TRUE(CaptureChildren::run(task, role));
    return task;
}

class DiagnosticsModelTest : public ::testing::Test {
protected:
    // Signals all the children before waiting for any, so their endings overlap. The registry is
    // shared by the whole process, so the last wait keeps a child of one test out of the list of
    // the next.
    void TearDown() override {
        for (auto& task : tasks) CaptureChildren::stop(task);
        for (auto& task : tasks) task->waitUntilExit(5);
        runUntil([] { return CaptureChildren::all().empty(); });
    }
    FakeClipboard clipboard;
    std::vector<std::shared_ptr<Process>> tasks;
};

TEST_F(DiagnosticsModelTest, WhileShownTheListFollowsTheRegistryAndStopsEndTheChildren) {
    // The short interval lets the passes that refresh the list come quickly enough for the waits
    // below.
    DiagnosticsModel model(DiagnosticsModel::standardEscapeHatches(), clipboard, 100ms);
    tasks = {sleeper("log stream"), sleeper("device tunnel")};
    EXPECT_TRUE(model.children().empty()) << "nothing before the first pass";

    model.setShown(true);
    ASSERT_TRUE(runUntil([&] { return model.children().size() == 2; }));
    EXPECT_EQ(model.children()[0].role, "log stream");
    EXPECT_EQ(model.children()[0].pid, tasks[0]->pid());
    // The second child is used here, which also shows that the list keeps the order in which the
    // children were started.
    EXPECT_EQ(DiagnosticsModel::detailText(model.children()[1]),
              "pid " + std::to_string(tasks[1]->pid()) + " · /bin/sleep 300");

    model.stop(model.children()[0]);
    // Read right after the stop, before the event loop has run again, so no pass can have dropped
    // the child yet.
    EXPECT_EQ(model.children().size(), 2u) << "Stop does not refresh the list";
    ASSERT_TRUE(tasks[0]->waitUntilExit(5));
    ASSERT_TRUE(runUntil([&] { return model.children().size() == 1; })) << "the next pass drops it";

    model.stopAll();
    ASSERT_TRUE(tasks[1]->waitUntilExit(5));
    ASSERT_TRUE(runUntil([&] { return model.children().empty(); }));
}

TEST_F(DiagnosticsModelTest, HiddenTheListIsNotRefreshed) {
    DiagnosticsModel model({}, clipboard, 50ms);
    model.setShown(true);
    // Hidden again before the child exists; the 300 ms below are six intervals of 50 ms in which a
    // pass could have found it.
    model.setShown(false);
    tasks = {sleeper("log stream")};
    AppTestSupport::runFor(300ms);
    EXPECT_TRUE(model.children().empty());
    // The same child appears once the list is shown, so it was registered all along and hiding
    // alone kept it out.
    model.setShown(true);
    EXPECT_TRUE(runUntil([&] { return model.children().size() == 1; }));
}

TEST_F(DiagnosticsModelTest, StopSignalsNothingWhenThePidNowBelongsToAnotherProcess) {
    auto other = Process::make();
    other->setExecutable("/bin/sleep");
    other->setArguments({"300"});
    ASSERT_TRUE(other->launch());
    DiagnosticsModel model({}, clipboard);
    // The pid is that of a live process but the start time is not, as when a pid has been given
    // out again. stop() has to compare both before it signals.
    CaptureChildren::Child stale{"log stream", other->pid(), "/bin/sleep 300", 1};  // another start time
    model.stop(stale);
    // False means that the process is still running after half a second, so no signal ended it.
    EXPECT_FALSE(other->waitUntilExit(0.5));
    // Started without the registry and not in tasks, so TearDown does not end it.
    other->terminate();
    other->waitUntilExit(5);
}

// The command finds, in a shell of this system, the capture programs as the app starts them
// (named by their paths) and nothing else.
TEST_F(DiagnosticsModelTest, TheCopiedCommandListsTheCaptureProgramsRunningHere) {
    TestSupport::TempDir dir;
    std::vector<std::shared_ptr<Process>> named;
    // Links to /bin/sleep give harmless processes whose command lines carry the wanted paths. The
    // third name is the control that the pattern has to leave out.
    for (const char* name : {"lumivane-log", "go-ios", "unrelated"}) {
        ASSERT_EQ(::symlink("/bin/sleep", dir.file(name).c_str()), 0);
        auto task = Process::make();
        task->setExecutable(dir.file(name));
        task->setArguments({"300"});
        ASSERT_TRUE(task->launch());
        named.push_back(task);
    }
    // As typed into a terminal: the shell reads it, so no command line but pgrep's holds the words.
    const std::string out = dir.file("listed");
    // The script is a file and the output path comes in as "$1", so the shell's own command line
    // is just /bin/sh and two paths.
    TestSupport::writeFile(dir.file("typed"), std::string(DiagnosticsModel::strayProcessesCommand) + " > \"$1\"\n",
                           0644);
    const int status = TestSupport::runToEnd({"/bin/sh", dir.file("typed"), out}, {}, dir.file("err"));
    // Ended before the first assertion on the result, because a failing ASSERT returns at once and
    // would leave them running for the rest of their 300 seconds.
    for (auto& task : named) {
        task->signal(SIGKILL);
        task->waitUntilExit(5);
    }
    // pgrep exits with 0 when at least one process matched.
    ASSERT_EQ(status, 0) << TestSupport::readFile(dir.file("err"));
    const std::string listed = TestSupport::readFile(out);
    // With -a, pgrep prints the pid, a space and the full command line, so the pid and the path
    // are looked for together.
    EXPECT_NE(listed.find(std::to_string(named[0]->pid()) + " " + dir.file("lumivane-log") + " 300"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find(std::to_string(named[1]->pid()) + " " + dir.file("go-ios") + " 300"), std::string::npos)
        << listed;
    EXPECT_EQ(listed.find(dir.file("unrelated")), std::string::npos) << listed;
}

TEST_F(DiagnosticsModelTest, ThePaneShowsRowsOrTheEmptyTextAndCopiesTheExactCommand) {
    DiagnosticsModel model(DiagnosticsModel::standardEscapeHatches(), clipboard, 100ms);
    {
        DiagnosticsView view(model);
        view.show();
        EXPECT_TRUE(model.shown());
        // Longer than one interval of 100 ms, so the empty text is checked after a pass that found
        // nothing.
        AppTestSupport::runFor(150ms);
        EXPECT_EQ(view.stopAllButton(), nullptr);
        EXPECT_TRUE(view.stopButtons().empty());
        AppTestSupport::saveScreenshot(view, "diagnostics-empty");

        // Other text goes in first, so what is read after the click must have come from it.
        clipboard.setText("something else");
        ASSERT_EQ(view.copyButtons().size(), 1);
        QTest::mouseClick(view.copyButtons()[0], Qt::LeftButton);
        // Written out instead of taken from strayProcessesCommand, so a change of that constant
        // shows up here.
        EXPECT_EQ(clipboard.text(), "pgrep -af 'lumivane-log|go-ios'");

        tasks = {sleeper("log stream"), sleeper("simulator log stream")};
        ASSERT_TRUE(runUntil([&] { return view.stopButtons().size() == 2; }));
        ASSERT_NE(view.stopAllButton(), nullptr);
        AppTestSupport::saveScreenshot(view, "diagnostics-processes");
        // The second button ends the second task, so buttons and children stand in the same order.
        QTest::mouseClick(view.stopButtons()[1], Qt::LeftButton);
        EXPECT_TRUE(tasks[1]->waitUntilExit(5));
        QTest::mouseClick(view.stopAllButton(), Qt::LeftButton);
        EXPECT_TRUE(tasks[0]->waitUntilExit(5));
        view.hide();
        EXPECT_FALSE(model.shown());
    }
}

}  // namespace

}  // namespace diagnostics_model_test
