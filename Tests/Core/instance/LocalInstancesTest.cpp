// The runtime folder where this computer's instances record themselves: where it is (never
// where another user could put a link), what a listing keeps (running processes of this network
// only), what it skips without blocking and sweeps (the dead, files that are no entry), and how
// the records join what DNS-SD finds.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/FileLock.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Platform/UniqueFd.hpp"
#include "Support/PrivateMount.hpp"
#include "Support/TestSupport.hpp"
#include "instance/LocalInstances.hpp"

namespace local_instances_test {

namespace {

namespace fs = std::filesystem;

class LocalInstancesTest : public ::testing::Test {
protected:
    LocalInstancesTest() { fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace); }
    ~LocalInstancesTest() override { LocalInstances::remove(); }

    std::string folder() const { return runtime.path() + "/lumivane/instances/"; }
    /// A record as another process would have written it.
    void record(const std::string& file, const std::string& json) {
        ASSERT_TRUE(LocalInstances::directory().has_value());
        TestSupport::writeFile(folder() + file, json, 0600);
    }
    /// A record whose process runs, wherever: its lock is held (here, by the test).
    void recordHeld(const std::string& file, const std::string& json) {
        record(file, json);
        held.emplace_back(::open((folder() + file).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back().get(), LOCK_EX | LOCK_NB), 0);
    }
    /// The names of this process's entries in the folder.
    std::vector<std::string> ownEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with(std::to_string(::getpid()) + "-"))
                names.push_back(entry.path().filename().string());
        return names;
    }
    static std::string network() {
        char name[64];
        const ssize_t n = ::readlink("/proc/thread-self/ns/net", name, sizeof name);
        return std::string(name, static_cast<size_t>(n > 0 ? n : 0));
    }
    /// An entry's text as a process writes it.
    static std::string line(const std::string& name, int32_t pid, uint64_t started, const std::string& net) {
        return "{\"name\":\"" + name + "\",\"port\":4712,\"pid\":" + std::to_string(pid) +
               ",\"started\":" + std::to_string(started) + ",\"network\":\"" + net + "\"}\n";
    }

    TestSupport::TempDir runtime, temporary;
    std::vector<UniqueFd> held;
    TestSupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path()};
    TestSupport::ScopedEnv temporaryEnv{"TMPDIR", temporary.path()};
};

// What the home screen says when no other computer is looked for: a sentence for each of Avahi's
// states, never its number ("Avahi error -26").
TEST(LocalInstancesWordsTest, EachAvahiStateHasItsSentence) {
    const struct {
        int code;
        bool installed;
        std::string words;
    } cases[] = {
        {DnsSd::errorNoDaemon, false,
         "Avahi, which finds the others on the network, is not installed (sudo apt install avahi-daemon)"},
        {DnsSd::errorNoDaemon, true,
         "avahi-daemon, which finds the others on the network, is not running (sudo systemctl start avahi-daemon)"},
        {DnsSd::errorDisconnected, true,
         "avahi-daemon, which finds the others on the network, is not running (sudo systemctl start avahi-daemon)"},
        {DnsSd::errorAccessDenied, true,
         "avahi-daemon, which finds the others on the network, does not allow this program to ask it"},
        {DnsSd::errorNotPermitted, true,
         "avahi-daemon, which finds the others on the network, does not allow this program to ask it"},
        {DnsSd::errorTimeout, true,
         "avahi-daemon could not look for the others on the network: " + DnsSd::errorText(DnsSd::errorTimeout)},
    };
    EXPECT_EQ(LocalInstances::searchProblemWords(std::nullopt, true),
              "avahi-daemon, which finds the others on the network, ended its search with an error");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string words = LocalInstances::searchProblemWords(DnsSd::error(c.code), c.installed);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(words.find(std::to_string(c.code)), std::string::npos);
    }
}

