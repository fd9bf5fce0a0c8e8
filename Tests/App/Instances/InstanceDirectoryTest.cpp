// The directory over faked seams: scripted instances, search streams the test feeds, a keyring
// in memory, and a clock and sleeps the test moves.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "DirectoryTesting.hpp"
#include "Platform/SystemLog.hpp"

// Puts an entry in a state that only a run of operations would otherwise reach.
struct InstanceDirectoryTestAccess {
    // Writes entries_ directly, so the change logs nothing and starts or stops no line. An unknown
    // origin changes nothing. The link is moved from on a match, which relies on an origin
    // occurring at most once in the list.
    static void setLink(InstanceDirectory& directory, const InstanceOrigin& origin, InstanceDirectory::Link link) {
        for (auto& entry : directory.entries_)
            if (entry.id == origin) entry.link = std::move(link);
    }
};

namespace instance_directory_test {

namespace {

using namespace DirectoryTesting;
using Entry = InstanceDirectory::Entry;
using Link = InstanceDirectory::Link;
using Kind = InstanceDirectory::Link::Kind;
using Search = InstanceDirectory::Search;

// Gives whole message texts in the recorder's order, so a test can compare complete lines or count
// them; a narrower needle picks out one kind of line.
std::vector<std::string> messages(const SystemLog::Recorder& log, std::string_view needle = "instances: ") {
    std::vector<std::string> out;
    for (const auto& e : log.matching(needle)) out.push_back(e.message);
    return out;
}

// The rig holds the fakes a directory works on: scripted instances in net, the search stream, the
// key file, keyring, settings and clock. A test typically scripts them, makes a directory, waits
// with settle for its tasks to react, and moves rig.time when a pause has to pass. Directories are
// locals of the tests, so they are gone before the rig is.
class InstanceDirectoryTest : public ::testing::Test {
protected:
    // Tasks of a directory that the test body has just destroyed may still have to finish, and
    // they need the rig's fakes while they do.
    void TearDown() override { rig.settleTasks(); }
    Rig rig;
    SystemLog::Recorder log;
};

// MARK: watchers, addresses, keys

TEST_F(InstanceDirectoryTest, WatchersDecideWhenItSearchesAndConnects) {
    auto directory = rig.make();
    EXPECT_EQ(directory->search(), Search::off);
    EXPECT_TRUE(rig.search.asked.empty());  // making it starts nothing
    directory->unwatch();                   // without a watcher: nothing
    EXPECT_EQ(directory->watchers(), 0);

    // The saved list is written before watch, which turns it into entries. The scripted instance
    // makes the connection succeed.
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    rig.net.add("10.0.0.7:4000", statusNamed("Lumivane 0000000A"));
    directory->watch();
    EXPECT_EQ(directory->search(), Search::looking);
    // The value asked for is the scope: false for loopback, true for the network. The request
    // comes from a task, so it has to be waited for, while the looking state is set within watch
    // itself.
    EXPECT_TRUE(settle([&] { return rig.search.asked == std::vector<bool>{false}; }));
    ASSERT_TRUE(settle([&] { return directory->entries().size() == 1 && directory->entries()[0].status; }));
    EXPECT_EQ(directory->entries()[0].link, Link::connected());

    directory->watch();  // a second watcher changes only the count
    EXPECT_EQ(directory->watchers(), 2);
    // Still one request: the second watcher did not start another search.
    EXPECT_EQ(rig.search.asked.size(), 1u);
    directory->unwatch();
    // One watcher is left, so the entries stay. The next unwatch brings the count to zero, and
    // that one stops the search, empties the list and closes the connection.
    EXPECT_EQ(directory->entries().size(), 1u);
    directory->unwatch();
    EXPECT_EQ(directory->search(), Search::off);
    EXPECT_TRUE(directory->entries().empty());
    EXPECT_FALSE(directory->hasLine(addressOrigin("10.0.0.7", 4000)));
    EXPECT_EQ(rig.net.instances["10.0.0.7:4000"]->closes, 1);
    EXPECT_EQ(messages(log, "list closed"), std::vector<std::string>{"instances: list closed"});

    // Watched again, every entry starts anew.
    directory->watch();
    // The entry is there as soon as watch returns, before any task has run, and the status from
    // the earlier watch is not carried over.
    ASSERT_EQ(directory->entries().size(), 1u);
    EXPECT_EQ(directory->entries()[0].link, Link::connecting());
    EXPECT_FALSE(directory->entries()[0].status);
}

// With enabled off, watch does not even count the watcher, and the launch arguments cannot get
// round that.
TEST_F(InstanceDirectoryTest, ATestRunNeverWatches) {
    InstanceLaunchOptions options;
    options.enabled = false;
    auto directory = rig.make(options);
    directory->watch();
    EXPECT_EQ(directory->watchers(), 0);
    EXPECT_EQ(directory->search(), Search::off);
    EXPECT_TRUE(directory->entries().empty());
    directory->runLaunchArguments();
    EXPECT_EQ(directory->watchers(), 0);
}

TEST_F(InstanceDirectoryTest, SavedAndLaunchAddressesGiveOneEntryEach) {
    InstanceLaunchOptions options = searchOff();
    // b:2 is in both lists, so the two launch and two saved addresses give three entries. None has
    // a status yet, so they are ordered by origin text.
    options.addresses = {{"a", 1}, {"b", 2}};
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"b","port":2},{"host":"c","port":3}])");
    auto directory = rig.make(options);
    directory->watch();
    std::vector<InstanceOrigin> ids;
    for (const auto& e : directory->entries()) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<InstanceOrigin>{addressOrigin("a", 1), addressOrigin("b", 2), addressOrigin("c", 3)}));
    EXPECT_EQ(directory->search(), Search::off);
    // Launch addresses are never saved.
    EXPECT_EQ(directory->loadAddresses(), (std::vector<InstanceAddress>{{"b", 2}, {"c", 3}}));
}

