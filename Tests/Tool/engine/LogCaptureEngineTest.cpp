// ctest-labels: threaded
// The capture engine end to end with a fake log program: children, drains, reader, store,
// status, stop, clear, delete, idle stop and drop notes; and its pure rules as tables.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/ExternalTools.hpp"
#include "Platform/FileLock.hpp"
#include <sqlite3.h>

#include "Support/EngineHarness.hpp"
#include "engine/ToolStoreFiles.hpp"
#include "Support/PrivateMount.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UniqueFd.hpp"

namespace log_capture_engine_test {

using namespace EngineHarness;
using TestSupport::ScopedEnv;

namespace {

constexpr const char* deletedNote =
    "Capture stopped and the log index deleted — its disk is released. Call start_capture when you need logs "
    "again; it recreates the index.";

LogCaptureEngine::Enumerate fixedSnapshot(DeviceSnapshot snapshot) {
    return [snapshot]() -> asio::awaitable<DeviceSnapshot> { co_return snapshot; };
}

CaptureStatus start(const std::shared_ptr<LogCaptureEngine>& engine, std::optional<std::string> deviceId = std::nullopt,
                    CaptureLevel level = CaptureLevel::info, std::optional<int64_t> maxSizeMB = std::nullopt,
                    LogCaptureEngine::Enumerate enumerate = fixedSnapshot({})) {
    return onMain(engine->startCapture(std::move(deviceId), level, maxSizeMB, std::move(enumerate)));
}

CaptureStatus stopCapture(const std::shared_ptr<LogCaptureEngine>& engine) {
    return onMain(engine->stopCapture(std::nullopt));
}

bool alive(int32_t pid) { return ::kill(pid, 0) == 0; }

/// True while `pid` names a process that has not ended (a zombie has ended).
bool running(int32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

/// A drain whose figures the case sets.
class FakeDrain final : public DrainGauge {
public:
    explicit FakeDrain(Stats figures = {}) : figures(figures) {}
    Stats stats() const override { return figures; }
    void discard() override {}
    Stats figures;
};

/// Another process that holds record locks as an open SQLite connection does: a shared lock
/// on the range a database's readers lock, and one on the byte of a "-shm" that every
/// connection holds while it has the index mapped. Killed when this ends, which lets them go.
class ConnectionElsewhere {
public:
    explicit ConnectionElsewhere(const std::vector<std::string>& paths) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        std::vector<const char*> names;
        for (const auto& path : paths) names.push_back(path.c_str());
        child_ = ::fork();
        if (child_ == 0) {
            // Only system calls in the child of a process with threads.
            for (const char* name : names) {
                const int fd = ::open(name, O_RDWR | O_CLOEXEC);
                const bool shm = std::string_view(name).ends_with("-shm");
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = shm ? 128 : 0x40000002;
                lock.l_len = shm ? 1 : 510;
                if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
            }
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) _exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        holds_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ConnectionElsewhere() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    ConnectionElsewhere(const ConnectionElsewhere&) = delete;
    ConnectionElsewhere& operator=(const ConnectionElsewhere&) = delete;
    bool holds() const { return holds_; }

private:
    pid_t child_ = -1;
    bool holds_ = false;
};

// MARK: - Construction and rules

TEST(LogCaptureEngineRulesTest, EnvironmentAndCapRules) {
    constexpr int64_t MiB = 1'048'576;
    const double inf = std::numeric_limits<double>::infinity();
    struct EnvCase {
        const char* variable;
        std::optional<std::string> value;
        double idleSeconds;   // for the idle variable, with a mode default of 10 minutes
        int64_t bufferBytes;  // for the buffer variable
    };
    const EnvCase envCases[] = {
        {"LUMIVANE_MCP_IDLE_MINUTES", std::nullopt, 600, 0},
        {"LUMIVANE_MCP_IDLE_MINUTES", "0", inf, 0},
        {"LUMIVANE_MCP_IDLE_MINUTES", "-1", inf, 0},
        {"LUMIVANE_MCP_IDLE_MINUTES", "abc", 600, 0},
        {"LUMIVANE_MCP_IDLE_MINUTES", " 5", 600, 0},
        {"LUMIVANE_MCP_IDLE_MINUTES", "0.5", 30, 0},
        {"LUMIVANE_MCP_IDLE_MINUTES", "+2", 120, 0},
        {"LUMIVANE_BUFFER_MB", std::nullopt, 0, 64 * MiB},
        {"LUMIVANE_BUFFER_MB", "0", 0, 64 * MiB},
        {"LUMIVANE_BUFFER_MB", "-5", 0, 64 * MiB},
        {"LUMIVANE_BUFFER_MB", "", 0, 64 * MiB},
        {"LUMIVANE_BUFFER_MB", "12x", 0, 64 * MiB},
        {"LUMIVANE_BUFFER_MB", "+8", 0, 8 * MiB},
        {"LUMIVANE_BUFFER_MB", "1", 0, 1 * MiB},
        {"LUMIVANE_BUFFER_MB", "99999999999999999", 0, std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : envCases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value.value_or("(unset)"));
        ScopedEnv env(c.variable, c.value ? &*c.value : nullptr);
        if (std::string_view(c.variable) == "LUMIVANE_BUFFER_MB")
            EXPECT_EQ(LogCaptureEngine::bufferLimitFromEnvironment(), c.bufferBytes);
        else EXPECT_EQ(LogCaptureEngine::idleSecondsFromEnvironment(10), c.idleSeconds);
    }

    const std::pair<std::optional<int64_t>, int64_t> capCases[] = {
        {std::nullopt, 1'000'000'000},
        {0, 0},
        {-3, 0},
        {2500, 2'500'000'000},
        {9'223'372'036'855, std::numeric_limits<int64_t>::max()},
    };
    for (const auto& [megabytes, bytes] : capCases) EXPECT_EQ(LogCaptureEngine::capBytesFor(megabytes), bytes);
}

TEST(LogCaptureEngineRulesTest, StaleStoresOfGoneProcessesAreRemoved) {
    TestSupport::TempDir dir;
    // A pid far above any the kernel hands out here, so no process has it.
    const std::string dead = "lumivane-mcp-2147483000.sqlite";
    const std::string live = "lumivane-mcp-" + std::to_string(::getpid()) + ".sqlite";
    const std::vector<std::string> kept = {live, live + "-wal", "lumivane-mcp-.sqlite", "lumivane-mcp-x1.sqlite",
                                           "other-123.sqlite"};
    const std::vector<std::string> removed = {dead, dead + "-wal", dead + "-shm"};
    for (const auto& name : kept) TestSupport::writeFile(dir.file(name), "x");
    for (const auto& name : removed) TestSupport::writeFile(dir.file(name), "x");
    LogCaptureEngine::removeStaleStores(dir.path());
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
}

// A store named with a tag is its owner's while the owner holds the lock beside it, whatever
// process id the name holds: in another PID namespace a live owner's id may be nobody's here, and
// a gone owner's may be a live process's. A store whose lock is gone or free stays while anyone
// holds it open: its owner (a cleaner of old files removed the lock under it) or another
// program's SQLite connection; a free lock stays with it. A lock seen before its store is made,
// or after it went, is judged by itself; a lock still being made (its temporary name) is left to
// its maker for a few seconds, and after that only while it is held.
TEST(LogCaptureEngineRulesTest, AStoreWithATagIsSweptOnlyWhenNobodyHoldsItsLockOrTheStore) {
    TestSupport::TempDir dir;
    const std::string self = std::to_string(::getpid());
    enum class Lock { none, free, held };
    // Who has the store open: nobody, a connection of another process (a lock on the store and
    // its -shm, or on the -shm alone), or its owner, which holds the store file.
    enum class Open { none, connection, index, owner };
    const struct {
        std::string stem;
        bool store;
        Lock lock;
        bool kept;
        Open open = Open::none;
    } cases[] = {
        {"lumivane-mcp-2147483000-0123456789abcdef", true, Lock::held, true},  // no such process here, lock held
        {"lumivane-mcp-1-00112233445566ff", true, Lock::held, true},
        {"lumivane-mcp-" + self + "-fedcba9876543210", true, Lock::free, false},  // a live id, nobody holds the lock
        {"lumivane-mcp-" + self + "-aaaaaaaaaaaaaaaa", true, Lock::none, false},  // its lock file gone with its owner
        {"lumivane-mcp-1-bbbbbbbbbbbbbbbb", false, Lock::held, true},             // its store not made yet
        {"lumivane-mcp-1-cccccccccccccccc", false, Lock::free, false},            // a gone owner's, store removed
        // No tag of 16 lowercase hexadecimal digits: a name of the process id alone, which lives.
        {"lumivane-mcp-" + self + "-ABCDEF0123456789", true, Lock::none, true},
        {"lumivane-mcp-2147483000-1111111111111111", true, Lock::none, true, Open::owner},
        {"lumivane-mcp-1-2222222222222222", true, Lock::none, true, Open::connection},
        {"lumivane-mcp-1-3333333333333333", true, Lock::free, true, Open::index},
        {"lumivane-mcp-1-4444444444444444", true, Lock::free, true, Open::owner},
    };
    std::vector<UniqueFd> locks;
    const auto lockFile = [&](const std::string& path, Lock lock) {
        TestSupport::writeFile(path, "");
        if (lock != Lock::held) return;
        locks.emplace_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(locks.back().get(), LOCK_EX | LOCK_NB), 0);
    };
    std::vector<std::unique_ptr<ConnectionElsewhere>> connections;
    for (const auto& c : cases) {
        if (c.store)
            for (const char* suffix : {".sqlite", ".sqlite-wal", ".sqlite-shm"})
                TestSupport::writeFile(dir.file(c.stem + suffix), "x");
        if (c.lock != Lock::none) lockFile(dir.file(c.stem + ".lock"), c.lock);
        const std::string store = dir.file(c.stem + ".sqlite");
        if (c.open == Open::owner) {
            auto held = FileLock::holdRecord(store);
            ASSERT_TRUE(held) << held.error();
            locks.push_back(std::move(*held));
        } else if (c.open != Open::none) {
            std::vector<std::string> files = {store + "-shm"};
            if (c.open == Open::connection) files.push_back(store);
            connections.push_back(std::make_unique<ConnectionElsewhere>(files));
            ASSERT_TRUE(connections.back()->holds()) << c.stem;
        }
    }
    // Locks being made under their temporary name: a moment ago, or a minute ago by a maker that
    // holds it still or has gone.
    const std::string making = "lumivane-mcp-1-dddddddddddddddd.lock.tmp-";
    const struct {
        std::string name;
        Lock lock;
        bool old;
        bool kept;
    } temporaries[] = {
        {making + "Ab12Cd", Lock::free, false, true},
        {making + "Ef34Gh", Lock::held, true, true},
        {making + "Ij56Kl", Lock::free, true, false},
    };
    for (const auto& t : temporaries) {
        lockFile(dir.file(t.name), t.lock);
        if (!t.old) continue;
        const auto minuteAgo = std::chrono::system_clock::now() - std::chrono::minutes(1);
        const timespec when{std::chrono::system_clock::to_time_t(minuteAgo), 0};
        const timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(t.name).c_str(), times, 0), 0);
    }
    LogCaptureEngine::removeStaleStores(dir.path());
    for (const auto& c : cases) {
        for (const char* suffix : {".sqlite", ".sqlite-wal", ".sqlite-shm", ".lock"}) {
            const bool lock = std::string_view(suffix) == ".lock";
            if (lock ? c.lock == Lock::none : !c.store) continue;
            EXPECT_EQ(std::filesystem::exists(dir.file(c.stem + suffix)), c.kept) << c.stem << suffix;
        }
    }
    for (const auto& t : temporaries) EXPECT_EQ(std::filesystem::exists(dir.file(t.name)), t.kept) << t.name;
    // This process's own store is named so, and its lock is held.
    const std::string own = std::filesystem::path(LogCaptureEngine::storePath()).filename().string();
    EXPECT_TRUE(own.starts_with("lumivane-mcp-" + self + "-")) << own;
    EXPECT_TRUE(own.ends_with(".sqlite")) << own;
    EXPECT_EQ(own.size(), std::string("lumivane-mcp-" + self + "-0123456789abcdef.sqlite").size()) << own;
    const std::string ownLock = LogCaptureEngine::storePath().substr(0, LogCaptureEngine::storePath().size() - 7) +
                                ".lock";
    const UniqueFd tried(::open(ownLock.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(tried) << ownLock;
    EXPECT_NE(::flock(tried.get(), LOCK_EX | LOCK_NB), 0);
}

// This process's own store: held from its making for as long as it stands at its path, so that a
// sweep finds it in use once its lock file is gone; its own sweep never judges it (a look would
// drop its connections' locks); its lock file made again when it notices it gone; and the hold
// let go of a deleted store, whose disk would stay taken otherwise.
TEST(LogCaptureEngineRulesTest, ASessionHoldsItsStoreAndMakesItsLockAgain) {
    const std::string store = LogCaptureEngine::storePath();
    ASSERT_FALSE(store.empty());
    const std::string lock = store.substr(0, store.size() - std::string(".sqlite").size()) + ".lock";
    const auto lockHeld = [&] {
        const UniqueFd tried(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
        return tried && ::flock(tried.get(), LOCK_SH | LOCK_NB) != 0;
    };
    // The descriptors of this process that name a deleted file of its store.
    const auto deletedHeld = [&] {
        int found = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code gone;
            const std::string target = std::filesystem::read_symlink(fd.path(), gone).string();
            found += target.starts_with(store) && target.ends_with(" (deleted)");
        }
        return found;
    };
    ASSERT_TRUE(LogCaptureEngine::openStore(store, SourceDescriptor::console()));
    EXPECT_TRUE(TestSupport::recordLockedElsewhere(store)) << "nothing tells another session that the store is in use";
    ASSERT_TRUE(lockHeld());

    ASSERT_TRUE(std::filesystem::remove(lock));
    LogCaptureEngine::removeStaleStores(ToolStoreFiles::storeDirectory());
    EXPECT_TRUE(std::filesystem::exists(store));
    EXPECT_TRUE(TestSupport::recordLockedElsewhere(store));
    ToolStoreFiles::keepOwnFiles();
    EXPECT_TRUE(lockHeld()) << "the lock was not made again";
    // Another file in its place is replaced by one held.
    ASSERT_TRUE(std::filesystem::remove(lock));
    TestSupport::writeFile(lock, "");
    ToolStoreFiles::keepOwnFiles();
    EXPECT_TRUE(lockHeld());

    EventStore::removeFiles(store);
    ToolStoreFiles::keepOwnFiles();
    EXPECT_EQ(deletedHeld(), 0) << "the deleted store is still held open";
    // A store made again is held again; one replaced under the session, the new file.
    ASSERT_TRUE(LogCaptureEngine::openStore(store, SourceDescriptor::console()));
    EXPECT_TRUE(TestSupport::recordLockedElsewhere(store));
    ASSERT_EQ(::rename(store.c_str(), (store + ".old").c_str()), 0);
    TestSupport::writeFile(store, "");
    ToolStoreFiles::keepOwnFiles();
    std::filesystem::remove(store + ".old");
    EXPECT_TRUE(TestSupport::recordLockedElsewhere(store));
    EXPECT_EQ(deletedHeld(), 0);
    EXPECT_TRUE(lockHeld());
    EventStore::removeFiles(store);
    ToolStoreFiles::keepOwnFiles();
}

TEST(LogCaptureEngineRulesTest, TimestampsAreUtcWithMilliseconds) {
    EXPECT_EQ(isoTimestamp(1750239665.1239), "2025-06-18T09:41:05.123Z");
    EXPECT_EQ(isoTimestamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoTimestamp(-0.5), "1969-12-31T23:59:59.500Z");
}

// The rules above run first, before any engine thread reads the environment they change.
class LogCaptureEngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (engine) dropEngine(engine);
    }
    FakeLogTools fakes;
    std::shared_ptr<LogCaptureEngine> engine;
};

// A store of `rows` rows a second apart from 2025-06-18T09:41:05.123Z, the first purgeBelow - 1 deleted.

void fillStore(const std::string& path, int rows, int purgeBelow) {
    auto store = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(store);
    std::vector<LogRow> batch;
    for (int i = 0; i < rows; ++i) {
        LogRow row;
        row.timestamp = 1750239665.123 + i;
        row.message = "row";
        batch.push_back(row);
    }
    store->writer().insert(batch);
    // As the cap purges: under a cap of one byte, a trim deletes as many rows as its chunk allows.
    if (purgeBelow > 1) {
        ASSERT_EQ(store->trimmer().trimOldest(1, purgeBelow - 1).value(), purgeBelow);
    }
    store->close();
}

TEST_F(LogCaptureEngineTest, FreshEngineReportsAnEmptyStoreOfThisMachine) {
    engine = makeEngine(fakes.storePath());
    const CaptureStatus s = statusOf(engine);
    EXPECT_FALSE(s.capturing);
    EXPECT_EQ(s.deviceId, "local");
    EXPECT_EQ(s.source, "this computer");
    EXPECT_TRUE(s.processes.empty());
    EXPECT_EQ(s.level, std::nullopt);
    EXPECT_EQ(s.capturedSince, std::nullopt);
    EXPECT_EQ(s.stoppedReason, std::nullopt);
    EXPECT_EQ(s.retainedRows, 0);
    EXPECT_FALSE(s.purged);
    EXPECT_GT(s.fileSizeBytes, 0);
    EXPECT_EQ(s.fileSizeBytes, LogCaptureEngine::storeFileSize(fakes.storePath()));
    EXPECT_EQ(s.capBytes, 1'000'000'000);
    EXPECT_EQ(s.droppedLines, 0);
    EXPECT_EQ(s.bufferedBytes, 0);
    EXPECT_EQ(s.note, std::nullopt);
}

TEST_F(LogCaptureEngineTest, CapturesThisMachineUntilStoppedAndLeavesNoChild) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    engine = makeEngine(fakes.storePath());

    const CaptureStatus started = start(engine, std::nullopt, CaptureLevel::debug, 5);
    EXPECT_TRUE(started.capturing);
    EXPECT_EQ(started.level, "debug");
    EXPECT_EQ(started.capBytes, 5'000'000);
    EXPECT_TRUE(started.capturedSince.has_value());
    ASSERT_EQ(started.processes.size(), 1u);
    EXPECT_EQ(started.processes[0].role, "log stream");
    EXPECT_TRUE(started.processes[0].command.ends_with("/lumivane-log stream --style ndjson --level debug"))
        << started.processes[0].command;
    const int32_t pid = started.processes[0].pid;
    EXPECT_TRUE(eventually([&] { return !fakes.arguments().empty(); }));
    EXPECT_EQ(fakes.arguments(), "stream\n--style\nndjson\n--level\ndebug\n");

    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));
    const CaptureStatus counted = statusOf(engine);
    EXPECT_TRUE(counted.capturing);
    EXPECT_TRUE(counted.oldestRetained.has_value());
    EXPECT_LE(*counted.oldestRetained, *counted.newestRetained);

