// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Support/AwaitSupport.hpp"
#include "Support/SteppedTimekeeper.hpp"
#include "capture/CaptureChildren.hpp"
#include "devices/GoIOS.hpp"
#include "Platform/Json.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Support/TestSupport.hpp"
#include "Platform/Text.hpp"

namespace capture_children_test {

namespace {

using namespace std::chrono_literals;
using CaptureChildren::Child;

// True while `pid` names a process that has not ended (a zombie has ended).
bool alive(pid_t pid) { return TestSupport::processAlive(pid); }

using TestSupport::eventually;

// Uses lstat, so a symbolic link counts as existing in its own right, wherever it points. The link
// test needs this to tell a ledger link that was left alone from one that was removed.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Only prepares the process; the caller launches it, either through CaptureChildren::run, which
// records it, or directly as Victim does. Standard output is discarded, but standard error is left
// alone here, because the WhyEnded test depends on what the child writes there.
std::shared_ptr<Process> fakeChild(std::vector<std::string> arguments,
                                   const std::string& executable = TestSupport::fakePath("child")) {
    auto task = Process::make();
    task->setExecutable(executable);
    task->setArguments(std::move(arguments));
    task->setStandardOutput(Stdio::nullDevice());
    return task;
}

// A process outside the registry, for ledgers that name it.
struct Victim {
    std::shared_ptr<Process> task;
    // Stays 0 if the start time could not be read. Together with the pid it identifies this very
    // process, since a pid alone can be given to another process later.
    uint64_t started = 0;
    // Launches through Process and not through CaptureChildren::run, so the registry never lists
    // it and the fixture's stopAll does not end it. Its destructor has to do that.
    explicit Victim(const std::string& mode) : task(fakeChild({mode})) {
        task->setStandardError(Stdio::nullDevice());
        EXPECT_TRUE(task->launch());
        started = ProcessInfo::startTime(task->pid()).value_or(0);
    }
    // KILL works for the "ignore-term" mode as well, where a TERM would leave the wait below
    // hanging. Waiting for the exit means no victim outlives its test.
    ~Victim() {
        task->signal(SIGKILL);
        task->waitUntilExit();
    }
    // Describes the victim as a ledger entry. A non-zero override replaces the start time, which
    // makes the entry look like one for an earlier or later holder of the same pid; 0 means the
    // real start time, so an entry with start time 0 cannot be made this way.
    Child child(uint64_t startedOverride = 0) const {
        return {"log stream", task->pid(), "fake", startedOverride ? startedOverride : started};
    }
};

// True once `victim` runs /bin/sleep, which leaves TERM to its default action.
bool sleeps(const Victim& victim) {
    // The path is compared with the canonical one because /bin may itself be a link. Polling is
    // needed because the process runs something else for a moment after the launch, before it
    // becomes sleep.
    return eventually(
        [&] { return ProcessInfo::executablePath(victim.task->pid()) == std::filesystem::canonical("/bin/sleep"); });
}

// Whether `victim` (a sleep), killed by the test now, ends by that KILL. A TERM sent to it before
// (by a sweep that should have left it alone) would already have decided its end: the kernel
// settles a process's fate when a fatal signal is sent, not when it is handled.
bool endsByOwnKill(Victim& victim) {
    // Call this only after sleeps() has returned true, since the reasoning needs a process for
    // which TERM is fatal. It ends the victim, so checks that want it running must come first. A
    // status of SIGTERM here would mean that the sweep had signalled it.
    victim.task->signal(SIGKILL);
    victim.task->waitUntilExit();
    return victim.task->terminationReason() == Process::TerminationReason::uncaughtSignal &&
           victim.task->terminationStatus() == SIGKILL;
}

// Builds the text a tool would leave behind: its own start time and one object for each child.
// Passing 0 as toolStarted stands for an owner whose start time was not known. Comparisons with a
// real ledger parse both sides, so spacing does not matter.
std::string ledgerText(uint64_t toolStarted, const std::vector<Child>& children) {
    Json::Value list = Json::Value::array();
    for (const auto& c : children)
        list.push_back({{"role", c.role}, {"pid", c.pid}, {"command", c.command}, {"started", c.started}});
    return Json::dump({{"toolStarted", toolStarted}, {"children", list}});
}

using TestSupport::deadPid;

class CaptureChildrenTest : public ::testing::Test {
protected:
    // The registry and its ledger directory are shared by the whole process, so each test points
    // them at its own temporary directory. Otherwise a default sweep in one test could meet the
    // ledgers of another.
    void SetUp() override { CaptureChildren::keepList(dir.path()); }
    void TearDown() override {
        // Waits for the registry to empty before the fixture, and with it the temporary directory,
        // is destroyed. A child left in the shared list would also upset the next test's checks on
        // the size and order of all().
        CaptureChildren::stopAll();
        EXPECT_TRUE(eventually([] { return CaptureChildren::all().empty(); }));
    }
    // The ledger is named after the pid of the process that owns it, here the test program itself.
    // A sweep reads the owner from this name.
    std::string ownLedger() const { return dir.file("lumivane-children-" + std::to_string(::getpid()) + ".json"); }