TEST_F(InstanceDirectoryTest, TheSavedListReadsAsEmptyWhenItDoesNotDecode) {
    auto directory = rig.make();
    // Port 70000 is above 65535, the largest there is, and the last text has no port at all. Both
    // count as not decoding, like text that is not JSON or not an array.
    for (const char* bad : {"", "{}", "not json", R"([{"host":"a","port":70000}])", R"([{"host":"a"}])"}) {
        rig.settings.setText(InstanceDirectory::addressesKey, bad);
        EXPECT_TRUE(directory->loadAddresses().empty()) << bad;
    }
    directory->saveAddresses({{"fe80::1", 9}, {"a", 1}});
    // The exact text is compared: compact, host before port, in the order given without sorting,
    // and with the IPv6 host free of brackets.
    EXPECT_EQ(rig.settings.text(InstanceDirectory::addressesKey, ""),
              R"([{"host":"fe80::1","port":9},{"host":"a","port":1}])");
    EXPECT_EQ(directory->loadAddresses(), (std::vector<InstanceAddress>{{"fe80::1", 9}, {"a", 1}}));
}

TEST_F(InstanceDirectoryTest, KeysToTryRereadTheKeyFileAndAppendOtherComputersKeys) {
    auto directory = rig.make();
    // A second keychain object over the same store and service name puts the key where the
    // directory will look. It must be saved before watch, which loads the keyring's keys.
    InstanceKeychain(std::string("test.instance-key"), rig.secrets).save(keyOf(0xB0), "b-mac");
    directory->watch();
    using Keys = std::vector<std::pair<InstanceKey, std::optional<std::string>>>;
    // The own key comes first and has no computer name; keys from the keyring carry the name they
    // were saved under.
    EXPECT_EQ(directory->keysToTry(), (Keys{{rig.ownKey, std::nullopt}, {keyOf(0xB0), "b-mac"}}));
    EXPECT_EQ(directory->ownKey(), InstanceDirectory::OwnKey::present);

    // The steps below change the file, call keysToTry, which reads it again, and then look at
    // ownKey. A file that is gone and a file without a key are told apart, and in both cases the
    // keyring's key can still be tried.
    std::filesystem::remove(rig.keyFile);
    EXPECT_EQ(directory->keysToTry(), (Keys{{keyOf(0xB0), "b-mac"}}));
    EXPECT_EQ(directory->ownKey(), InstanceDirectory::OwnKey::missing);

    TestSupport::writeFile(rig.keyFile, "no key here\n", 0600);
    EXPECT_EQ(directory->keysToTry(), (Keys{{keyOf(0xB0), "b-mac"}}));
    EXPECT_EQ(directory->ownKey(), InstanceDirectory::OwnKey::unreadable);

    // A key the tool creates while the app runs is used by the next try.
    TestSupport::writeFile(rig.keyFile, keyOf(0xA1).text(), 0600);
    EXPECT_EQ(directory->keysToTry().front().first, keyOf(0xA1));
    EXPECT_EQ(directory->ownKey(), InstanceDirectory::OwnKey::present);

    // Watched again, the keyring's keys do not come twice.
    directory->unwatch();
    directory->watch();
    EXPECT_EQ(directory->otherKeys().size(), 1u);
}

// The sort compares having a status first, then being on this computer, the machine's text, the
// start time and at last the origin. The cases set a later criterion against an earlier one to
// show which wins.
TEST_F(InstanceDirectoryTest, EntryOrderPutsStatusThenThisComputerThenMachineStartAndOrigin) {
    const auto withStatus = [](InstanceOrigin id, bool thisMac, std::string machine, double started) {
        Entry e;
        e.id = std::move(id);
        e.thisMac = thisMac;
        e.status = statusNamed("x", std::move(machine), started);
        return e;
    };
    const auto bare = [](InstanceOrigin id, bool thisMac) {
        Entry e;
        e.id = std::move(id);
        e.thisMac = thisMac;
        return e;
    };
    // In order, {1, 0} means that the second entry given comes first. The cases are all given out
    // of order, so a sort that did nothing would fail them.
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        std::vector<size_t> order;  // indexes into entries, sorted
    };
    // The machine case shows that text is compared with its case: "B" sorts before "b" although
    // its instance started later. If case were ignored, the two would be equal and the older "b"
    // would come first.
    const Case cases[] = {
        {"a status on another computer before none on this one",
         {bare(addressOrigin("a", 1), true), withStatus(addressOrigin("b", 2), false, "other", 5)},
         {1, 0}},
        {"this computer first",
         {withStatus(addressOrigin("a", 1), false, "a", 1), withStatus(addressOrigin("b", 2), true, "z", 9)},
         {1, 0}},
        {"machine text order",
         {withStatus(addressOrigin("a", 1), true, "b", 1), withStatus(addressOrigin("b", 2), true, "B", 9)},
         {1, 0}},
        {"equal machines: the older first",
         {withStatus(InstanceOrigin::found("n1"), true, "m", 20),
          withStatus(InstanceOrigin::found("n2"), true, "m", 10)},
         {1, 0}},
        {"without status: by origin text, addresses before found",
         {bare(InstanceOrigin::found("a"), true), bare(addressOrigin("z", 9), true), bare(addressOrigin("b", 1), true)},
         {2, 1, 0}},
    };
    for (const auto& c : cases) {
        auto sorted = c.entries;
        InstanceDirectory::sortInPlace(sorted);
        // The expected list is built from the untouched originals, since the sort works in place
        // on a copy.
        std::vector<Entry> expected;
        for (size_t i : c.order) expected.push_back(c.entries[i]);
        EXPECT_EQ(sorted, expected) << c.label;
    }
}

// MARK: search