    // The same source at the same level again only re-applies the cap: the child stays.
    const CaptureStatus again = start(engine, "local", CaptureLevel::debug, 0);
    ASSERT_EQ(again.processes.size(), 1u);
    EXPECT_EQ(again.processes[0].pid, pid);
    EXPECT_EQ(again.level, "debug");
    EXPECT_EQ(again.capBytes, 0);

    const CaptureStatus stopped = stopCapture(engine);
    EXPECT_FALSE(stopped.capturing);
    EXPECT_EQ(stopped.stoppedReason, "stopped by request");
    EXPECT_TRUE(stopped.processes.empty());
    EXPECT_EQ(stopped.retainedRows, 20);
    EXPECT_EQ(stopped.systemDropped, 0);  // the drop report came and found nothing
    EXPECT_TRUE(CaptureChildren::all().empty());
    EXPECT_TRUE(eventually([&] { return !alive(pid); }, 30));
    EXPECT_FALSE(
        std::filesystem::exists(fakes.ledgerFolder() + "/lumivane-children-" + std::to_string(::getpid()) + ".json"));

    // A second stop changes nothing and keeps the first reason.
    EXPECT_EQ(onMainSync([&] { return engine->stop("another reason").stoppedReason; }), "stopped by request");
}

// This computer's journal asked for at another level: the child is started anew at that level
// and appends to the rows already stored; the answer's level and note say so.
TEST_F(LogCaptureEngineTest, AnotherLevelRestartsThisComputersChildAndKeepsTheRows) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    const struct {
        CaptureLevel from, to;
        const char* note;
    } cases[] = {
        {CaptureLevel::info, CaptureLevel::debug,
         "This computer's journal was captured at level 'info'; its capture now runs at level 'debug'. The rows "
         "stored so far are kept. Entries below 'info' logged before this call were not captured; re-run your "
         "scenario to capture them."},
        {CaptureLevel::debug, CaptureLevel::default_,
         "This computer's journal was captured at level 'debug'; its capture now runs at level 'default'. The rows "
         "stored so far are kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        engine = makeEngine(fakes.storePath());
        const CaptureStatus first = start(engine, std::nullopt, c.from, 3);
        ASSERT_EQ(first.processes.size(), 1u);
        const int32_t firstPid = first.processes[0].pid;
        ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));

        const CaptureStatus changed = start(engine, "local", c.to, 4);
        EXPECT_TRUE(changed.capturing);
        EXPECT_EQ(changed.level, std::string(CaptureLevels::rawValue(c.to)));
        EXPECT_EQ(changed.note, c.note);
        EXPECT_EQ(changed.capBytes, 4'000'000);
        ASSERT_EQ(changed.processes.size(), 1u);
        EXPECT_NE(changed.processes[0].pid, firstPid);
        EXPECT_FALSE(running(firstPid)) << "the child at the old level still runs";
        EXPECT_TRUE(changed.processes[0].command.ends_with(std::string("--level ") +
                                                           std::string(CaptureLevels::rawValue(c.to))));
        // The new child's rows come after the old ones, in the same store.
        ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 40; }));
        EXPECT_FALSE(statusOf(engine).purged);

        // Asked again at the level it now runs at: only the cap, no note.
        const CaptureStatus same = start(engine, std::nullopt, c.to);
        EXPECT_EQ(same.note, std::nullopt);
        ASSERT_EQ(same.processes.size(), 1u);
        EXPECT_EQ(same.processes[0].pid, changed.processes[0].pid);
        stopCapture(engine);
        dropEngine(engine);
    }
}