TEST_F(LocalInstancesTest, TheFolderIsTheSessionsRuntimeFolderOrElseThePrivateTemporaryOne) {
    EXPECT_EQ(LocalInstances::directory(), folder());
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A runtime folder that does not exist is not made: the private temporary folder serves (with
    // no /run/user/<uid> either).
    TestSupport::PrivateRun run;
    if (run.refused()) GTEST_SKIP() << "no /run of the test's own: " << *run.refused();
    TestSupport::ScopedEnv missing("XDG_RUNTIME_DIR", runtime.path() + "/gone");
    const auto fallback = LocalInstances::directory();
    ASSERT_TRUE(fallback.has_value()) << fallback.error().text;
    EXPECT_TRUE(fallback->starts_with(temporary.path())) << *fallback;
    EXPECT_TRUE(fallback->ends_with("/instances/")) << *fallback;
    EXPECT_FALSE(fs::exists(runtime.path() + "/gone"));
}

TEST_F(LocalInstancesTest, AListingKeepsRunningInstancesOfThisNetworkAndSweepsTheDead) {
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000000B", 4711).has_value());
    const int32_t pid = static_cast<int32_t>(::getpid());
    const uint64_t started = ProcessInfo::startTime(pid).value_or(0);
    // A pid whose process started at another time (the pid was reused: its writer is gone), and
    // a pid that no process holds.
    record("1.instance", line("Lumivane 0000000D", 1, 1, network()));
    record("999999999.instance", line("Lumivane 0000000E", 999999999, 5, network()));
    // Another network namespace: a loopback port there is out of reach, so it is left out (and kept).
    const pid_t parent = ::getppid();
    record(std::to_string(parent) + ".instance",
           line("Lumivane 0000000A", parent, ProcessInfo::startTime(parent).value_or(0), "net:[1]"));
    // Not an entry's name: left alone.
    record("notes.txt", "hello");

    const auto listed = LocalInstances::list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (LocalInstances::Entry{"Lumivane 0000000B", 4711, pid, started, network(), ""}));
    EXPECT_FALSE(fs::exists(folder() + "1.instance")) << "the reused pid's record was not swept";
    EXPECT_FALSE(fs::exists(folder() + "999999999.instance")) << "the dead one's record was not swept";
    EXPECT_TRUE(fs::exists(folder() + std::to_string(parent) + ".instance"));
    EXPECT_TRUE(fs::exists(folder() + "notes.txt"));
    const auto found = LocalInstances::instances();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].endpoint, InstanceEndpoint::address("127.0.0.1", 4711));
    // Named by the pid and a tag of its own, and held by this process for as long as it stands,
    // also after it was written anew.
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000000B", 4712).has_value());
    const auto own = ownEntries();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].size(), std::to_string(pid).size() + 1 + FileLock::tagLength + std::string(".instance").size())
        << own[0];
    EXPECT_FALSE(FileLock::unowned(folder() + own[0]));

    LocalInstances::remove();
    EXPECT_TRUE(LocalInstances::list().empty());
    EXPECT_TRUE(ownEntries().empty());
}

// What a command runs first: the entries of killed instances go without listing anything, each
// handed over first with the store it names, for that to go too once it is free. An entry with
// a tag is its process's while its lock is held, whatever its pid says here: one of another PID
// namespace is listed though no process here has its pid, and one whose pid a process here holds
// goes once nobody holds its lock. Of the entries of the pid alone, the one whose pid another
// process holds now goes without a word (its store's name may be the new holder's). Running ones
// stay with what they name.
TEST_F(LocalInstancesTest, ASweepRemovesTheDeadAndHandsOverThoseKnownGone) {
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000000B", 4711, "/cache/lumivane-mcp-own.sqlite").has_value());
    const auto withStore = [](std::string entry, const std::string& store) {
        entry.insert(entry.rfind('}'), ",\"store\":\"" + store + "\"");
        return entry;
    };
    record("999999999.instance", withStore(line("Lumivane 0000000E", 999999999, 5, network()), "/cache/dead.sqlite"));
    record("1.instance", withStore(line("Lumivane 0000000D", 1, 1, network()), "/cache/reused.sqlite"));
    const pid_t parent = ::getppid();
    record(std::to_string(parent) + ".instance",
           line("Lumivane 0000000A", parent, ProcessInfo::startTime(parent).value_or(0), "net:[1]"));
    const std::string isolated = "999999998-0123456789abcdef.instance", killed = "1-fedcba9876543210.instance",
                      elsewhere = "999999997-00112233445566ff.instance";
    recordHeld(isolated, withStore(line("Lumivane 0000000C", 999999998, 5, network()), "/cache/isolated.sqlite"));
    record(killed, withStore(line("Lumivane 0000000F", 1, 5, network()), "/cache/killed.sqlite"));
    recordHeld(elsewhere, line("Lumivane 00000009", 999999997, 5, "net:[1]"));

    std::vector<LocalInstances::Entry> handed;
    LocalInstances::sweep([&](const LocalInstances::Entry& dead) {
        // Handed over while its entry still names what it holds.
        EXPECT_TRUE(fs::exists(folder() + (dead.pid == 1 ? killed : std::string("999999999.instance")))) << dead.name;
        handed.push_back(dead);
    });
    std::ranges::sort(handed, [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].name, "Lumivane 0000000E");
    EXPECT_EQ(handed[0].pid, 999999999);
    EXPECT_EQ(handed[0].store, "/cache/dead.sqlite");
    EXPECT_EQ(handed[1].name, "Lumivane 0000000F");
    EXPECT_EQ(handed[1].store, "/cache/killed.sqlite");
    for (const std::string& gone : {std::string("999999999.instance"), std::string("1.instance"), killed})
        EXPECT_FALSE(fs::exists(folder() + gone)) << gone;
    for (const std::string& kept : {std::to_string(parent) + ".instance", isolated, elsewhere})
        EXPECT_TRUE(fs::exists(folder() + kept)) << kept;
    // Running instances keep their entries and the stores they name.
    const auto listed = LocalInstances::list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].store, "/cache/lumivane-mcp-own.sqlite");
    EXPECT_EQ(listed[1].name, "Lumivane 0000000C");
    EXPECT_EQ(listed[1].store, "/cache/isolated.sqlite");
    LocalInstances::sweep();
    EXPECT_EQ(LocalInstances::list(), listed);
}