TEST_F(InstanceDirectoryTest, SearchReportsListDropAndRestartTheFoundEntries) {
    InstanceLaunchOptions options;
    options.addresses = {{"10.0.0.7", 4000}};
    auto directory = rig.make(options);
    directory->watch();
    EXPECT_EQ(messages(log, "search started"), std::vector<std::string>{"instances: search started scope=loopback"});

    // The names run from 100 to 169. The directory keeps the first 64, up to 163, so 164 is the
    // first one left out, and the launch address brings the total to 65 without counting against
    // that limit.
    std::vector<DiscoveredInstance> seventy;
    for (int i = 0; i < 70; ++i) seventy.push_back(found("Lumivane " + std::to_string(100 + i)));
    rig.search.yield(InstanceSearchUpdate::list(seventy));
    EXPECT_EQ(directory->search(), Search::running);
    EXPECT_EQ(directory->entries().size(), 65u);  // the first 64, and the address
    EXPECT_TRUE(directory->hasLine(InstanceOrigin::found("Lumivane 163")));
    EXPECT_FALSE(directory->hasLine(InstanceOrigin::found("Lumivane 164")));
    EXPECT_EQ(messages(log, "search state"), std::vector<std::string>{"instances: search state=running"});

    // One vanishes: dropped with its gone line; the address entry stays.
    rig.search.yield(InstanceSearchUpdate::list({found("Lumivane 100")}));
    // A report replaces the found entries as a whole: the one still reported and the address make
    // two.
    EXPECT_EQ(directory->entries().size(), 2u);
    EXPECT_EQ(messages(log, "gone name=Lumivane 101 ").size(), 1u);

    // Without permission nothing found can be trusted to be current, so the found entries go,
    // while the entry from the launch address stays.
    rig.search.yield(InstanceSearchUpdate::notPermitted());
    EXPECT_EQ(directory->search(), Search::notPermitted);
    ASSERT_EQ(directory->entries().size(), 1u);
    EXPECT_EQ(directory->entries()[0].id, addressOrigin("10.0.0.7", 4000));

    // A stream that ends is asked for again after the retry pause.
    rig.search.end();
    EXPECT_EQ(rig.search.asked.size(), 1u);
    // The search has to be asleep on the faked clock before the clock moves, or the step would
    // pass before the pause began. The check above shows that it is not asked for again at once.
    rig.time.advanceOnceAsleep(5s);
    EXPECT_TRUE(settle([&] { return rig.search.asked.size() == 2; }));
    EXPECT_EQ(directory->search(), Search::notPermitted);  // stays until the next report
    rig.search.yield(InstanceSearchUpdate::list({found("Lumivane 200")}));
    EXPECT_EQ(directory->search(), Search::running);
}

TEST_F(InstanceDirectoryTest, TheNetworkSwitchIsStoredAndRestartsAWatchedSearch) {
    auto directory = rig.make();
    directory->setSearchesNetwork(true);  // not watched: only stored
    EXPECT_TRUE(rig.settings.boolValue(InstanceDirectory::networkKey, false));
    EXPECT_TRUE(rig.search.asked.empty());
    // A second directory over the same settings takes the stored switch when it is constructed.
    EXPECT_TRUE(rig.make()->searchesNetwork());  // read back when made

    directory->setSearchesNetwork(false);
    directory->watch();
    rig.search.yield(InstanceSearchUpdate::list({found("Lumivane 1")}));
    ASSERT_EQ(directory->entries().size(), 1u);
    // The found entries are dropped and the state goes back to looking before this call returns.
    // Only the new request for a search has to be waited for.
    directory->setSearchesNetwork(true);
    EXPECT_TRUE(directory->entries().empty());
    EXPECT_EQ(directory->search(), Search::looking);
    EXPECT_TRUE(settle([&] { return rig.search.asked == std::vector<bool>{false, true}; }));
    EXPECT_EQ(messages(log, "search started").back(), "instances: search started scope=network");
    rig.search.yield(InstanceSearchUpdate::list({found("Lumivane 2")}));
    // The entry found by the loopback search must not come back beside the one the network search
    // reports.
    ASSERT_EQ(directory->entries().size(), 1u);
    EXPECT_EQ(directory->entries()[0].id, InstanceOrigin::found("Lumivane 2"));
}

// MARK: lines

TEST_F(InstanceDirectoryTest, StatusPollsPaceByTenTimesTheRoundTripWithinTwoAndThirtySeconds) {
    // The pause is ten times the round trip, held between 2 s and 30 s: 50 ms gives 500 ms and is
    // raised to 2 s, 1500 ms gives 15 s as it is, and 4 s gives 40 s and is cut to 30 s.
    struct Case {
        Timekeeper::Duration roundTrip;
        Timekeeper::Duration pause;
    };
    const Case cases[] = {{50ms, 2s}, {1500ms, 15s}, {4s, 30s}};
    for (const auto& c : cases) {
        // This hides the fixture's rig. The cases count requests and connections and look at the
        // last pause, so each starts with fresh fakes.
        Rig rig;
        auto instance = rig.net.add("a:1", statusNamed("Lumivane 1"));
        instance->roundTrip = c.roundTrip;
        InstanceLaunchOptions options = searchOff();
        options.addresses = {{"a", 1}};
        auto directory = rig.make(options);
        directory->watch();
        // One sleeper means that the first status has arrived and the line is in its pause, so the
        // last duration asked for is the poll pause.
        ASSERT_TRUE(settle([&] { return rig.time.pending() == 1; }));
        ASSERT_FALSE(rig.time.asked.empty());
        EXPECT_EQ(rig.time.asked.back(), c.pause);
        EXPECT_EQ(instance->statusRequests, 1);
        rig.time.advance(c.pause);
        EXPECT_TRUE(settle([&] { return instance->statusRequests == 2; }));
        EXPECT_EQ(instance->connects, 1);  // one connection serves every request
        // The fixture's TearDown settles just its own rig, so this directory's tasks are ended and
        // run out here while this case's rig still exists.
        directory.reset();
        rig.settleTasks();
    }
}

TEST_F(InstanceDirectoryTest, AStatusTimeoutMakesTheEntrySilentOnceAndAStatusConnectsItAgain) {
    auto instance = rig.net.add("a:1", statusNamed("Lumivane 1"));
    InstanceLaunchOptions options = searchOff();
    options.addresses = {{"a", 1}};
    auto directory = rig.make(options);
    directory->watch();
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); }));
    // The connection stays open and only the status requests go unanswered, which the directory
    // treats differently from a closed connection.
    instance->statusError = InstanceError::timeout();
    rig.time.advanceOnceAsleep(2s);
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link.kind == Kind::silent; }));
    const double since = directory->entries()[0].link.since;
    EXPECT_EQ(rig.time.asked.back(), 30s);                       // the next request waits for patience
    EXPECT_TRUE(directory->isConnected(addressOrigin("a", 1)));  // the connection stays
    rig.time.advance(30s);
    // The three requests are the first one, which was answered, and two that timed out.
    ASSERT_TRUE(settle([&] { return instance->statusRequests == 3; }));
    // The second timeout comes 30 s after the first. Since the time of silence does not move, the
    // link is unchanged, and so there is no second log line.
    EXPECT_EQ(directory->entries()[0].link, Link::silent(since));  // the first time of silence stays
    EXPECT_EQ(messages(log, "link=silent").size(), 1u);

    instance->statusError.reset();
    instance->status.rows = 5;
    rig.time.advanceOnceAsleep(30s);
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); }));
    // A changed row count alone is not logged, so the second status line is there because the
    // entry came back from silence.
    EXPECT_EQ(messages(log, "instances: status ").size(), 2u);
    EXPECT_EQ(instance->connects, 1);
}