TEST_F(LogCaptureEngineTest, StopAnswersWithinItsBoundWhateverTheHelpersDoAndLeavesNoProcess) {
    // The stream and the drop-report query both ignore SIGTERM and have started a `sleep`
    // that keeps their output open; the query never ends by itself.
    TestSupport::TempDir scratch;
    const std::string pids = scratch.file("pids");
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    ScopedEnv stubborn("LUMIVANE_FAKE_STUBBORN", pids);
    LogCaptureEngine::Options options;  // the tool's own bound
    options.timing.dropReportPause = 0.1;
    options.timing.dropReportLimit = 15;  // long enough for the fake to start on a loaded machine
    engine = makeEngine(fakes.storePath(), 10, options);
    start(engine);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }, 30));

    const auto asked = std::chrono::steady_clock::now();
    const CaptureStatus stopped = stopCapture(engine);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_FALSE(stopped.capturing);
    EXPECT_EQ(stopped.stoppedReason, "stopped by request");

    // The stream, its grandchild, the query and its grandchild: all end, none is left.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string text = std::filesystem::exists(pids) ? TestSupport::readFile(pids) : "";
            return text.find("show ") != std::string::npos;
        },
        30));
    std::vector<int32_t> started;
    std::istringstream lines(TestSupport::readFile(pids));
    std::string mode;
    int32_t pid = 0, grandchild = 0;
    while (lines >> mode >> pid >> grandchild) started.insert(started.end(), {pid, grandchild});
    EXPECT_EQ(started.size(), 4u);
    for (const int32_t each : started)
        EXPECT_TRUE(eventually([&] { return !running(each); }, 60)) << "process " << each << " is left";
    EXPECT_TRUE(eventually([&] { return onMainSync([&] { return Probe::firstReportDone(*engine); }); }, 60));
}