// A FIFO, a link to /dev/zero, a 50 MB file or text that does not parse in an entry's place
// neither blocks the listing nor floods it, nor hides this process's entry beside it. Such a
// file is swept once it is older than an entry takes to be renamed into place, or, named by the
// pid alone, once no process holds that pid; a parsed entry of a running process is kept however
// old.
TEST_F(LocalInstancesTest, AFileThatIsNoEntryIsSkippedWithoutBlockingAndSweptWhenDeadOrOld) {
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000000B", 4711).has_value());
    const LocalInstances::Entry own{
        "Lumivane 0000000B", 4711, static_cast<int32_t>(::getpid()), ProcessInfo::startTime(::getpid()).value_or(0),
        network(),           ""};
    const pid_t parent = ::getppid();
    const std::string parentsEntry = line("Lumivane 0000000A", parent, ProcessInfo::startTime(parent).value_or(0),
                                          "net:[1]");
    enum class Kind { fifo, linkToZero, huge, unparsed, parentsEntry };
    const auto place = [&](Kind kind, const std::string& path) {
        switch (kind) {
        case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::linkToZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
        case Kind::huge: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::ftruncate(fd, 50 << 20), 0);
            ::close(fd);
            break;
        }
        case Kind::unparsed: TestSupport::writeFile(path, "{\"name\":", 0600); break;
        case Kind::parentsEntry: TestSupport::writeFile(path, parentsEntry, 0600); break;
        }
    };
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"FIFO", Kind::fifo},
                 {"link to /dev/zero", Kind::linkToZero},
                 {"50 MB file", Kind::huge},
                 {"text that does not parse", Kind::unparsed}};
    const struct {
        const char* name;
        bool running;
        bool old;
        bool swept;
        bool tagged = false;
    } situations[] = {
        {"its pid running, new", true, false, false},
        {"its pid running, a minute old", true, true, true},
        {"its pid free", false, false, true},
        // With a tag the pid may be another PID namespace's: only the time tells.
        {"with a tag, its pid free, new", false, false, false, true},
        {"with a tag, a minute old", false, true, true, true},
    };
    const auto check = [&](Kind kind, bool running, bool old, bool swept, bool tagged) {
        const std::string path = folder() + std::to_string(running ? parent : 999999999) +
                                 (tagged ? "-0123456789abcdef" : "") + ".instance";
        place(kind, path);
        if (old) {
            const auto minuteAgo = std::chrono::system_clock::now() - std::chrono::minutes(1);
            const timespec when{std::chrono::system_clock::to_time_t(minuteAgo), 0};
            const timespec times[2] = {when, when};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        EXPECT_EQ(LocalInstances::list(), std::vector<LocalInstances::Entry>{own});
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), swept);
        fs::remove(path);
    };
    for (const auto& k : kinds)
        for (const auto& s : situations) {
            SCOPED_TRACE(std::string(k.name) + ", " + s.name);
            check(k.kind, s.running, s.old, s.swept, s.tagged);
        }
    SCOPED_TRACE("the parent's entry, in another network, a minute old");
    check(Kind::parentsEntry, true, true, false, false);
}