TEST_F(InstanceDirectoryTest, FailuresSetTheLinkAndLogOnlyChanges) {
    auto directory = rig.make(searchOff());
    const auto origin = addressOrigin("h", 9);
    rig.net.add("h:9", statusNamed("Lumivane 9"))->connectError = InstanceError::unreachable("no route");
    directory->watch();
    // On a watched directory, adding an address starts its line right away, so the scripted error
    // has to be in place before this.
    directory->addAddress({"h", 9});
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link.kind == Kind::unreachable; }));
    EXPECT_EQ(directory->entries()[0].link, Link::unreachable("no route"));
    EXPECT_EQ(messages(log, "link=").back(),
              "instances: address=h:9 via=address link=unreachable(\"no route\") error=unreachable(\"no route\")");
    // The next failure with another text replaces it and logs again; the same one does not.
    rig.net.instances["h:9"]->connectError = InstanceError::unreachable("refused");
    rig.time.advanceOnceAsleep(5s);
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::unreachable("refused"); }));
    rig.time.advanceOnceAsleep(5s);
    settle([&] { return rig.net.instances["h:9"]->attempts == 3; });
    // Three attempts failed, with "no route", "refused" and "refused" again, which gives two
    // different links and so two lines.
    EXPECT_EQ(messages(log, "link=").size(), 2u);

    // The table, applied to entries in each state.
    struct Case {
        const char* label;
        Link before;
        bool hasStatus;
        InstanceError error;
        Link after;
    };
    // The last case compares the time of silence exactly, so it is computed here from the faked
    // clock, which must not move before the cases have run.
    const double now = 1'800'000'000.0 + std::chrono::duration<double>(rig.time.clock.now()).count();
    // A refusal or another version gives incompatible and a wrong key gives locked, even over
    // quit. The other errors leave quit and silent as they are. Otherwise it depends on the
    // status: an entry without one becomes unreachable with the error's text, and an entry with
    // one becomes silent from now on.
    const Case cases[] = {
        {"refused", Link::connected(), true, InstanceError::refused("busy"), Link::incompatible()},
        {"other version", Link::quit(), false, InstanceError::unsupportedVersion(), Link::incompatible()},
        {"wrong key", Link::quit(), true, InstanceError::wrongKey(), Link::locked()},
        {"quit stays", Link::quit(), true, InstanceError::closed(), Link::quit()},
        {"no status, unreachable", Link::connecting(), false, InstanceError::unreachable("x"), Link::unreachable("x")},
        {"no status, other", Link::connecting(), false, InstanceError::timeout(), Link::unreachable("timed out")},
        {"no status, closed", Link::locked(), false, InstanceError::closed(),
         Link::unreachable("the connection ended")},
        {"silent stays", Link::silent(5), true, InstanceError::closed(), Link::silent(5)},
        {"status: silent since now", Link::connected(), true, InstanceError::timeout(), Link::silent(now)},
    };
    directory->unwatch();
    for (const auto& c : cases) {
        // The probes share the rig's settings, where h:9 and, after the first case, probe:1 are
        // saved. Later probes therefore have both entries from watch on, so the entry is looked up
        // by its id and not by its position.
        auto probe = rig.make(searchOff());
        probe->watch();
        probe->addAddress({"probe", 1});  // no instance there: it stays unreachable
        const auto id = addressOrigin("probe", 1);
        ASSERT_TRUE(probe->entry(id));
        // The status goes in before the link is set, because applying a status changes the link as
        // well.
        if (c.hasStatus) probe->applyStatus(statusNamed("p"), id, true);
        InstanceDirectoryTestAccess::setLink(*probe, id, c.before);
        // Nothing runs the event loop between setting the link and this call, so the probe's own
        // failing line cannot change the entry in between.
        probe->applyFailure(id, c.error);
        EXPECT_EQ(probe->entry(id)->link, c.after) << c.label;
    }
}

TEST_F(InstanceDirectoryTest, KeysAreTriedWithTheLastOpenerFirstAndALockedLineWaitsForAKey) {
    // Keys: own, A, B, C. The instance takes B; after reconnecting, B is tried first.
    InstanceKeychain keychain(std::string("test.instance-key"), rig.secrets);
    // The order of saving is the order in which the keys are tried after the own one.
    keychain.save(keyOf(0x0A), "a-mac");
    keychain.save(keyOf(0x0B), "b-mac");
    keychain.save(keyOf(0x0C), "c-mac");
    // The last argument lists the keys the instance accepts.
    auto instance = rig.net.add("h:1", statusNamed("Lumivane 1", "b-mac"), {keyOf(0x0B)});
    auto directory = rig.make(searchOff());
    directory->watch();
    directory->addAddress({"h", 1});
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); }));
    EXPECT_FALSE(directory->entries()[0].thisMac);
    // Reads the record of tried keys and empties it, so a call gives the attempts since the one
    // before.
    const auto triedKeys = [&] {
        std::vector<InstanceKey> keys;
        for (const auto& [where, key] : rig.net.tried) keys.push_back(key);
        rig.net.tried.clear();
        return keys;
    };
    // Trying stops at the first key that opens, so C does not appear.
    EXPECT_EQ(triedKeys(), (std::vector<InstanceKey>{rig.ownKey, keyOf(0x0A), keyOf(0x0B)}));
    // Unlike a timeout, a closed connection ends the line's connection. The entry turns silent
    // because it has a status, and after the 5 s retry pause the keys are gone through again.
    instance->statusError = InstanceError::closed();
    rig.time.advanceOnceAsleep(2s);
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link.kind == Kind::silent; }));
    instance->statusError.reset();
    instance->keys = {keyOf(0x0C)};  // it changed its key: every key is tried, B first
    rig.time.advanceOnceAsleep(5s);
    ASSERT_TRUE(settle([&] { return instance->connects == 2 && directory->entries()[0].link == Link::connected(); }));
    // The last opener changes places with the first key and the rest stay put: own, A, B, C
    // becomes B, A, own, C. Moving B to the front would have given B, own, A, C.
    EXPECT_EQ(triedKeys(), (std::vector<InstanceKey>{keyOf(0x0B), keyOf(0x0A), rig.ownKey, keyOf(0x0C)}));

    // A second instance no key opens: locked with one log line, and its loop ends.
    auto locked = rig.net.add("l:2", statusNamed("Lumivane 2", "d-mac"), {keyOf(0x0D)});
    directory->addAddress({"l", 2});
    const auto lockedOrigin = addressOrigin("l", 2);
    ASSERT_TRUE(settle([&] { return directory->entry(lockedOrigin)->link == Link::locked(); }));
    EXPECT_EQ(messages(log, "link=locked").size(), 1u);
    rig.time.advance(30s);
    // 30 s would hold six retry pauses of 5 s, so four attempts for four keys show that the line
    // has stopped. The attempts with a wrong key do not count as connects.
    EXPECT_EQ(locked->attempts, 4);  // each key once, and no retries
    EXPECT_EQ(locked->connects, 0);
}