// stop_capture answers once the child it stopped has gone, with the tool's own waits: at once for
// a stream that ends at the TERM, a second later for one that takes a second, not after the kill
// grace or a fixed pause before the drop report. The bounds hold on a busy machine and stay under
// the 2 s grace.
TEST_F(LogCaptureEngineTest, StopAnswersAsSoonAsTheStoppedStreamHasGone) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::optional<std::string> linger;  // seconds the stream runs on after the TERM
        std::chrono::milliseconds atLeast, within;
    } cases[] = {
        {"ends at the TERM", std::nullopt, 0ms, 1500ms},
        {"ends a second after it", "1", 1000ms, 2500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
        ScopedEnv linger("LUMIVANE_FAKE_LINGER", c.linger ? &*c.linger : nullptr);
        engine = makeEngine(fakes.storePath(), 10, LogCaptureEngine::Options{});
        start(engine);
        ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));

        const auto asked = std::chrono::steady_clock::now();
        const CaptureStatus stopped = stopCapture(engine);
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.within);
        EXPECT_FALSE(stopped.capturing);
        EXPECT_EQ(stopped.stoppedReason, "stopped by request");
        EXPECT_TRUE(stopped.processes.empty());
        // The journal drops nothing for a slow reader, and the answer already says so.
        EXPECT_EQ(stopped.systemDropped, 0);
        dropEngine(engine);
    }
}

// A start of this computer's journal whose bridge cannot read ends at once and says why: the
// start's own answer carries the reason. A bridge that reads answers as its first row comes, and
// one with nothing to say yet (a quiet journal) answers once the short wait is over, capturing.
TEST_F(LogCaptureEngineTest, AJournalStartThatCannotReadSaysWhyInItsOwnAnswer) {
    const std::string noJournal =
        "lumivane-log: no journal files in /var/empty/journal; write to this journal directory first.";
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> environment;
        double wait;
        bool capturing;
    } cases[] = {
        {"no journal", {{"LUMIVANE_FAKE_FAIL", noJournal}}, 60, false},
        {"rows at once", {{"LUMIVANE_FAKE_FOLLOW", "1"}}, 60, true},
        {"a quiet journal", {{"LUMIVANE_FAKE_FOLLOW", "1"}, {"LUMIVANE_FAKE_COUNT", "0"}}, 0.2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnv>> environment;
        for (const auto& [name, value] : c.environment) environment.push_back(std::make_unique<ScopedEnv>(name, value));
        auto options = suiteOptions();
        options.timing.journalFirstWord = c.wait;
        engine = makeEngine(fakes.storePath(), 10, options);
        const auto asked = std::chrono::steady_clock::now();
        const CaptureStatus started = start(engine);
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(started.capturing, c.capturing) << started.note.value_or("");
        if (c.capturing) {
            EXPECT_EQ(started.note, std::nullopt);
            EXPECT_EQ(started.stoppedReason, std::nullopt);
            EXPECT_EQ(started.processes.size(), 1u);
            // Only the quiet journal waits the wait out; rows end it long before.
            if (c.wait > 1) {
                EXPECT_LT(took, std::chrono::seconds(30));
            }
        } else {
            const std::string reason = "No journal files in /var/empty/journal; write to this journal directory first. "
                                       "(lumivane-log: exit status 1)";
            EXPECT_EQ(started.stoppedReason, reason);
            EXPECT_EQ(started.note, "Could not capture this computer's journal: " + reason + ".");
            EXPECT_TRUE(started.processes.empty());
            EXPECT_LT(took, std::chrono::seconds(30));
        }
        dropEngine(engine);
    }
}

TEST_F(LogCaptureEngineTest, StopWhenNothingRunsAnswersTheStatusWithoutAReason) {
    engine = makeEngine(fakes.storePath());
    const CaptureStatus s = stopCapture(engine);
    EXPECT_FALSE(s.capturing);
    EXPECT_EQ(s.stoppedReason, std::nullopt);
}

TEST_F(LogCaptureEngineTest, AChildThatEndsOnItsOwnIsExplained) {
    ScopedEnv count("LUMIVANE_FAKE_COUNT", "7");
    engine = makeEngine(fakes.storePath());
    start(engine);
    ASSERT_TRUE(eventually([&] { return onMainSync([&] { return Probe::childEndedOnItsOwn(*engine); }); }));
    const std::string explained = "the log stream ended on its own (lumivane-log: exit status 0)";
    ASSERT_TRUE(eventually([&] { return statusOf(engine).stoppedReason == explained; }))
        << statusOf(engine).stoppedReason.value_or("none");
    const CaptureStatus s = statusOf(engine);
    EXPECT_FALSE(s.capturing);
    EXPECT_EQ(s.retainedRows, 7);
    EXPECT_EQ(s.level, std::nullopt);
}

TEST_F(LogCaptureEngineTest, ClearEmptiesTheStoreWhileTheCaptureGoesOn) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    engine = makeEngine(fakes.storePath());
    start(engine);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));
    const CaptureStatus cleared = onMainSync([&] { return engine->clearLogs(); });
    EXPECT_TRUE(cleared.capturing);
    EXPECT_EQ(cleared.retainedRows, 0);
    EXPECT_EQ(cleared.oldestRetained, std::nullopt);
    EXPECT_TRUE(cleared.capturedSince.has_value());
    EXPECT_EQ(cleared.processes.size(), 1u);
    auto store = EventStore::open(fakes.storePath(), false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->reader().generation().value(), 1);
}