    TestSupport::TempDir dir;
};

TEST_F(CaptureChildrenTest, RecordsChildrenAndKeepsTheLedgerInStep) {
    auto first = fakeChild({"sleep"});
    auto second = fakeChild({"sleep"});
    ASSERT_TRUE(CaptureChildren::run(first, "log stream"));
    ASSERT_TRUE(CaptureChildren::run(second, "device tunnel"));

    // The children are expected in the order they were started. The command is the executable path
    // and the arguments joined by a space, and the start times are read from the system
    // separately, so the registry's values are checked against an outside source.
    const std::vector<Child> expected{
        {"log stream", first->pid(), TestSupport::fakePath("child") + " sleep", *ProcessInfo::startTime(first->pid())},
        {"device tunnel", second->pid(), TestSupport::fakePath("child") + " sleep",
         *ProcessInfo::startTime(second->pid())},
    };
    EXPECT_EQ(CaptureChildren::all(), expected);
    const auto ledger = Json::parse(TestSupport::readFile(ownLedger()));
    ASSERT_TRUE(ledger);
    EXPECT_EQ(*ledger, Json::parse(ledgerText(*ProcessInfo::startTime(::getpid()), expected)));
    struct stat st {};
    ASSERT_EQ(::stat(ownLedger().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: only the owner may read or
    // write the ledger, and only the owner may enter its directory.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    CaptureChildren::stop(first);
    // stop() returns before the child is gone; the entry leaves the list only once the child has
    // ended. The ledger is read after that, and must by then name the second child alone.
    ASSERT_TRUE(eventually([] { return CaptureChildren::all().size() == 1; }));
    EXPECT_EQ(*Json::parse(TestSupport::readFile(ownLedger())),
              *Json::parse(ledgerText(*ProcessInfo::startTime(::getpid()), {expected[1]})));
    CaptureChildren::stop(second);
    ASSERT_TRUE(eventually([] { return CaptureChildren::all().empty(); }));
    // With the last child gone the file itself is removed, not rewritten with an empty list.
    EXPECT_FALSE(exists(ownLedger()));
    // For a child ended by a signal, the termination status holds the signal's number, so this
    // shows that TERM was enough and no KILL was needed.
    EXPECT_EQ(first->terminationStatus(), SIGTERM);
}

TEST_F(CaptureChildrenTest, KeepListAcceptsTheDirectoryWithOrWithoutSlash) {
    // The directory "sub" does not exist on the first pass, so it has to be created on the way to
    // the first ledger; on the second pass it is already there. Both spellings must lead to the
    // same file name.
    for (const std::string& form : {dir.path() + "/sub", dir.path() + "/sub/"}) {
        CaptureChildren::keepList(form);
        auto task = fakeChild({"sleep"});
        ASSERT_TRUE(CaptureChildren::run(task, "log stream"));
        EXPECT_TRUE(exists(dir.file("sub/lumivane-children-" + std::to_string(::getpid()) + ".json"))) << form;
        CaptureChildren::stop(task);
        ASSERT_TRUE(eventually([] { return CaptureChildren::all().empty(); }));
        EXPECT_FALSE(exists(dir.file("sub/lumivane-children-" + std::to_string(::getpid()) + ".json"))) << form;
    }
}

TEST_F(CaptureChildrenTest, AChildThatEndsAtOnceLeavesNothingBehind) {
    // The child may end while run() is still recording it. If the entry were added after the end
    // had been handled, nothing would take it out again and the wait below would fail. Ten rounds
    // give that race several chances to show.
    for (int i = 0; i < 10; ++i) {
        auto task = fakeChild({"say", "0"});
        ASSERT_TRUE(CaptureChildren::run(task, "log stream"));
        task->waitUntilExit();
        ASSERT_TRUE(eventually([] { return CaptureChildren::all().empty(); }));
        EXPECT_FALSE(exists(ownLedger()));
    }
}

TEST_F(CaptureChildrenTest, ALaunchFailureRecordsNothing) {
    auto task = fakeChild({}, dir.file("no-such-program"));
    // The executable is a path in the fresh temporary directory where nothing was created, so the
    // launch fails with notFound. Neither the list nor the disk may then show a trace of the
    // attempt.
    const auto launched = CaptureChildren::run(task, "log stream");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, Process::LaunchError::Kind::notFound);
    EXPECT_TRUE(CaptureChildren::all().empty());
    EXPECT_FALSE(exists(ownLedger()));
}

TEST_F(CaptureChildrenTest, NoLedgerInADirectoryOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
    const std::string foreign = dir.file("foreign");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
    // The test runs as root here, and root can write to this directory whoever owns it. An empty
    // directory afterwards therefore shows that the owner was checked, not that a write was
    // refused.
    ASSERT_EQ(::chown(foreign.c_str(), 54321, 54321), 0);
    CaptureChildren::keepList(foreign);
    auto task = fakeChild({"sleep"});
    ASSERT_TRUE(CaptureChildren::run(task, "log stream"));
    EXPECT_EQ(CaptureChildren::all().size(), 1u);  // the list in memory stays right
    EXPECT_TRUE(std::filesystem::is_empty(foreign));
    CaptureChildren::stop(task);
}

TEST_F(CaptureChildrenTest, StopSendsTermThenKillTwoSecondsLater) {
    // This clock moves only when advance() is called, so the grace period can be tested to the
    // millisecond without waiting for it in real time.
    SteppedTimekeeper timers;
    auto stubborn = fakeChild({"ignore-term"});
    auto plain = fakeChild({"sleep"});
    ASSERT_TRUE(CaptureChildren::run(stubborn, "log stream"));
    ASSERT_TRUE(CaptureChildren::run(plain, "log stream"));
    // A TERM that arrives before the child has set itself to ignore it would end it. Once the
    // process has become /bin/sleep that point is past, because an ignored signal stays ignored
    // across exec.
    ASSERT_TRUE(eventually(
        [&] { return ProcessInfo::executablePath(stubborn->pid()) == std::filesystem::canonical("/bin/sleep"); }));

    // By pid with a start time that is not the process's own: nothing happens, now or later.
    auto plainChild = CaptureChildren::all()[1];
    // Both calls name a real pid with a wrong start time, as after a pid has been reused. The
    // clock is later stepped past the grace, so a KILL wrongly scheduled here would fire too, and
    // the check that plain still runs would catch it.
    CaptureChildren::stop(Child{plainChild.role, plainChild.pid, plainChild.command, 0}, timers);
    CaptureChildren::stop(Child{plainChild.role, plainChild.pid, plainChild.command, plainChild.started + 1}, timers);

    CaptureChildren::stop(stubborn, timers);
    // Stops one millisecond short of the grace; the second step of 1 ms reaches it exactly. The
    // two steps together fix the moment of the KILL from both sides.
    timers.advance(CaptureChildren::killGrace - 1ms);
    EXPECT_TRUE(stubborn->isRunning());
    // A short real wait gives a signal sent too early time to take effect. It returns false when
    // the time runs out with the child still running, which is what is wanted here.
    EXPECT_FALSE(stubborn->waitUntilExit(0.1)) << "the TERM alone ended it";
    timers.advance(1ms);
    ASSERT_TRUE(eventually([&] { return !stubborn->isRunning(); }, 3000ms));
    EXPECT_EQ(stubborn->terminationReason(), Process::TerminationReason::uncaughtSignal);
    EXPECT_EQ(stubborn->terminationStatus(), SIGKILL);
    EXPECT_TRUE(plain->isRunning());

    // The same pid with its true start time is accepted, so it was the start time alone that made
    // the two earlier calls do nothing.
    CaptureChildren::stop(plainChild, timers);
    ASSERT_TRUE(eventually([&] { return !plain->isRunning(); }));
    EXPECT_EQ(plain->terminationStatus(), SIGTERM);
    CaptureChildren::stop(plain, timers);  // already ended: nothing
}

// A stop is done as soon as what it signalled is gone: a child that ends at the TERM, at once or
// a second later, leaves no KILL waiting for the grace, with the grace's clock standing still; a
// child that ignores the TERM, or a grandchild left behind that does, is killed once the grace
// has passed, and not before. The real times are upper bounds for a busy machine, far from the
// grace in both directions.
TEST_F(CaptureChildrenTest, AStopWaitsOutTheGraceOnlyForWhatDoesNotEnd) {
    TestSupport::TempDir scratch;
    // endsAfter and endsWithin bound the real time from the stop to the child's end. They are read
    // only when endsAtTheTerm is true, so the row that ignores the TERM leaves both at 0.
    const struct {
        const char* name;
        std::vector<std::string> arguments;  // "{file}" stands for a file the child writes a pid into
        bool endsAtTheTerm;                  // else it ignores the TERM and runs on
        std::chrono::milliseconds endsAfter, endsWithin;
        bool leavesStubbornGrandchild;
    } cases[] = {
        {"ends at the TERM", {"sleep"}, true, 0ms, 1000ms, false},
        {"ends a second after it", {"term-after", "1", "{file}"}, true, 1000ms, 2500ms, false},
        {"ignores it", {"ignore-term"}, false, 0ms, 0ms, false},
        {"ends at it, leaving a grandchild that ignores it", {"leave-stubborn", "{file}"}, true, 0ms, 1000ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file name. With a shared one, the file left by an earlier case
        // would satisfy the readiness check at once and give the wrong pid.
        const std::string file = scratch.file(std::string(c.name) + ".pid");
        std::vector<std::string> arguments = c.arguments;
        // The placeholder is replaced in a copy. The row keeps its "{file}", which is looked for
        // below to choose how to wait for readiness.
        for (auto& argument : arguments)
            if (argument == "{file}") argument = file;
        auto task = fakeChild(arguments);
        ASSERT_TRUE(CaptureChildren::run(task, "log stream"));
        // Each is ready for the TERM: its trap set, its grandchild started, or /bin/sleep itself.
        if (std::find(c.arguments.begin(), c.arguments.end(), "{file}") != c.arguments.end())
            ASSERT_TRUE(eventually([&] { return exists(file); }));
        else
            ASSERT_TRUE(eventually(
                [&] { return ProcessInfo::executablePath(task->pid()) == std::filesystem::canonical("/bin/sleep"); }));
        // 0 means that the case has no grandchild, and the ignoring check below then looks at the
        // child itself.
        const pid_t grandchild = c.leavesStubbornGrandchild ? std::stoi(TestSupport::readFile(file)) : 0;

        SteppedTimekeeper timers;
        // Taken before the stop, so the measured time cannot come out shorter than the child's own
        // delay after the TERM. For the delayed child it must lie between 1000 ms and 2500 ms.
        const auto asked = std::chrono::steady_clock::now();
        CaptureChildren::stop(task, timers);
        if (c.endsAtTheTerm) {
            ASSERT_TRUE(task->waitUntilExit(30.0));
            const auto took = std::chrono::steady_clock::now() - asked;
            EXPECT_GE(took, c.endsAfter);
            EXPECT_LT(took, c.endsWithin);
            // The list empties once the child itself has ended, even when its grandchild is still
            // running. The pending KILL for that grandchild therefore does not depend on the entry
            // in the list.
            ASSERT_TRUE(eventually([] { return CaptureChildren::all().empty(); }));
        }
        if (c.endsAtTheTerm && !c.leavesStubbornGrandchild) {
            // Nothing is left for the KILL: the stop is over without the clock being stepped.
            EXPECT_TRUE(eventually([&] { return timers.pending() == 0; }, 1000ms));
            // advance() returns how many timers it fired. Zero confirms that no KILL was left to
            // hit a pid or process group that might by then belong to something else.
            EXPECT_EQ(timers.advance(CaptureChildren::killGrace), 0u);
            continue;
        }
        // What ignores the TERM runs on until the grace has passed on the clock, then the KILL ends it.
        const auto ignoring = [&] { return grandchild ? alive(grandchild) : task->isRunning(); };
        if (!c.endsAtTheTerm) {
            EXPECT_FALSE(task->waitUntilExit(0.2)) << "the TERM alone ended it";
        }
        EXPECT_TRUE(ignoring());
        // Exactly one timer waits for the whole group. In the grandchild case it is still there
        // although the child itself has already ended.
        EXPECT_EQ(timers.pending(), 1u);
        timers.advance(CaptureChildren::killGrace - 1ms);
        EXPECT_TRUE(ignoring());
        timers.advance(1ms);
        EXPECT_TRUE(eventually([&] { return !ignoring(); }, 3000ms));
        if (!c.endsAtTheTerm) {
            EXPECT_EQ(task->terminationReason(), Process::TerminationReason::uncaughtSignal);
            EXPECT_EQ(task->terminationStatus(), SIGKILL);
        }
    }
}

// The KILL's timer runs apart from the utility pool: blocking work that holds every pool thread
// (slow connects) does not hold a stop back.
TEST_F(CaptureChildrenTest, ABusyUtilityPoolDoesNotDelayTheKill) {
    auto stubborn = fakeChild({"ignore-term"});
    ASSERT_TRUE(CaptureChildren::run(stubborn, "log stream"));
    ASSERT_TRUE(eventually(
        [&] { return ProcessInfo::executablePath(stubborn->pid()) == std::filesystem::canonical("/bin/sleep"); }));
    std::promise<void> release;
    // Every posted task holds a copy of this shared future and blocks in wait() until the promise
    // is fulfilled, so one set_value() frees them all.
    const auto released = release.get_future().share();
    // hardware_concurrency() may return 0 when the number is not known, hence the lower limit of
    // two blocking tasks.
    const unsigned poolThreads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < poolThreads; ++i) asio::post(UtilityPool::shared(), [released] { released.wait(); });

    // No stepped clock is passed, so the grace runs in real time; the 20 s below are only an upper
    // limit.
    CaptureChildren::stop(stubborn);
    const bool killed = stubborn->waitUntilExit(20.0);
    // The result is stored first, so the pool stays blocked for the whole wait. The pool is then
    // released before the assertion, because a failing ASSERT leaves the test at once.
    release.set_value();
    ASSERT_TRUE(killed) << "the KILL waited for the pool";
    EXPECT_EQ(stubborn->terminationStatus(), SIGKILL);
}

TEST_F(CaptureChildrenTest, StopEndsTheChildsGrandchildrenToo) {
    // A child that ignores TERM and has started a grandchild: the grandchild ends at the TERM,
    // the child at the KILL, and nothing of the group is left.
    TestSupport::TempDir scratch;
    const std::string pidFile = scratch.file("grandchild");
    auto stubborn = fakeChild({"ignore-term-with", pidFile});
    ASSERT_TRUE(CaptureChildren::run(stubborn, "log stream"));
    // The pid file appears only once the grandchild has been started, so a stop sent after this
    // has a whole group to reach.
    ASSERT_TRUE(eventually([&] { return exists(pidFile); }));
    const pid_t grandchild = std::stoi(TestSupport::readFile(pidFile));
    ASSERT_TRUE(alive(grandchild));

    SteppedTimekeeper timers;
    CaptureChildren::stop(stubborn, timers);
    // The KILL waits for the stepped timers, so a loaded machine may take its time over the TERM.
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); }, 10000ms));
    // The grandchild is gone by the TERM, while the child ignores it and the clock has not moved.
    // This shows that the TERM went to the group and not just to its leader.
    EXPECT_TRUE(stubborn->isRunning());
    timers.advance(CaptureChildren::killGrace);
    ASSERT_TRUE(stubborn->waitUntilExit(10.0));
    EXPECT_EQ(stubborn->terminationStatus(), SIGKILL);
}