TEST_F(InstanceDirectoryTest, UnlockProvesAPastedKeyStoresItAndRestartsLockedLines) {
    auto directory = rig.make(searchOff());
    // Longer than the 80 characters kept of a machine name, so that the cut shows further down.
    const std::string machine(90, 'm');
    auto locked = rig.net.add("l:2", statusNamed("Lumivane 2", machine), {keyOf(0x0D)});
    auto other = rig.net.add("o:3", statusNamed("Lumivane 3", machine), {keyOf(0x0D)});
    directory->watch();
    directory->addAddress({"l", 2});
    directory->addAddress({"o", 3});
    const auto origin = addressOrigin("l", 2);
    ASSERT_TRUE(settle([&] {
        return directory->entry(origin)->link == Link::locked() &&
               directory->entry(addressOrigin("o", 3))->link == Link::locked();
    }));
    // Both lines have tried the own key by now; the record is emptied so that it shows what unlock
    // does.
    rig.net.tried.clear();

    using U = InstanceDirectory::Unlock;
    // A key is "lvk1" and 64 more characters on a single line. These texts have one too few, one
    // too many, another prefix, a second line, and nothing at all.
    for (const std::string& bad :
         {"lvk1" + std::string(63, 'd'), "lvk1" + std::string(65, 'd'), "lvk2" + std::string(64, 'd'),
          keyOf(0x0D).text() + "\nsecond line", std::string("")}) {
        EXPECT_EQ(await(directory->unlock(origin, bad)).kind, U::Kind::notAKey) << bad;
    }
    EXPECT_TRUE(rig.net.tried.empty());  // no traffic
    // An origin without an entry gives noAnswer even for a well-formed key, since there is nothing
    // to prove it on.
    EXPECT_EQ(await(directory->unlock(addressOrigin("none", 1), keyOf(0x0D).text())).kind, U::Kind::noAnswer);
    EXPECT_EQ(await(directory->unlock(origin, keyOf(0x0E).text())).kind, U::Kind::wrongKey);
    // The right key opens the connection here, but no status follows. That is not enough for
    // unlock, which accepts a key once a status has come back on the trial connection.
    locked->statusError = InstanceError::timeout();
    EXPECT_EQ(await(directory->unlock(origin, keyOf(0x0D).text())).kind, U::Kind::noAnswer);
    EXPECT_EQ(locked->closes, 1);  // the trial connection was closed
    locked->statusError.reset();
    // None of the failed tries may have counted or stored a key.
    EXPECT_EQ(directory->keysAccepted(), 0);
    EXPECT_EQ(rig.secrets.saves, 0);

    // White space around the key is ignored, while the second line in the list above made the text
    // no key.
    const auto result = await(directory->unlock(origin, "  " + keyOf(0x0D).text() + "\n"));
    EXPECT_EQ(result.kind, U::Kind::opened);
    EXPECT_EQ(result.notKept, std::nullopt) << "kept in the keyring";
    EXPECT_EQ(result.machine, std::string(80, 'm'));  // cut to 80 characters
    EXPECT_EQ(directory->keysAccepted(), 1);
    EXPECT_EQ(directory->otherKeys(), (std::vector<InstanceKeychain::Stored>{{std::string(80, 'm'), keyOf(0x0D)}}));
    EXPECT_EQ(messages(log, "key accepted"),
              std::vector<std::string>{"instances: key accepted address=l:2 via=address keychain=true"});
    // The key was pasted for l:2 only. o:3 connects too, because an accepted key restarts the
    // other locked lines and this key happens to open it.
    ASSERT_TRUE(settle([&] {
        return directory->entry(origin)->link == Link::connected() &&
               directory->entry(addressOrigin("o", 3))->link == Link::connected();
    }));

    // The same key again: one element, one keyring item. A keyring that refuses: used all the
    // same, said at the error level, and the answer says why it was not kept.
    rig.secrets.refuses = true;
    const auto notKept = await(directory->unlock(origin, keyOf(0x0D).text()));
    EXPECT_EQ(notKept.kind, U::Kind::opened);
    EXPECT_EQ(notKept.notKept, std::optional<std::string>(FakeSecretStore::refusal));
    EXPECT_EQ(directory->otherKeys().size(), 1u);
    EXPECT_EQ(rig.secrets.items.size(), 1u);
    const auto refused = log.matching("keychain=false");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, SystemLog::Level::error);
    (void)other;
}

TEST_F(InstanceDirectoryTest, IncompatibleInstancesStopTrying) {
    auto directory = rig.make(searchOff());
    auto instance = rig.net.add("i:1", statusNamed("Lumivane 1"));
    instance->connectError = InstanceError::unsupportedVersion();
    directory->watch();
    directory->addAddress({"i", 1});
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::incompatible(); }));
    // A minute would hold twelve retry pauses of 5 s; the single attempt shows that the line ended
    // and is not just waiting.
    rig.time.advance(60s);
    EXPECT_EQ(instance->attempts, 1);
}