// Another program that holds the store's write lock (a raw connection inside BEGIN EXCLUSIVE)
// keeps clear_logs from emptying it: the answer says so and why, the rows stay and so does what
// the status counted; once the lock is let go, the clear goes through.
TEST_F(LogCaptureEngineTest, AClearThatCannotTakeTheStoresLockSaysSoAndKeepsEveryRow) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    auto options = suiteOptions();
    options.timing.storeLockPatience = 0;  // the lock is not let go while the clear would wait
    engine = makeEngine(fakes.storePath(), 10, options);
    start(engine);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));
    const CaptureStatus before = statusOf(engine);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(fakes.storePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const CaptureStatus refused = onMainSync([&] { return engine->clearLogs(); });
    EXPECT_EQ(refused.note, "The log store could not be cleared (database is locked, SQLite result 5): its rows are "
                            "kept. Another program holds the store's lock: call clear_logs again once it has let go.");
    EXPECT_EQ(refused.retainedRows, 20);
    EXPECT_TRUE(refused.capturing);
    EXPECT_EQ(refused.capturedSince, before.capturedSince) << "the capture window did not start again";
    auto store = EventStore::open(fakes.storePath(), false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->reader().generation().value(), 0);

    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const CaptureStatus cleared = onMainSync([&] { return engine->clearLogs(); });
    EXPECT_EQ(cleared.note, std::nullopt);
    EXPECT_EQ(cleared.retainedRows, 0);
    EXPECT_EQ(store->reader().generation().value(), 1);
}

// Whatever else an answer has to say, it says when there is no store, and what makes one; a
// start whose store cannot be made says why once.
TEST_F(LogCaptureEngineTest, AnAnswerWithANoteStillSaysThereIsNoStore) {
    engine = makeEngine(fakes.storePath());
    onMainSync([&] { return engine->deleteStore(); });
    const std::string unavailable = CaptureNotes::noStore;
    const DeviceSnapshot none{{}, {}, "host", std::nullopt, {}, {}};
    const struct {
        const char* name;
        std::function<CaptureStatus()> answer;
        std::optional<std::string> note;
    } cases[] = {
        {"the status alone", [&] { return statusOf(engine); }, unavailable},
        {"a refused device",
         [&] { return start(engine, "0000-FFFF", CaptureLevel::info, std::nullopt, fixedSnapshot(none)); },
         "Unknown deviceId '0000-FFFF': it is not 'local', not a simulator of this computer and not an iPhone or iPad "
         "connected by USB. list_devices shows what can be captured. " +
             unavailable},
        {"a file that is not there", [&] { return onMain(engine->loadFile(fakes.storePath() + ".missing.dlt")); },
         "No file at " + fakes.storePath() + ".missing.dlt — check the path (it must be absolute). " + unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureStatus s = c.answer();
        EXPECT_FALSE(s.capturing);
        EXPECT_EQ(s.note, c.note);
    }

    // A folder where the store's file belongs: the store cannot be made again.
    std::filesystem::create_directory(fakes.storePath());
    const CaptureStatus refused = start(engine);
    EXPECT_FALSE(refused.capturing);
    EXPECT_TRUE(refused.processes.empty());
    ASSERT_TRUE(refused.note.has_value());
    const std::string failed = "could not open the log store at " + fakes.storePath() + " — capture not started: ";
    EXPECT_TRUE(
        refused.note->starts_with(failed + "The log store could not be read (opening " + fakes.storePath() + "): "))
        << *refused.note;
    EXPECT_EQ(refused.note->find("log store unavailable", failed.size()), std::string::npos) << *refused.note;
    std::filesystem::remove(fakes.storePath());
}

TEST_F(LogCaptureEngineTest, DeleteRemovesTheStoreAndTheNextStartMakesItAgain) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    engine = makeEngine(fakes.storePath());
    start(engine);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));

    const CaptureStatus deleted = onMainSync([&] { return engine->deleteStore(); });
    EXPECT_FALSE(deleted.capturing);
    EXPECT_EQ(deleted.fileSizeBytes, 0);
    EXPECT_EQ(deleted.retainedRows, 0);
    EXPECT_EQ(deleted.stoppedReason, "store deleted by request");
    EXPECT_EQ(deleted.note, deletedNote);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(fakes.storePath() + suffix));

    // Every answer that needs the store says there is none, and what makes a new one.
    const std::string noStore = "There is no log store: it was deleted, and its disk released. Call start_capture to "
                                "capture a source, or load_file to load a log file; either makes a new store.";
    const CaptureStatus after = statusOf(engine);
    EXPECT_FALSE(after.capturing);
    EXPECT_EQ(after.note, noStore);
    EXPECT_EQ(after.stoppedReason, "store deleted by request");
    const struct {
        const char* name;
        std::function<std::optional<std::string>()> says;
    } needStores[] = {
        {"stop_capture", [&] { return onMainSync([&] { return engine->stop(std::nullopt).note; }); }},
        {"clear_logs", [&] { return onMainSync([&] { return engine->clearLogs().note; }); }},
        {"search_logs",
         [&] {
             const auto found = onMainSync([&] { return engine->search(SearchArgs{.query = "fake"}); });
             return found ? std::optional<std::string>() : std::optional(found.error().text);
         }},
    };
    for (const auto& c : needStores) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.says(), noStore);
    }
    EXPECT_FALSE(std::filesystem::exists(fakes.storePath())) << "an answer made a store";

    const CaptureStatus restarted = start(engine);
    EXPECT_TRUE(restarted.capturing);
    EXPECT_EQ(restarted.note, std::nullopt);
    EXPECT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));
}

// A store deleted, cut short or written over under a running capture is noticed: every answer
// says so at once, none waits for the store's lock (its patience is 0, so a wait would answer
// "database is locked" instead), and clear_logs makes a new store that the capture's rows reach.
// The source writes only the lines the case feeds it, so each count is known: what came before
// the loss, lines while the store is lost (dropped, never written into the lost file), and every
// line after clear_logs, all of them in the new store.
TEST_F(LogCaptureEngineTest, AStoreLostUnderARunningCaptureIsToldAndClearLogsMakesANewOneTheRowsReach) {
    TestSupport::TempDir feeds;
    const auto overwrite = [](const std::string& path) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(std::string(4096, 'x').data(), 4096);
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        std::string said;
    } cases[] = {
        {"deleted",
         [](const std::string& path) {
             for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
         },
         "deleted"},
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 0); }, "damaged"},
        {"cut inside a page", [](const std::string& path) { std::filesystem::resize_file(path, 4096 + 100); },
         "damaged"},
        {"written over", overwrite, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string feed = feeds.file(std::string(c.name) + ".feed");
        ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0);
        ScopedEnv feeding("LUMIVANE_FAKE_FEED", feed);
        // Held open for writing and reading, so that neither side waits for the other to open it.
        const int lines = ::open(feed.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lines, 0);
        const auto write = [&](const std::string& word, int count) {
            std::string text;
            for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + "\n";
            ASSERT_EQ(::write(lines, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        };
        const auto found = [&](const char* word) {
            const auto search = onMainSync([&] { return engine->search({.query = word}); });
            return search ? search->matched : -1;
        };
        SystemLog::Recorder log;
        auto options = suiteOptions();
        options.timing.storeLockPatience = 0;
        engine = makeEngine(fakes.storePath(), 10, options);
        start(engine);
        write("before", 3);
        ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 3; }));

        c.damage(fakes.storePath());
        const CaptureStatus lost = statusOf(engine);
        // The capture reads on, into the store that clear_logs makes.
        EXPECT_TRUE(lost.capturing);
        ASSERT_TRUE(lost.note.has_value());
        EXPECT_NE(lost.note->find(std::string("the log store was ") + c.said), std::string::npos) << *lost.note;
        EXPECT_NE(lost.note->find("Call clear_logs"), std::string::npos) << *lost.note;
        const auto search = onMainSync([&] { return engine->search({}); });
        ASSERT_FALSE(search.has_value());
        EXPECT_NE(search.error().text.find(c.said), std::string::npos) << search.error().text;
        // A line while the store is lost has nowhere to go. One line, read and dropped in one batch:
        // a second one could reach the reader only after the clear, and then rightly the new store.
        write("meanwhile", 1);
        EXPECT_TRUE(eventually([&] { return !log.matching("rows are dropped until a new one is made").empty(); }));

        const CaptureStatus cleared = onMainSync([&] { return engine->clearLogs(); });
        EXPECT_TRUE(cleared.capturing) << cleared.note.value_or("");
        EXPECT_EQ(cleared.note, std::nullopt);
        EXPECT_EQ(cleared.storeFailure, std::nullopt);
        EXPECT_EQ(cleared.retainedRows, 0);
        // Every line the running capture reads from here on is in the new store, the first too.
        constexpr int after = 25;
        write("after", after);
        EXPECT_TRUE(eventually([&] { return statusOf(engine).retainedRows == after; }))
            << statusOf(engine).retainedRows;
        EXPECT_EQ(found("after"), after);
        EXPECT_EQ(found("meanwhile"), 0);
        const CaptureStatus now = statusOf(engine);
        EXPECT_TRUE(now.capturing);
        EXPECT_EQ(now.note, std::nullopt);
        dropEngine(engine);
        ::close(lines);
    }
}