TEST_F(CaptureChildrenTest, StopAllReachesTheGroupsOfTheChildren) {
    TestSupport::TempDir scratch;
    const std::string pidFile = scratch.file("grandchild");
    auto stubborn = fakeChild({"ignore-term-with", pidFile});
    ASSERT_TRUE(CaptureChildren::run(stubborn, "log stream"));
    ASSERT_TRUE(eventually([&] { return exists(pidFile); }));
    const pid_t grandchild = std::stoi(TestSupport::readFile(pidFile));

    CaptureChildren::stopAll();
    // The child ignores TERM and no clock is passed in, so stopAll() must bring about its end by
    // itself within two real seconds.
    EXPECT_TRUE(eventually([&] { return !alive(grandchild) && !stubborn->isRunning(); }, 2000ms));
}

TEST_F(CaptureChildrenTest, WaitUntilNoneRunsIgnoresCancellation) {
    // With no child running, the wait returns at once even with a limit of 0.
    TestSupport::runAwaitableVoid(CaptureChildren::waitUntilNoneRuns(0));
    auto task = fakeChild({"sleep"});
    ASSERT_TRUE(CaptureChildren::run(task, "log stream"));
    // The limit passes while the child still runs. The wait then simply returns, and the child
    // stays in the list untouched.
    TestSupport::runAwaitableVoid(CaptureChildren::waitUntilNoneRuns(0.05));
    EXPECT_EQ(CaptureChildren::all().size(), 1u);

    // Cancelled while the child runs, the wait goes on; it ends once the child has been stopped.
    asio::io_context io;
    asio::cancellation_signal cancel;
    bool ended = false;
    asio::co_spawn(io, CaptureChildren::waitUntilNoneRuns(30),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
    // Runs the coroutine up to its first wait, so that the cancel below meets a wait already in
    // progress. The context has no thread of its own; work on it happens only inside poll() and
    // run().
    io.poll();
    cancel.emit(asio::cancellation_type::terminal);
    // The cancel cuts its timer short (that handler runs here); it still waits.
    io.poll();
    EXPECT_FALSE(ended);
    CaptureChildren::stop(task);
    // The last child's reaping, not the 30 s, ends it.
    const auto stopped = std::chrono::steady_clock::now();
    io.run();
    // The wait was given 30 s, so ending in under 15 s shows that it noticed the child's end and
    // did not just run out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 15s);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(CaptureChildren::all().empty());
}

TEST_F(CaptureChildrenTest, SweepStopsOnlyTheChildrenOfGoneOwners) {
    TestSupport::TempDir ledgers;
    // The three play different parts: orphan is the one that must be signalled, reused stands for
    // a pid that has passed to another process, and bystander appears only in ledgers that must
    // have no effect.
    Victim orphan("sleep"), reused("sleep"), bystander("sleep");
    const pid_t gone = deadPid();
    const uint64_t ownStart = *ProcessInfo::startTime(::getpid());
    const auto file = [&](const std::string& owner) { return ledgers.file("lumivane-children-" + owner + ".json"); };

    struct Ledger {
        std::string owner;
        std::string text;
        bool kept;
    };
    // The odd owner names would slip past a loose number parser: "12x" could be read as 12 and
    // "+-3" or "-3" as a negative number. 0 and negative values are no single process to kill(),
    // which takes them for process groups. Only a name that is a plain positive pid counts as a
    // ledger.
    const std::vector<Ledger> cases{
        // Owner gone: its live child is signalled, a child whose pid now has another start time
        // and a child that has ended are not; the file goes.
        {std::to_string(gone),
         ledgerText(ownStart,
                    {orphan.child(), reused.child(reused.started + 1'000'000), Child{"log stream", gone, "x", 42}}),
         false},
        // This process's own ledger, and an owner that runs without a known start time: left alone.
        {std::to_string(::getpid()), ledgerText(ownStart, {bystander.child()}), true},
        {std::to_string(bystander.task->pid()), ledgerText(0, {bystander.child()}), true},
        // Unreadable ledgers: deleted when the owner is gone, kept while it runs.
        {std::to_string(gone + 100000000), "not json", false},
        {std::to_string(reused.task->pid()), "{\"toolStarted\": 1}", true},
        // Names that are not ledgers of a pid stay.
        {"", ledgerText(0, {bystander.child()}), true},
        {"abc", ledgerText(0, {bystander.child()}), true},
        {"12x", ledgerText(0, {bystander.child()}), true},
        {"+", ledgerText(0, {bystander.child()}), true},
        {"-3", ledgerText(0, {bystander.child()}), true},
        {"+-3", ledgerText(0, {bystander.child()}), true},
        {"0", ledgerText(0, {bystander.child()}), true},
    };
    for (const auto& c : cases) TestSupport::writeFile(file(c.owner), c.text, 0600);
    TestSupport::writeFile(ledgers.file("other.json"), ledgerText(0, {bystander.child()}), 0600);

    // All ledgers are swept in one call, so the result must be exactly the one orphan. An entry
    // from any other ledger, or the ended or reused child beside it, would make the comparison
    // fail.
    const auto signalled = CaptureChildren::sweepOrphans(ledgers.path() + "/");
    EXPECT_EQ(signalled, std::vector<Child>{orphan.child()});
    for (const auto& c : cases) EXPECT_EQ(exists(file(c.owner)), c.kept) << "owner '" << c.owner << "'";
    EXPECT_TRUE(exists(ledgers.file("other.json")));
    // The orphan is a plain sleep, so the sweep's TERM ends it. Without that signal this wait
    // would not come to an end.
    orphan.task->waitUntilExit();
    EXPECT_EQ(orphan.task->terminationStatus(), SIGTERM);
    EXPECT_TRUE(reused.task->isRunning());
    EXPECT_TRUE(bystander.task->isRunning());
}

TEST_F(CaptureChildrenTest, SweepTreatsAnOwnerPidWithAnotherStartTimeAsGoneAndKillsStubbornChildren) {
    SteppedTimekeeper timers;
    Victim owner("sleep"), stubborn("ignore-term"), reused("sleep");
    ASSERT_TRUE(eventually(
        [&] { return ProcessInfo::executablePath(stubborn.task->pid()) == std::filesystem::canonical("/bin/sleep"); }));
    // The owner's pid is alive, but the ledger gives a start time 7 higher than its real one, so
    // the process that wrote it is gone and its pid reused. The second child's start time is wrong
    // in the same way, so of the two only stubborn may be signalled.
    TestSupport::writeFile(dir.file("lumivane-children-" + std::to_string(owner.task->pid()) + ".json"),
                           ledgerText(owner.started + 7, {stubborn.child(), reused.child(reused.started - 1'000'000)}),
                           0600);

    // The default directory is the one the list is kept in.
    const auto signalled = CaptureChildren::sweepOrphans(std::nullopt, timers);
    EXPECT_EQ(signalled, std::vector<Child>{stubborn.child()});
    EXPECT_FALSE(exists(dir.file("lumivane-children-" + std::to_string(owner.task->pid()) + ".json")));
    timers.advance(CaptureChildren::killGrace - 1ms);
    EXPECT_TRUE(stubborn.task->isRunning());
    timers.advance(1ms);
    ASSERT_TRUE(eventually([&] { return !stubborn.task->isRunning(); }, 3000ms));
    EXPECT_EQ(stubborn.task->terminationStatus(), SIGKILL);
    // Checked after the clock has passed the grace, so a KILL scheduled for either of these two
    // would have fired by now as well.
    EXPECT_TRUE(reused.task->isRunning());
    EXPECT_TRUE(owner.task->isRunning());
}

TEST_F(CaptureChildrenTest, SweepIgnoresLedgersThatAreLinks) {
    Victim target("sleep");
    ASSERT_TRUE(sleeps(target));
    const pid_t gone = deadPid();
    TestSupport::TempDir elsewhere, ledgers;
    const std::string planted = elsewhere.file("planted.json");
    // The content alone would be acted on: the owner's pid is dead and the child's pid and start
    // time are right. Only the fact that the ledger is reached through a link protects the target.
    TestSupport::writeFile(planted, ledgerText(1, {target.child()}), 0600);
    const std::string link = ledgers.file("lumivane-children-" + std::to_string(gone) + ".json");
    ASSERT_EQ(::symlink(planted.c_str(), link.c_str()), 0);

    EXPECT_TRUE(CaptureChildren::sweepOrphans(ledgers.path() + "/").empty());
    EXPECT_TRUE(exists(link));
    EXPECT_TRUE(endsByOwnKill(target));
    // A directory that does not exist gives an empty result and no error.
    EXPECT_TRUE(CaptureChildren::sweepOrphans(ledgers.file("missing/")).empty());
}

TEST_F(CaptureChildrenTest, SweepIgnoresLedgersOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a ledger to another user";
    Victim target("sleep");
    ASSERT_TRUE(sleeps(target));
    TestSupport::TempDir ledgers;
    const std::string foreign = ledgers.file("lumivane-children-" + std::to_string(deadPid()) + ".json");
    // The file is readable by everybody and names a live child of a dead owner, so its foreign
    // owner is the one thing that keeps the sweep from acting on it.
    TestSupport::writeFile(foreign, ledgerText(1, {target.child()}), 0644);
    ASSERT_EQ(::chown(foreign.c_str(), 54321, 54321), 0);

    EXPECT_TRUE(CaptureChildren::sweepOrphans(ledgers.path() + "/").empty());
    EXPECT_TRUE(exists(foreign));
    EXPECT_TRUE(endsByOwnKill(target));
}

TEST_F(CaptureChildrenTest, TermIntAndHupEndTheToolWithTheirStatusAndStopItsChildren) {
    // The expected status follows the shell's rule of 128 plus the signal number: TERM is 15 and
    // gives 143, INT is 2 and gives 130, HUP is 1 and gives 129. A false ledgerGone means that the
    // file is not checked, not that it must remain.
    struct Case {
        int signal;
        std::vector<std::string> children;
        int status;
        bool ledgerGone;
    };
    const std::vector<Case> cases{
        {SIGTERM, {"sleep", "sleep"}, 143, true},
        {SIGINT, {"sleep"}, 130, true},
        {SIGHUP, {"sleep"}, 129, true},
        // A child that ignores SIGTERM is killed after 1 s; its ledger may stay for a later sweep.
        {SIGTERM, {"ignore-term", "sleep"}, 143, false},
    };
    for (const auto& c : cases) {
        TestSupport::TempDir ledgers;
        // The tool reports through this pipe: one line with the pid of each child, then "ready".
        // Signalling it before that line could hit it with children not yet started.
        auto out = UniqueFd::pipe();
        ASSERT_TRUE(out);
        auto tool = Process::make();
        tool->setExecutable(TestSupport::binPath("children-signal-program"));
        std::vector<std::string> arguments{ledgers.path(), TestSupport::fakePath("child")};
        arguments.insert(arguments.end(), c.children.begin(), c.children.end());
        tool->setArguments(arguments);
        tool->setStandardOutput(Stdio::descriptor(std::move(out->writeEnd)));
        ASSERT_TRUE(tool->launch());

        // Reading one byte at a time stops right after the ready line. The loop also ends when the
        // pipe closes or a read fails, and the assertion then shows what had been printed.
        std::string printed;
        char byte;
        while (!printed.ends_with("ready\n") && ::read(out->readEnd.get(), &byte, 1) == 1) printed += byte;
        ASSERT_TRUE(printed.ends_with("ready\n")) << printed;
        std::vector<pid_t> pids;
        // The pids are kept in the order they were printed, which matches the order of the
        // children in the case: pids[0] is taken below for the child that ignores TERM.
        for (const auto line : Text::splitLines(printed))
            if (line != "ready") pids.push_back(std::stoi(std::string(line)));
        ASSERT_EQ(pids.size(), c.children.size());
        const std::string ledger = ledgers.file("lumivane-children-" + std::to_string(tool->pid()) + ".json");
        EXPECT_TRUE(exists(ledger));
        if (c.children[0] == "ignore-term") {
            ASSERT_TRUE(eventually(
                [&] { return ProcessInfo::executablePath(pids[0]) == std::filesystem::canonical("/bin/sleep"); }));
        }

        ASSERT_TRUE(tool->signal(c.signal));
        tool->waitUntilExit();
        // The tool has to exit by itself with the status, and not die from the signal. A process
        // killed by TERM would show uncaughtSignal as its reason instead.
        EXPECT_EQ(tool->terminationReason(), Process::TerminationReason::exit) << c.signal;
        EXPECT_EQ(tool->terminationStatus(), c.status) << c.signal;
        // These are children of the tool and not of this process, so there is no Process object to
        // wait on and their pids are polled.
        for (const pid_t pid : pids) EXPECT_TRUE(eventually([pid] { return !alive(pid); })) << pid;
        if (c.ledgerGone) {
            EXPECT_FALSE(exists(ledger)) << c.signal;
        }
    }
}

TEST_F(CaptureChildrenTest, WhyEndedExplainsTheEnd) {
    // One test program is reached through links with different names, because the account of an
    // end quotes the file name of the executable, and a line counts as the child's own words only
    // when it starts with that name.
    TestSupport::TempDir names;
    for (const char* name : {"log", "go-ios", "lumivane-log"})
        ASSERT_EQ(::symlink(TestSupport::fakePath("child").c_str(), names.file(name).c_str()), 0);
    const auto wordingOf = [](bool goIOS) {
        return goIOS ? std::optional(GoIOS::wording("start the capture again")) : std::nullopt;
    };
    enum class Ending { byItself, killed, stillRunning };
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        bool goIOS;
        Ending ending;
        // The outer level says whether a check is passed at all, the inner one what it answers. A
        // check that answers with nothing must lead to the same result as no check, as the last
        // case shows.
        std::optional<std::optional<std::string>> sourceCheck;  // none: no check given
        // The values are the reason, the error drawn from go-ios output if there is any, and a
        // flag that is true when the reason leads with a specific cause instead of the general
        // "ended on its own".
        CaptureChildren::End expected;
    };
    const std::string locked = R"({"level":"ERROR","msg":"could not start","err":"PasswordProtected"})";
    const std::string noJournal =
        "this machine has no journal in /run/log/journal or /var/log/journal; start systemd-journald";
    // The account quotes the last three lines that are not blank, trimmed and joined by spaces:
    // "a", "b", "  c", "d", "e  " becomes "c d e". When several lines begin with the child's name,
    // the last one with text after it leads, as in "cannot read the journal", with a capital
    // letter and a full stop added. An answer from the source check comes before the child's own
    // words and the go-ios wording.
    const std::vector<Case> cases{
        {"log",
         {"say", "0"},
         false,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (log: exit status 0)", std::nullopt, false}},
        {"log",
         {"sleep"},
         false,
         Ending::killed,
         std::nullopt,
         {"the log stream ended on its own (log: signal 9)", std::nullopt, false}},
        {"log",
         {"sleep"},
         false,
         Ending::stillRunning,
         std::nullopt,
         {"the log stream ended on its own (log: it did not end)", std::nullopt, false}},
        {"log",
         {"say", "1", "getpwuid_r did not find a match", "", "  "},
         false,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (log: exit status 1)", std::nullopt, false}},
        {"log",
         {"say", "2", "a", "b", "  c", "d", "e  "},
         false,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (log: exit status 2, \"c d e\")", std::nullopt, false}},
        {"log",
         {"say", "1", locked},
         false,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (log: exit status 1, \"" + locked + "\")", std::nullopt, false}},
        // A failure the child states in its own name leads, as one sentence; the rest is left out.
        {"lumivane-log",
         {"say", "1", "lumivane-log: " + noJournal},
         false,
         Ending::byItself,
         std::nullopt,
         {"This machine has no journal in /run/log/journal or /var/log/journal; start systemd-journald. "
          "(lumivane-log: exit status 1)",
          std::nullopt, true}},
        {"lumivane-log",
         {"say", "1", "lumivane-log: 2 journal files are not readable by this user.", "a stray line",
          "  lumivane-log: cannot read the journal: Input/output error  ", "lumivane-log:"},
         false,
         Ending::byItself,
         std::nullopt,
         {"Cannot read the journal: Input/output error. (lumivane-log: exit status 1)", std::nullopt, true}},
        // Not a failure, or not said in its own name: the end as it was.
        {"lumivane-log",
         {"say", "0", "lumivane-log: " + noJournal},
         false,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (lumivane-log: exit status 0, \"lumivane-log: " + noJournal + "\")",
          std::nullopt, false}},
        {"lumivane-log",
         {"sleep"},
         false,
         Ending::killed,
         std::nullopt,
         {"the log stream ended on its own (lumivane-log: signal 9)", std::nullopt, false}},
        {"lumivane-log",
         {"say", "1", "lumivane-log: " + noJournal},
         false,
         Ending::byItself,
         std::optional<std::string>("the journal folder is gone"),
         {"the journal folder is gone (lumivane-log: exit status 1, \"lumivane-log: " + noJournal + "\")", std::nullopt,
          true}},
        {"lumivane-log",
         {"say", "1", "log: no journal", "lumivane-log:  "},
         false,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (lumivane-log: exit status 1, \"log: no journal lumivane-log:\")",
          std::nullopt, false}},
        {"go-ios",
         {"say", "1", locked},
         true,
         Ending::byItself,
         std::nullopt,
         {"the device is locked \u2014 unlock it and start the capture again (go-ios: exit status 1, \"could not start: "
          "PasswordProtected\")",
          "could not start: PasswordProtected", true}},
        {"go-ios",
         {"say", "1", "boom"},
         true,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (go-ios: exit status 1, \"boom\")", "boom", false}},
        {"go-ios",
         {"say", "3", R"({"level":"info","msg":"fine"})"},
         true,
         Ending::byItself,
         std::nullopt,
         {"the log stream ended on its own (go-ios: exit status 3)", std::nullopt, false}},
        {"go-ios",
         {"say", "1", locked},
         true,
         Ending::byItself,
         std::optional<std::string>("iPhone is no longer connected by USB"),
         {"iPhone is no longer connected by USB (go-ios: exit status 1, \"could not start: PasswordProtected\")",
          "could not start: PasswordProtected", true}},
        {"go-ios",
         {"say", "1", locked},
         true,
         Ending::byItself,
         std::optional<std::string>(),
         {"the device is locked \u2014 unlock it and start the capture again (go-ios: exit status 1, \"could not start: "
          "PasswordProtected\")",
          "could not start: PasswordProtected", true}},
    };
    for (const auto& c : cases) {
        auto task = fakeChild(c.arguments, names.file(c.program));
        auto errors = CaptureChildren::run(task, "log stream");
        ASSERT_TRUE(errors);
        // For stillRunning nothing is done here: whyEnded has to give up waiting by itself and
        // report that the child did not end. The stop at the end of the loop then ends that child.
        if (c.ending == Ending::killed) task->signal(SIGKILL);
        CaptureChildren::SourceCheck check;
        // A coroutine lambda reads its captures from the closure object, so that object must live
        // until the coroutine is done. The answer is copied into the closure, and check stays in
        // scope until runAwaitable has returned.
        if (c.sourceCheck)
            check = [answer = *c.sourceCheck]() -> asio::awaitable<std::optional<std::string>> { co_return answer; };
        const auto end = TestSupport::runAwaitable(CaptureChildren::whyEnded(task, *errors, wordingOf(c.goIOS), check));
        EXPECT_EQ(end, c.expected) << end.reason;
        // Every reason comes apart into its lead and the child's account, and back.
        const auto told = CaptureChildren::splitReason(end.reason);
        // Ties the two functions together: whatever whyEnded writes, splitReason must take apart
        // without loss. Lead, space and bracketed account put together give the same text again.
        ASSERT_TRUE(told.account) << end.reason;
        EXPECT_TRUE(told.account->starts_with(c.program + ": ")) << *told.account;
        EXPECT_EQ(told.lead + " (" + *told.account + ")", end.reason);
        CaptureChildren::stop(task);
    }

    // A process that was never launched must not make whyEnded wait for an end that cannot come;
    // it is reported with exit status 0.
    auto never = Process::make();  // no executable: the account says "?"
    const auto end = TestSupport::runAwaitable(CaptureChildren::whyEnded(never, ErrorTail::make(), std::nullopt));
    EXPECT_EQ(end.reason, "the log stream ended on its own (?: exit status 0)");
}

TEST_F(CaptureChildrenTest, OnlyAClosingAccountOfTheChildsEndIsSplitOff) {
    using Told = CaptureChildren::ToldEnd;
    const std::string noJournal =
        "This machine has no journal; start systemd-journald (with Storage=auto or persistent).";
    // An account must close the text and have the form of a name, a colon and a known kind of end,
    // with an optional quoted part. In the third case the inner "(b: exit status 1)" has that form
    // too, but it lies within the quotes, so the cut comes before "(log:". A missing name, a
    // missing number, unquoted words or a full stop after the bracket leave everything in the
    // lead.
    const std::vector<std::pair<std::string, Told>> cases{
        // The cause's own brackets stay with it; the account's quoted words may hold brackets too.
        {noJournal + " (lumivane-log: exit status 1)", {noJournal, "lumivane-log: exit status 1"}},
        {"start it (with Storage=auto) so there is a log. (log: exit status 1)",
         {"start it (with Storage=auto) so there is a log.", "log: exit status 1"}},
        {"ended (log: exit status 2, \"a (b: exit status 1) c\")",
         {"ended", "log: exit status 2, \"a (b: exit status 1) c\""}},
        {"ended (go-ios: signal 9)", {"ended", "go-ios: signal 9"}},
        {"ended (log: it did not end)", {"ended", "log: it did not end"}},
        // Not an account: all lead.
        {noJournal, {noJournal, std::nullopt}},
        {"The log tool ended (exit status 1).", {"The log tool ended (exit status 1).", std::nullopt}},
        {"ended (log: exit status)", {"ended (log: exit status)", std::nullopt}},
        {"ended (log: exit status 1, unquoted)", {"ended (log: exit status 1, unquoted)", std::nullopt}},
        {"ended (: exit status 1)", {"ended (: exit status 1)", std::nullopt}},
        {"", {"", std::nullopt}},
    };
    for (const auto& [reason, expected] : cases) EXPECT_EQ(CaptureChildren::splitReason(reason), expected) << reason;
}

}  // namespace

}  // namespace capture_children_test