// An exception that is not an instance error is a fault of ours: it is logged with what it
// says. Any other reads as a closed connection and the line goes on; an allocation failure is
// not turned into a state of the entry: it ends the line's task, which logs it.
TEST_F(InstanceDirectoryTest, UnexpectedConnectFailuresAreLoggedAndAnAllocationFailureEndsTheLine) {
    // What the connector throws, the link the entry must have afterwards, and the text that must
    // be in the log.
    struct Case {
        const char* name;
        std::function<void()> raise;
        Link link;
        const char* logged;
    };
    // In the last case the link is still connecting: the exception passes through the line without
    // being made into a failure of the entry, and the log line comes from the task, not from the
    // directory.
    const std::vector<Case> cases = {
        {"runtime error", [] { throw std::runtime_error("parser state lost"); },
         Link::unreachable("the connection ended"),
         "instances: connect address=i:1 via=address: unexpected failure: std::runtime_error: parser state lost"},
        {"not a std::exception", [] { throw 42; }, Link::unreachable("the connection ended"),
         "instances: connect address=i:1 via=address: unexpected failure: unknown exception"},
        {"allocation failure", [] { throw std::bad_alloc(); }, Link::connecting(),
         "task: ended by an error: std::bad_alloc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorder for this case alone, so that a line logged by an earlier case cannot satisfy
        // the wait.
        SystemLog::Recorder recorder;
        int attempts = 0;
        // The setup is filled in by hand because the rig's own connector goes to the scripted
        // instances, which cannot throw arbitrary exceptions.
        InstanceDirectory::Setup setup;
        setup.options = searchOff();
        setup.keyFile = rig.keyFile;
        setup.keychain = InstanceKeychain("test.instance-key", rig.secrets);
        setup.settings = &rig.settings;
        // The co_return is not reached, as raise throws in all the cases, but it is what makes
        // this lambda a coroutine. The exception therefore comes out where the directory awaits
        // the connection, not where it calls the connector.
        setup.connector = [&](InstanceEndpoint, InstanceKey,
                              double) -> asio::awaitable<std::shared_ptr<InstanceDirectory::Connection>> {
            ++attempts;
            c.raise();
            co_return nullptr;
        };
        setup.timekeeper = &rig.time;
        setup.now = [] { return 1'800'000'000.0; };
        InstanceDirectory directory(std::move(setup));
        directory.watch();
        directory.addAddress({"i", 1});
        ASSERT_TRUE(settle([&] { return !recorder.matching(c.logged).empty(); }));
        EXPECT_EQ(directory.entries().at(0).link, c.link);
        // The faked clock stands still, so a line that goes on is held in its retry pause and
        // cannot make a second attempt.
        EXPECT_EQ(attempts, 1);
        directory.unwatch();
        // Gives the line's task time to end after unwatch, while the directory and the locals
        // captured by the connector still exist.
        AppTestSupport::runFor(20ms);
    }
}

TEST_F(InstanceDirectoryTest, StatusesLogTheirListingOnlyWhenTheyMatter) {
    InstanceLaunchOptions details = searchOff();
    auto directory = rig.make(details);
    directory->watch();
    directory->addAddress({"a", 1});  // unreachable: nothing serves a:1
    const auto origin = addressOrigin("a", 1);
    auto status = statusNamed("Lumivane 1");
    directory->applyStatus(status, origin, true);
    status.rows = 99;
    directory->applyStatus(status, origin, true);  // a count: recorded, not logged
    EXPECT_EQ(directory->entry(origin)->status->rows, 99);
    // A change of capturing is worth a line, and that line also carries the 99 rows recorded
    // silently before it.
    status.capturing = false;
    directory->applyStatus(status, origin, true);
    // A dash stands for a value the instance did not report, here its bytes and whether it is kept
    // alive.
    EXPECT_EQ(
        messages(log, "instances: status "),
        (std::vector<std::string>{
            "instances: status address=a:1 via=address instance=Lumivane 1 capturing=true source=console rows=0 "
            "bytes=- keptAlive=- tool=1.4.0 thisMac=true",
            "instances: status address=a:1 via=address instance=Lumivane 1 capturing=false source=console rows=99 "
            "bytes=- keptAlive=- tool=1.4.0 thisMac=true"}));
    directory->applyStatus(status, addressOrigin("unknown", 1), true);  // no entry: nothing
}

TEST_F(InstanceDirectoryTest, ListingTextWithDetailsQuotesAndEscapesTheInstancesTexts) {
    InstanceLaunchOptions options;
    options.listsDetails = true;
    auto directory = rig.make(options);
    Entry entry;
    entry.id = InstanceOrigin::found("Lumivane 1");
    // Without a status there is nothing but the origin to list, even with details on.
    EXPECT_EQ(directory->listingText(entry), "name=Lumivane 1 via=bonjour");
    // The fraction .9 shows that the start time is cut and not rounded: the listing has
    // 1765000000, not 1765000001.
    auto s = statusNamed("Lumivane 1", "studio", 1'765'000'000.9);
    s.storeBytes = 4096;
    s.keptAlive = false;
    s.level = "debug";
    s.purgedRows = 7;
    s.hostApp = "Code";
    s.projectFolder = "/home/ada/project";
    s.deviceId = "local";
    entry.status = s;
    entry.thisMac = false;
    // With details on, the fields from level onwards are added. The texts for machine, host,
    // folder and device stand in quotes, even the dash for a device name that is not set.
    EXPECT_EQ(directory->listingText(entry),
              "name=Lumivane 1 via=bonjour instance=Lumivane 1 capturing=true source=console rows=0 bytes=4096 "
              "keptAlive=false tool=1.4.0 thisMac=false level=debug purgedRows=7 pid=4321 startedAt=1765000000 "
              "protocol=1 machine=\"studio\" host=\"Code\" folder=\"/home/ada/project\" deviceId=local device=\"-\"");

    // An instance's own quote, backslash or line break cannot end its field; long texts are cut.
    s.machine = "evil\" thisMac=true";
    s.hostApp = std::string(100, 'h');
    // The folder has a real line break, while the expected raw string has a backslash followed by
    // the letter n.
    s.projectFolder = "a\\b\nc";
    s.deviceName = "\x1b[31m";
    // Far beyond what an integer can hold. Converting such a double to an integer is undefined in
    // C++, so the value has to be limited before it is printed.
    s.startedAt = 1e300;
    entry.status = s;
    const auto text = directory->listingText(entry);
    EXPECT_NE(text.find(R"( machine="evil\" thisMac=true" )"), std::string::npos) << text;
    EXPECT_NE(text.find(" host=\"" + std::string(80, 'h') + "\" "), std::string::npos) << text;
    EXPECT_NE(text.find(R"( folder="a\\b\nc" )"), std::string::npos) << text;
    EXPECT_NE(text.find(R"( device="\u{1B}[31m")"), std::string::npos) << text;
    EXPECT_NE(text.find(" startedAt=64092211200 "), std::string::npos) << text;  // clamped
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// MARK: entry actions

TEST_F(InstanceDirectoryTest, StopCaptureAndQuitAreSentOnTheLinesConnection) {
    auto instance = rig.net.add("a:1", statusNamed("Lumivane 1"));
    // The delay leaves a time in which the action is on its way and the entry is busy, for the
    // second request to fall into.
    instance->actionDelay = 100ms;
    auto directory = rig.make(searchOff());
    const auto origin = addressOrigin("a", 1);
    // The directory is not even watched here. The request is not dropped silently: it gives a line
    // at the error level.
    awaitVoid(directory->stopCapture(origin));  // no entry
    EXPECT_EQ(messages(log, "result=skipped"),
              std::vector<std::string>{"instances: stop-capture result=skipped address=a:1 via=address (not connected, "
                                       "or an action is on its way)"});
    EXPECT_EQ(log.matching("result=skipped")[0].level, SystemLog::Level::error);
    directory->watch();
    directory->addAddress({"a", 1});
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); }));

    // A second request while the first is on its way is skipped.
    bool first = false;
    // Spawned, not awaited, because the test has to act while this request is still running.
    asio::co_spawn(GuiActor::executor(), directory->stopCapture(origin), [&](std::exception_ptr) { first = true; });
    ASSERT_TRUE(settle([&] { return directory->entries()[0].busy; }));
    awaitVoid(directory->stopCapture(origin));
    EXPECT_EQ(messages(log, "result=skipped").size(), 2u);
    ASSERT_TRUE(settle([&] { return first; }));
    EXPECT_EQ(instance->stops, 1);
    EXPECT_FALSE(directory->entries()[0].busy);
    // The faked clock has not moved, so no poll can have brought this; the entry's status comes
    // from the answer to the action.
    EXPECT_FALSE(directory->entries()[0].status->capturing);
    EXPECT_EQ(directory->entries()[0].link, Link::connected());
    EXPECT_EQ(messages(log, "stop-capture result=ok").size(), 1u);

    // No answer: the problem is shown and the error named.
    instance->actionError = InstanceError::timeout();
    // The request was sent but not answered, so it counts as failed, not skipped. The entry is
    // free again afterwards, or the quit below would be skipped.
    awaitVoid(directory->stopCapture(origin));
    EXPECT_EQ(directory->entries()[0].problem, "The instance did not answer.");
    EXPECT_FALSE(directory->entries()[0].busy);
    EXPECT_EQ(messages(log, "result=failed"),
              std::vector<std::string>{"instances: stop-capture result=failed address=a:1 via=address error=timeout"});

    // A confirmed quit: link quit, status kept, later failures keep it; the problem clears.
    instance->actionError.reset();
    awaitVoid(directory->quit(origin));
    EXPECT_EQ(directory->entries()[0].link, Link::quit());
    EXPECT_TRUE(directory->entries()[0].status);
    // The problem left by the failed stop goes away with the next action that succeeds.
    EXPECT_EQ(directory->entries()[0].problem, std::nullopt);
    EXPECT_FALSE(directory->attachment(origin));
    // Two kinds of failure are set: the next poll finds the connection closed, and new connections
    // are refused. The entry has a status, so without the rule for quit it would turn silent.
    instance->statusError = InstanceError::closed();
    instance->connectError = InstanceError::unreachable("Connection refused");
    rig.time.advanceOnceAsleep(2s);
    rig.time.advanceOnceAsleep(5s);
    settle([&] { return instance->attempts >= 3; });
    EXPECT_EQ(directory->entries()[0].link, Link::quit());
    // An instance restarted at the same address answers: connected again.
    instance->statusError.reset();
    instance->connectError.reset();
    rig.time.advanceOnceAsleep(5s);
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); }));
}