TEST_F(LogCaptureEngineTest, AnIdleCaptureStopsItselfWithAReasonThatSaysHowToResume) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    ScopedEnv idle("LUMIVANE_MCP_IDLE_MINUTES", "0.02");  // 1.2 s
    engine = makeEngine(fakes.storePath());
    const CaptureStatus started = start(engine);
    ASSERT_EQ(started.processes.size(), 1u);
    ASSERT_TRUE(eventually([&] { return !statusOf(engine).capturing; }, 30));
    const CaptureStatus s = statusOf(engine);
    EXPECT_EQ(s.stoppedReason, "auto-stopped after 0m idle — call start_capture to resume");
    EXPECT_TRUE(eventually([&] { return !alive(started.processes[0].pid); }, 30));
}

TEST_F(LogCaptureEngineTest, ViewersKeepAnIdleCaptureRunning) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    // A minute: the engine's own idle check must not end the capture before the viewer is set;
    // the check below is an hour late.
    ScopedEnv idle("LUMIVANE_MCP_IDLE_MINUTES", "1");
    engine = makeEngine(fakes.storePath());
    start(engine);
    onMainSync([&] { engine->setViewers(1, std::nullopt); });
    onMainSync([&] { Probe::checkIdle(*engine, Probe::lastActivityAt(*engine) + 3600); });
    EXPECT_TRUE(statusOf(engine).capturing);
}

// A read kept open keeps the store's write-ahead log from being copied back, and the files grow
// past the cap: the status says so, with the sizes, until the read ends and the log is cut back.
// This read is the tool's own process's (another program's is LogCaptureEnginePeerTest's), so
// the note names no other program: the kernel's locks show none.
TEST_F(LogCaptureEngineTest, AStoreHeldPastItsCapByAReadIsToldWithoutBlamingAnotherProgram) {
    ScopedEnv interval("LUMIVANE_FAKE_INTERVAL", "0.0005");
    engine = makeEngine(fakes.storePath());
    start(engine, std::nullopt, CaptureLevel::info, 1);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows >= 10; }));

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(fakes.storePath().c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM events;", nullptr, nullptr, nullptr), SQLITE_OK);
    CaptureStatus held;
    EXPECT_TRUE(eventually([&] {
        held = statusOf(engine);
        return held.note && held.note->find("write-ahead log holds") != std::string::npos;
    })) << held.note.value_or("no note");
    ASSERT_TRUE(held.note.has_value());
    EXPECT_GT(held.fileSizeBytes, 1'000'000);
    EXPECT_NE(held.note->find("The log store takes "), std::string::npos) << *held.note;
    EXPECT_NE(held.note->find(", past its cap of 1.0 MB: its write-ahead log holds "), std::string::npos) << *held.note;
    EXPECT_NE(held.note->find("No other program keeps a read of it open: it is the tool's own writing"),
              std::string::npos)
        << *held.note;
    EXPECT_EQ(held.note->find("while another program"), std::string::npos) << *held.note;

    ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    CaptureStatus freed;
    EXPECT_TRUE(eventually([&] {
        freed = statusOf(engine);
        return freed.fileSizeBytes <= 1'000'000 &&
               freed.note.value_or("").find("write-ahead log holds") == std::string::npos;
    })) << freed.fileSizeBytes
        << " " << freed.note.value_or("no note");
    EXPECT_TRUE(freed.capturing);
}

// A live capture on a disk that fills counts what it could not write; once space returns it
// writes again by itself, and its note says so instead of asking for a new start.
TEST_F(LogCaptureEngineTest, ACaptureThatWritesAgainAfterAFullDiskIsNotToldToStartAgain) {
    TestSupport::TempDir dir;
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    std::optional<TestSupport::PrivateMount> smallDisk;
    if (const auto refused = mountForEngine(smallDisk, disk, "size=2m"))
        GTEST_SKIP() << "no small disk for this test: " << *refused;
    ScopedEnv interval("LUMIVANE_FAKE_INTERVAL", "0.002");
    engine = makeEngine(disk + "/store.sqlite");
    start(engine);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows >= 10; }));
    fillDisk(disk + "/filler");
    CaptureStatus full;
    ASSERT_TRUE(eventually([&] {
        full = statusOf(engine);
        return full.unwrittenRows.value_or(0) > 0;
    }));
    EXPECT_NE(full.note.value_or("").find("; free space on its disk, then start the capture again."), std::string::npos)
        << full.note.value_or("no note");

    onMainSync([&] { std::filesystem::remove(disk + "/filler"); });
    CaptureStatus again;
    EXPECT_TRUE(eventually([&] {
        again = statusOf(engine);
        return again.retainedRows > full.retainedRows + 20 &&
               again.note.value_or("").find("the store takes rows again since") != std::string::npos;
    })) << again.note.value_or("no note");
    EXPECT_TRUE(again.capturing);
    EXPECT_EQ(again.note.value_or("").find("start the capture again"), std::string::npos) << *again.note;
    dropEngine(engine);
    onMainSync([&] { smallDisk.reset(); });
}