// Where another user could have put a folder or a link, no entry goes: a runtime folder open to
// all is passed over, and a folder of another user's, or a link, on the way is refused with the
// path and the reason, which add() keeps for serve to show.
TEST_F(LocalInstancesTest, NoEntryGoesWhereAnotherUserCouldPutAFolderOrALink) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder is made with chown";
    TestSupport::PrivateRun run;
    if (run.refused()) GTEST_SKIP() << "no /run of the test's own: " << *run.refused();
    const std::string uid = std::to_string(::getuid());
    const std::string ownFolder = runtime.path() + "/lumivane";
    const std::string heldTemporary = temporary.path() + "/lumivane-" + uid;
    const auto otherUsers = [](const std::string& path) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
    };

    // Runtime folder open to all: another user's link to their own folder takes no entry.
    TestSupport::TempDir theirs;
    ASSERT_EQ(::chown(theirs.path().c_str(), 65534, 65534), 0);
    fs::permissions(runtime.path(), fs::perms::all, fs::perm_options::replace);
    ASSERT_EQ(::symlink(theirs.path().c_str(), ownFolder.c_str()), 0);
    ASSERT_EQ(::lchown(ownFolder.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000000B", 4711).has_value());
    EXPECT_EQ(LocalInstances::directory(), heldTemporary + "/instances/");
    EXPECT_TRUE(fs::is_empty(theirs.path()));
    EXPECT_EQ(LocalInstances::list().size(), 1u);
    EXPECT_EQ(LocalInstances::addFailure(), std::nullopt);
    LocalInstances::remove();
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::remove(ownFolder);
    fs::remove_all(heldTemporary);

    const struct {
        const char* name;
        std::function<void()> make;
        FileError error;
    } cases[] = {
        {"a link in the runtime folder",
         [&] { ASSERT_EQ(::symlink(theirs.path().c_str(), ownFolder.c_str()), 0); },
         {FileError::Kind::notDirectory, ownFolder, 0,
          "The path " + ownFolder + " is not a directory; remove it and try again."}},
        {"another user's folder in the runtime folder",
         [&] { otherUsers(ownFolder); },
         {FileError::Kind::otherOwner, ownFolder, 0,
          "The directory " + ownFolder + " belongs to another user; remove it and try again."}},
        {"another user holds the private temporary folder, no runtime folder",
         [&] {
             fs::permissions(runtime.path(), fs::perms::all, fs::perm_options::replace);
             otherUsers(heldTemporary);
         },
         {FileError::Kind::otherOwner, heldTemporary, 0,
          "The directory " + heldTemporary + " belongs to another user; remove it and try again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_EQ(LocalInstances::directory(), std::unexpected(c.error));
        EXPECT_EQ(LocalInstances::add("Lumivane 0000000B", 4711), std::unexpected(c.error));
        EXPECT_EQ(LocalInstances::addFailure(), c.error);
        EXPECT_TRUE(LocalInstances::list().empty());
        fs::remove(ownFolder);
    }
    fs::remove(heldTemporary);
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000000B", 4711).has_value());
    EXPECT_EQ(LocalInstances::addFailure(), std::nullopt) << "a record that succeeded leaves no failure behind";
}

TEST_F(LocalInstancesTest, ARecordWinsOverWhatDnsSdFoundUnderItsName) {
    const DiscoveredInstance recorded{"Lumivane B", InstanceEndpoint::address("127.0.0.1", 4711)};
    const DiscoveredInstance announced{"Lumivane B", InstanceEndpoint::service("Lumivane B")};
    const DiscoveredInstance other{"Lumivane A", InstanceEndpoint::service("Lumivane A")};
    const DiscoveredInstance last{"Lumivane C", InstanceEndpoint::service("Lumivane C")};
    EXPECT_EQ(LocalInstances::joined({recorded}, {last, announced, other}),
              (std::vector<DiscoveredInstance>{other, recorded, last}));
    EXPECT_EQ(LocalInstances::joined({}, {announced}), (std::vector<DiscoveredInstance>{announced}));
}

}  // namespace

}  // namespace local_instances_test