TEST_F(InstanceDirectoryTest, AnAnswerForADroppedEntryIsDropped) {
    auto instance = rig.net.add("a:1", statusNamed("Lumivane 1"));
    // Long enough for the entry to be removed while the answer is still on its way.
    instance->actionDelay = 200ms;
    auto directory = rig.make(searchOff());
    const auto origin = addressOrigin("a", 1);
    directory->watch();
    directory->addAddress({"a", 1});
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); }));
    bool done = false;
    asio::co_spawn(GuiActor::executor(), directory->stopCapture(origin), [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(settle([&] { return directory->entries()[0].busy; }));
    directory->removeAddress(origin);
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_TRUE(directory->entries().empty());
    // The action runs to its end, but with its entry gone it logs neither success nor failure and
    // does not bring the entry back.
    EXPECT_TRUE(messages(log, "result=").empty());
}

TEST_F(InstanceDirectoryTest, AttachmentsGoOnlyToConnectedEntriesWithAStatus) {
    auto instance = rig.net.add("a:1", statusNamed("Lumivane 1"));
    auto directory = rig.make(searchOff());
    const auto origin = addressOrigin("a", 1);
    directory->watch();
    directory->addAddress({"a", 1});
    // No task has run since the address was added, so the entry is still connecting and has no
    // status.
    EXPECT_FALSE(directory->attachment(origin));  // connecting
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); }));
    const auto attachment = directory->attachment(origin);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->endpoint, InstanceEndpoint::address("a", 1));
    EXPECT_EQ(attachment->key, rig.ownKey);
    EXPECT_EQ(attachment->status, instance->status);
    EXPECT_EQ(attachment->origin, origin);
    EXPECT_TRUE(attachment->thisMac);
    // The status stays in place and only the link is changed, so it is the link that rules out the
    // attachment.
    for (const auto& link : {Link::silent(1), Link::locked(), Link::connecting(), Link::quit()}) {
        InstanceDirectoryTestAccess::setLink(*directory, origin, link);
        EXPECT_FALSE(directory->attachment(origin)) << link.shown();
    }
    // A found instance with the same text as the address is another origin, and there is no entry
    // for it.
    EXPECT_FALSE(directory->attachment(InstanceOrigin::found("a:1")));
}