// A store deleted under a live capture while its disk is full cannot be made whole (its file is
// made, its tables are not). Once space is back, the next clear_logs, start_capture or write of
// the capture makes it whole, and every later line of the running capture reaches it; no answer
// meanwhile asks for a call that cannot work.
TEST_F(LogCaptureEngineTest, AStoreThatCouldNotBeMadeWholeOnAFullDiskIsMadeAgainOnceSpaceIsBack) {
    TestSupport::TempDir dir, feeds;
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    std::optional<TestSupport::PrivateMount> smallDisk;
    if (const auto refused = mountForEngine(smallDisk, disk, "size=8m"))
        GTEST_SKIP() << "no small disk for this test: " << *refused;
    const std::string storePath = disk + "/store.sqlite";
    const auto deleteStore = [&] {
        onMainSync([&] {
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(storePath + suffix);
        });
    };
    const auto freeSpace = [&] { onMainSync([&] { std::filesystem::remove(disk + "/filler"); }); };
    const struct {
        const char* name;
        std::function<std::optional<CaptureStatus>()> makeAgain;
    } cases[] = {
        {"clear_logs", [&] { return onMainSync([&] { return engine->clearLogs(); }); }},
        {"start_capture", [&] { return std::optional(start(engine)); }},
        {"the capture's next write", [&] { return std::optional<CaptureStatus>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string feed = feeds.file(std::string(c.name) + ".feed");
        ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0);
        ScopedEnv feeding("LUMIVANE_FAKE_FEED", feed);
        const UniqueFd lines(::open(feed.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(lines);
        const auto write = [&](const std::string& word, int count) {
            std::string text;
            for (int i = 0; i < count; ++i) text += word + " " + std::to_string(i) + "\n";
            TestSupport::writeBytes(lines.get(), text);
        };
        const auto found = [&](const char* word) {
            const auto search = onMainSync([&] { return engine->search({.query = word}); });
            return search ? search->matched : -1;
        };
        engine = makeEngine(storePath);
        ASSERT_TRUE(start(engine).capturing);
        write("before", 3);
        ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 3; }));

        deleteStore();
        fillDisk(disk + "/filler");
        // The clear on the full disk makes a file without its tables, and says why it could do no more.
        const CaptureStatus full = onMainSync([&] { return engine->clearLogs(); });
        ASSERT_TRUE(full.note.has_value());
        EXPECT_NE(full.note->find("free space on its disk, then"), std::string::npos) << *full.note;
        EXPECT_TRUE(full.capturing);
        EXPECT_TRUE(onMainSync([&] { return std::filesystem::exists(storePath); }));
        write("meanwhile", 1);
        for (const CaptureStatus& s : {statusOf(engine), full}) {
            EXPECT_EQ(s.note.value_or("").find("Call clear_logs again"), std::string::npos) << *s.note;
            EXPECT_EQ(s.note.value_or("").find("its rows are kept"), std::string::npos) << *s.note;
        }

        freeSpace();
        if (const auto answer = c.makeAgain()) {
            EXPECT_TRUE(answer->capturing) << answer->note.value_or("");
            EXPECT_EQ(answer->storeFailure, std::nullopt) << *answer->storeFailure;
        }
        constexpr int after = 25;
        write("after", after);
        EXPECT_TRUE(eventually([&] { return found("after") == after; })) << found("after");
        const CaptureStatus now = statusOf(engine);
        EXPECT_TRUE(now.capturing);
        EXPECT_EQ(now.storeFailure, std::nullopt) << *now.storeFailure;
        EXPECT_EQ(now.note.value_or("").find("clear_logs"), std::string::npos) << *now.note;
        dropEngine(engine);
        deleteStore();
    }
    onMainSync([&] { smallDisk.reset(); });
}

// The drain drops whole lines while the store is held: another connection keeps the write lock.
TEST_F(LogCaptureEngineTest, DropsWhileTheStoreLagsAreReportedUntilCleared) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    ScopedEnv buffer("LUMIVANE_BUFFER_MB", "1");
    ScopedEnv count("LUMIVANE_FAKE_COUNT", "1000");
    ScopedEnv repeat("LUMIVANE_FAKE_REPEAT", "40");  // about 10 MiB
    engine = makeEngine(fakes.storePath());

    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(fakes.storePath().c_str(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    start(engine);
    const bool dropped = eventually([&] { return statusOf(engine).droppedLines > 0; }, 30);
    sqlite3_exec(blocker, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    ASSERT_TRUE(dropped);

    const CaptureStatus s = statusOf(engine);
    ASSERT_TRUE(s.lastDropped.has_value());
    ASSERT_TRUE(s.note.has_value());
    EXPECT_EQ(s.note->rfind("This capture is INCOMPLETE: this server dropped " + std::to_string(s.droppedLines) +
                                " line(s) because its store was more than 1 MB behind the log (last at " +
                                *s.lastDropped + "). The system marks nothing",
                            0),
              0u)
        << *s.note;

    // Once the fake's burst has gone through, nothing drops any more; a clear starts the count again.
    int64_t seen = -1;
    ASSERT_TRUE(eventually([&] {
        const CaptureStatus now = statusOf(engine);
        const bool settled = now.bufferedBytes == 0 && now.droppedLines == seen;
        seen = now.droppedLines;
        return settled;
    }));
    const CaptureStatus cleared = onMainSync([&] { return engine->clearLogs(); });
    EXPECT_EQ(cleared.droppedLines, 0);
    EXPECT_EQ(cleared.lastDropped, std::nullopt);
    EXPECT_EQ(cleared.note, std::nullopt);
}

TEST_F(LogCaptureEngineTest, ALaunchFailureIsTheNoteAndChangesNothingElse) {
    const std::string missing = fakes.storePath() + "-no-such-folder";
    ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", missing);
    engine = makeEngine(fakes.storePath());
    // Without an override the log tool is looked for beside the test program, where there is none.
    const CaptureStatus s = start(engine);
    EXPECT_FALSE(s.capturing);
    ASSERT_TRUE(s.note.has_value());
    EXPECT_EQ(*s.note, "Could not capture this computer's journal: the journal bridge lumivane-log is not at " +
                           ExternalTools::executableDirectory() + "/lumivane-log; reinstall Lumivane.");
    EXPECT_EQ(s.capBytes, 1'000'000'000);
}

TEST_F(LogCaptureEngineTest, AnUnknownDeviceIsRefusedAndTheRunningCaptureGoesOn) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    engine = makeEngine(fakes.storePath());
    const DeviceSnapshot snapshot{{}, {}, "host", std::nullopt, {}, {"First note.", "Second note."}};
    const auto refusal = [](const std::string& id) {
        return "Unknown deviceId '" + id +
               "': it is not 'local', not a simulator of this computer and not an iPhone or iPad connected by USB. "
               "list_devices shows what can be captured. First note. Second note.";
    };
    // Only the exact word "local" means this machine when nothing of it is captured.
    EXPECT_EQ(start(engine, "LOCAL", CaptureLevel::info, 1, fixedSnapshot(snapshot)).note, refusal("LOCAL"));
    start(engine);
    const CaptureStatus s = start(engine, "0000-FFFF", CaptureLevel::info, 1, fixedSnapshot(snapshot));
    EXPECT_EQ(s.note, refusal("0000-FFFF") + " Nothing was changed: this computer is still being captured.");
    EXPECT_TRUE(s.capturing);
    EXPECT_EQ(s.capBytes, 1'000'000'000);  // the refused start applied no cap
}

DeviceSnapshot oneSimulator(bool booted) {
    SourceRef simulator{
        SourceRef::Kind::simulator, "sim", "iPhone 16", "iOS 18.2", "AB12-CD34", std::nullopt, booted, ""};
    return DeviceSnapshot{{simulator}, {}, "host", std::nullopt, {}, {}};
}

TEST_F(LogCaptureEngineTest, ASimulatorAnswersAtItsFirstRowIntoAnEmptiedStore) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    engine = makeEngine(fakes.storePath());
    fillStore(fakes.storePath(), 5, 1);  // rows of this machine, which the simulator's start empties

    const CaptureStatus s = start(engine, "ab12-cd34", CaptureLevel::default_, std::nullopt,
                                  fixedSnapshot(oneSimulator(true)));
    EXPECT_EQ(s.note,
              "Capturing iPhone 16 Simulator (iOS 18.2) at level default. Its rows carry deviceId AB12-CD34; this "
              "computer's own log is not captured.");
    EXPECT_TRUE(s.capturing);
    EXPECT_EQ(s.deviceId, "AB12-CD34");
    EXPECT_EQ(s.source, "iPhone 16 Simulator (iOS 18.2)");
    ASSERT_EQ(s.processes.size(), 1u);
    EXPECT_EQ(s.processes[0].role, "simulator log stream");
    EXPECT_EQ(fakes.arguments(), "simctl\nspawn\nAB12-CD34\nlog\nstream\n--style\nndjson\n--level\ndefault\n");
    EXPECT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; }));
    EXPECT_EQ(statusOf(engine).retainedRows, 20);
}

TEST_F(LogCaptureEngineTest, ASimulatorWhoseLogEndsAtOnceSaysWhy) {
    ScopedEnv fail("LUMIVANE_FAKE_FAIL", "Invalid device: AB12-CD34");
    engine = makeEngine(fakes.storePath());
    int asked = 0;
    auto snapshots = [&asked]() -> asio::awaitable<DeviceSnapshot> {
        // Booted when resolved, gone when the end is explained.
        co_return oneSimulator(asked++ == 0);
    };
    const CaptureStatus s = start(engine, "AB12-CD34", CaptureLevel::info, std::nullopt, snapshots);
    EXPECT_EQ(
        s.note,
        "Could not capture iPhone 16 Simulator (iOS 18.2): iPhone 16 Simulator (iOS 18.2) is no longer booted: it "
        "was shut down (xcrun: exit status 1, \"Invalid device: AB12-CD34\").");
    EXPECT_FALSE(s.capturing);
    EXPECT_TRUE(s.processes.empty());
}

TEST_F(LogCaptureEngineTest, AShutDownSimulatorIsRefusedWithHowToBootIt) {
    engine = makeEngine(fakes.storePath());
    const CaptureStatus s = start(engine, "AB12-CD34", CaptureLevel::info, std::nullopt,
                                  fixedSnapshot(oneSimulator(false)));
    EXPECT_EQ(s.note,
              "iPhone 16 Simulator (iOS 18.2), AB12-CD34, is shut down. Boot it — `xcrun simctl boot AB12-CD34` — and "
              "call start_capture again.");
    EXPECT_EQ(s.deviceId, "local");
}

TEST_F(LogCaptureEngineTest, TheNoteFollowsItsRules) {
    const std::string retention =
        "The retention cap purged 40 older row(s); the earliest retained log is now 2025-06-18T09:41:45.123Z. If you "
        "need history from before that, call clear_logs then start_capture with a larger maxSizeMB and re-run your "
        "scenario. The cap set there also holds for what is loaded or connected to after it (load_file, "
        "connect_dlt_daemon, connect_android_logcat).";
    const std::string tail =
        ". The system marks nothing in a running stream and reports its drops only when the stream ends. Rows at level "
        "default and above are still in the system's own journal (`journalctl`); to lose less, capture at level 'info' or "
        "'default' instead of 'debug', then re-run your scenario.";
    const std::string serverDrops =
        "this server dropped 120 line(s) because its store was more than 64 MB behind the log (last at "
        "2025-06-18T09:41:05.123Z)";
    const std::string macDrops =
        "the system dropped 7 of 900 messages for the journal stream(s) that have ended, because the stream could not "
        "keep up";

    struct Case {
        const char* name;
        int purgeBelow;
        int64_t dropped;
        std::optional<StreamDrops::Report> system;
        std::optional<std::string> callerNote;
        std::optional<std::string> note;
        std::optional<int64_t> systemDroppedOf;
    };
    const Case cases[] = {
        {"nothing to say", 1, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"retention", 41, 0, std::nullopt, std::nullopt, retention, std::nullopt},
        {"server drops", 41, 120, std::nullopt, std::nullopt, "This capture is INCOMPLETE: " + serverDrops + tail,
         std::nullopt},
        {"both drops, server first", 1, 120, StreamDrops::Report{7, 900}, std::nullopt,
         "This capture is INCOMPLETE: " + serverDrops + "; " + macDrops + tail, 900},
        {"macOS reported none", 1, 0, StreamDrops::Report{0, 0}, std::nullopt, std::nullopt, std::nullopt},
        {"a caller's note wins", 41, 120, std::nullopt, "a start note", "a start note", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = fakes.storePath() + "-" + std::to_string(&c - cases);
        if (engine) dropEngine(engine);
        engine = makeEngine(path);
        fillStore(path, 60, c.purgeBelow);
        const CaptureStatus s = onMainSync([&] {
            StreamDrains& drains = Probe::drains(*engine);
            auto ended = std::make_shared<FakeDrain>(DrainGauge::Stats{0, 0, c.dropped, 1750239665.1234});
            drains.track(ended);
            drains.retire(ended);
            if (c.system) drains.addSystemDrops(drains.generation(), c.system);
            return engine->status(c.callerNote);
        });
        EXPECT_EQ(s.note, c.note);
        EXPECT_EQ(s.purged, c.purgeBelow > 1);
        EXPECT_EQ(s.purgedRows, c.purgeBelow - 1);
        EXPECT_EQ(s.retainedRows, 60 - (c.purgeBelow - 1));
        EXPECT_EQ(s.droppedLines, c.dropped);
        EXPECT_EQ(s.lastDropped, c.dropped ? std::optional<std::string>("2025-06-18T09:41:05.123Z") : std::nullopt);
        EXPECT_EQ(s.systemDropped, c.system ? std::optional<int64_t>(c.system->dropped) : std::nullopt);
        EXPECT_EQ(s.systemDroppedOf, c.systemDroppedOf);
    }
}

// Streams end in any order: the status keeps the latest drop of all of them, never an earlier
// one that a later-retired drain reports.
TEST_F(LogCaptureEngineTest, TheLastDropTimeNeverMovesBackAsDrainsRetire) {
    engine = makeEngine(fakes.storePath());
    const CaptureStatus s = onMainSync([&] {
        auto older = std::make_shared<FakeDrain>(DrainGauge::Stats{0, 0, 2, 1750239600.0});
        auto later = std::make_shared<FakeDrain>(DrainGauge::Stats{0, 0, 3, 1750239665.123});
        Probe::drains(*engine).track(older);
        Probe::drains(*engine).track(later);
        Probe::retireDrain(*engine, later);
        Probe::retireDrain(*engine, older);
        return engine->status(std::nullopt);
    });
    EXPECT_EQ(s.droppedLines, 5);
    EXPECT_EQ(s.lastDropped, "2025-06-18T09:41:05.123Z");
}

TEST_F(LogCaptureEngineTest, AnotherSourceKindIsNamedByItsRowsIdAndAStoppedReasonShowsOnlyWhenStopped) {
    engine = makeEngine(fakes.storePath());
    const CaptureStatus dlt = onMainSync([&] {
        Probe::resetStore(*engine, SourceDescriptor::dlt());
        Probe::setStoppedReason(*engine, "earlier");
        Probe::setStreamConnected(*engine, true);
        return engine->status(std::nullopt);
    });
    EXPECT_EQ(dlt.deviceId, std::string("dlt"));
    EXPECT_TRUE(dlt.capturing);
    EXPECT_EQ(dlt.stoppedReason, std::nullopt);
    const CaptureStatus stopped = onMainSync([&] {
        Probe::setStreamConnected(*engine, false);
        Probe::setStoppedReason(*engine, "earlier");
        return engine->status(std::nullopt);
    });
    EXPECT_EQ(stopped.stoppedReason, "earlier");
}

}  // namespace

}  // namespace log_capture_engine_test