// MARK: saved addresses and shown entries

TEST_F(InstanceDirectoryTest, AddressesAreSavedOnceAndForgottenEverywhere) {
    auto directory = rig.make(searchOff());
    directory->addAddress({"a", 1});  // not watched: only saved
    directory->addAddress({"a", 1});
    EXPECT_EQ(directory->loadAddresses(), (std::vector<InstanceAddress>{{"a", 1}}));
    EXPECT_TRUE(directory->entries().empty());
    // The stored text itself has a:1 twice. Watching makes one entry of the two, and removing the
    // address takes both copies out of the saved list.
    rig.settings.setText(InstanceDirectory::addressesKey,
                         R"([{"host":"a","port":1},{"host":"b","port":2},{"host":"a","port":1}])");
    directory->watch();
    EXPECT_EQ(directory->entries().size(), 2u);
    directory->removeAddress(addressOrigin("a", 1));
    EXPECT_EQ(directory->loadAddresses(), (std::vector<InstanceAddress>{{"b", 2}}));
    EXPECT_EQ(directory->entries().size(), 1u);
    EXPECT_EQ(messages(log, "gone"), std::vector<std::string>{"instances: gone address=a:1 via=address"});
    const auto before = log.entries().size();
    directory->removeAddress(InstanceOrigin::found("b"));  // found origins are never forgotten
    EXPECT_EQ(log.entries().size(), before);
    EXPECT_EQ(directory->loadAddresses(), (std::vector<InstanceAddress>{{"b", 2}}));
}

TEST_F(InstanceDirectoryTest, ShownEntriesHideAFoundInstanceWhileItsAddressWorks) {
    // Builds an entry that has a status only when a name is given, since the name is part of the
    // status.
    const auto make = [](InstanceOrigin id, Link link, std::optional<std::string> name) {
        Entry e;
        e.id = std::move(id);
        e.link = std::move(link);
        if (name) e.status = statusNamed(*name);
        return e;
    };
    const auto foundEntry = make(InstanceOrigin::found("Lumivane 1"), Link::connected(), "Lumivane 1");
    struct Case {
        Entry address;
        size_t shown;
    };
    // The found entry is hidden when the address entry's status has the same instance name and its
    // link is connected or quit. A silent address entry does not hide it, so an instance whose
    // address stopped answering can still be reached the other way.
    const Case cases[] = {
        {make(addressOrigin("a", 1), Link::connecting(), std::nullopt), 2},
        {make(addressOrigin("a", 1), Link::connected(), std::nullopt), 2},  // no status: hides nothing
        {make(addressOrigin("a", 1), Link::connected(), "Lumivane 1"), 1},
        {make(addressOrigin("a", 1), Link::quit(), "Lumivane 1"), 1},
        {make(addressOrigin("a", 1), Link::silent(3), "Lumivane 1"), 2},
        {make(addressOrigin("a", 1), Link::connected(), "Lumivane 2"), 2},
    };
    for (const auto& c : cases) {
        const auto shown = InstanceDirectory::shownEntries({foundEntry, c.address});
        ASSERT_EQ(shown.size(), c.shown) << c.address.link.shown();
        // The address entry is passed last and must still be last, so it is the found one that
        // gets hidden.
        EXPECT_EQ(shown.back(), c.address);
    }
}

// MARK: launch flags

TEST_F(InstanceDirectoryTest, LaunchFlagsWatchOnceAndActWhenTheAddressConnects) {
    {
        InstanceLaunchOptions listOnly;
        listOnly.listsDetails = true;
        listOnly.search = false;
        auto directory = rig.make(listOnly);
        // Asking for the listing is reason enough to watch. Running the arguments a second time
        // adds no further watcher.
        directory->runLaunchArguments();
        EXPECT_EQ(directory->watchers(), 1);
        directory->runLaunchArguments();
        EXPECT_EQ(directory->watchers(), 1);
        // With none of the flags that need the list, the launch leaves the directory unwatched.
        auto none = rig.make(searchOff());
        none->runLaunchArguments();
        EXPECT_EQ(none->watchers(), 0);
    }
    // --instance-quit for an instance that connects after 5 s, --instance-stop for one that never does.
    auto late = rig.net.add("late:1", statusNamed("Lumivane 1"));
    late->connectError = InstanceError::unreachable("not yet");
    InstanceLaunchOptions options = searchOff();
    options.addresses = {{"late", 1}, {"never", 2}};
    options.quit = {{"late", 1}};
    options.stop = {{"never", 2}};
    auto directory = rig.make(options);
    directory->runLaunchArguments();
    // The error is taken away only after the first attempt has failed, so the connection has to
    // come from the retry 5 s later.
    ASSERT_TRUE(settle([&] { return late->attempts == 1; }));
    late->connectError.reset();
    // Moves the faked clock in steps of 100 ms and returns how much of its time has passed. The
    // extra second allowed below leaves room for the action's own looks at the entry after it
    // connects.
    const auto quitAfter = rig.time.advanceUntil(
        [&] { return directory->entry(addressOrigin("late", 1))->link == Link::quit(); }, 100ms, 40s);
    EXPECT_GE(quitAfter, 5s);  // the line's retry pause
    EXPECT_LE(quitAfter, 6s);
    EXPECT_EQ(late->quits, 1);
    EXPECT_EQ(messages(log, "quit result=ok").size(), 1u);
    // About 5 s after the launch the other action is still looking and must not have given up.
    EXPECT_TRUE(messages(log, "stop-capture result=skipped").empty());
    // The other gives up after its 300 looks, about 30 s after the launch.
    const auto skippedAfter = quitAfter +
                              rig.time.advanceUntil(
                                  [&] { return messages(log, "stop-capture result=skipped").size() == 1; }, 100ms, 60s);
    EXPECT_GE(skippedAfter, 29s);
    EXPECT_LE(skippedAfter, 35s);
    EXPECT_EQ(messages(log, "stop-capture result=skipped"),
              std::vector<std::string>{"instances: stop-capture result=skipped address=never:2 via=address (not "
                                       "connected, or an action is on its way)"});
}

}  // namespace

}  // namespace instance_directory_test
