// The directory against real `lumivane serve` instances on loopback, each with a key file of its
// own and the fake log tool as its source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <signal.h>

#include "DirectoryTesting.hpp"
#include "Support/FaultProxy.hpp"
#include "ServeTesting.hpp"
#include "Platform/SystemLog.hpp"
#include "instance/InstanceClient.hpp"

namespace instance_directory_serve_test {

namespace {

using namespace DirectoryTesting;
using Link = InstanceDirectory::Link;
using Kind = InstanceDirectory::Link::Kind;
using U = InstanceDirectory::Unlock;

using ServeTesting::endless;
using ServeTesting::Serve;

// Each test starts real instances through Serve, builds a directory with make and drives it with
// settle, so the sockets run in real time while the directory's pauses pass on the faked clock.
// The directory keeps pointers to settings and time, and its connector captures this fixture, so a
// directory must not outlive the test body that made it.
class InstanceDirectoryServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a build without the tool reports
        // skipped tests, not failed ones.
        if (!std::filesystem::exists(TestSupport::binPath("lumivane"))) GTEST_SKIP() << "lumivane is not built";
    }
    // The test's directory and instances are gone by now but the fixture's members are not; this
    // run of the event loop lets tasks that still refer to them finish.
    void TearDown() override { AppTestSupport::runFor(std::chrono::milliseconds(50)); }

    /// A directory with real connections, paced for a test: its pauses wait for the test's clock.
    std::unique_ptr<InstanceDirectory> make(const std::string& ownKeyFile, InstanceLaunchOptions options = {}) {
        // This overrides whatever options the caller passes, so instances that happen to be
        // advertised nearby cannot add entries.
        options.search = false;
        InstanceDirectory::Setup setup;
        setup.options = std::move(options);
        setup.keyFile = ownKeyFile;
        setup.keychain = InstanceKeychain("test.instance-key", secrets);
        setup.settings = &settings;
        auto real = InstanceDirectory::Setup::standard();
        // Wraps the standard connector. The count goes up when a connection is asked for, so
        // attempts that fail or time out are counted too.
        setup.connector = [this, connect = real.connector](InstanceEndpoint endpoint, InstanceKey key, double timeout) {
            ++connects;
            return connect(std::move(endpoint), key, timeout);
        };
        setup.timekeeper = &time;
        // The time of day stays real; the faked clock governs the pauses.
        setup.now = real.now;
        auto directory = std::make_unique<InstanceDirectory>(std::move(setup));
        // At 300 ms, a poll or retry pause passes in three of settle's 100 ms steps.
        directory->retry = pace;
        directory->poll = pace;
        return directory;
    }
    // Joins the directory's log lines into one text, which the assertions print when a wait fails.
    std::string messages() const {
        std::string text;
        for (const auto& e : log.matching("instances: ")) text += e.message + "\n";
        return text;
    }
    /// Runs until `done` holds, moving the clock on whenever the directory waits on it (its
    /// launch actions check every 100 ms).
    bool settle(const std::function<bool()>& done) {
        return time.settle(done, std::chrono::milliseconds(100), std::chrono::seconds(20));
    }

    /// The lines' poll and retry.
    static constexpr Timekeeper::Duration pace = std::chrono::milliseconds(300);

    TestSupport::TempDir dir;
    Settings settings{""};
    FakeSecretStore secrets;
    SystemLog::Recorder log;
    FakeTime time;
    int connects = 0;
};

TEST_F(InstanceDirectoryServeTest, KeysOpenTheirInstancesAndAPastedKeyUnlocksTheRest) {
    Serve own(dir, "own", endless()), b(dir, "b", endless()), c(dir, "c", endless());
    ASSERT_TRUE(own.ready() && b.ready() && c.ready()) << own.output() << b.output() << c.output();
    // The service name is the one make passes and the save comes before watch, so the directory
    // finds b's key in the keyring. Nothing holds c's key yet, which is why c ends up locked.
    InstanceKeychain(std::string("test.instance-key"), secrets).save(b.key(), "b-computer");
    auto directory = make(own.keyFile());
    directory->watch();
    const auto origin = [](const Serve& s) { return InstanceOrigin::address({"127.0.0.1", s.port()}); };
    for (const Serve* s : {&own, &b, &c}) directory->addAddress({"127.0.0.1", s->port()});
    ASSERT_TRUE(settle([&] {
        return directory->entry(origin(own))->link == Link::connected() &&
               directory->entry(origin(b))->link == Link::connected() &&
               directory->entry(origin(c))->link == Link::locked();
    })) << messages();
    EXPECT_TRUE(directory->entry(origin(own))->thisMac);
    EXPECT_FALSE(directory->entry(origin(b))->thisMac);
    // Entries with a status first, this computer's before the others.
    EXPECT_EQ(directory->entries()[0].id, origin(own));
    // With this computer's entry at index 0 and the locked one, which has no status, at index 2, b
    // must be in between.
    EXPECT_EQ(directory->entries()[2].id, origin(c));

    // Not a key: no connection at all.
    const int before = connects;
    // The first text fails as a key before a connection is made, while b's key is well formed and
    // has to be tried on c. Together the two calls therefore add exactly one connection, which
    // also shows that c's locked line makes no attempts meanwhile.
    EXPECT_EQ(await(directory->unlock(origin(c), "lvk1 not a key")).kind, U::Kind::notAKey);
    EXPECT_EQ(await(directory->unlock(origin(c), b.key().text())).kind, U::Kind::wrongKey);
    EXPECT_EQ(connects, before + 1);

    // A stalled route: the trial times out as no answer.
    TestSupport::FaultProxy proxy("127.0.0.1", c.port());
    // The stall starts before the address is added. The key tried through it is c's right one, so
    // the result must be noAnswer, not wrongKey, and no key may be counted as accepted.
    proxy.stall();
    directory->addAddress({"127.0.0.1", proxy.port()});
    const auto proxied = InstanceOrigin::address({"127.0.0.1", proxy.port()});
    EXPECT_EQ(await(directory->unlock(proxied, c.key().text())).kind, U::Kind::noAnswer);
    EXPECT_EQ(directory->keysAccepted(), 0);

    const auto opened = await(directory->unlock(origin(c), "\t" + c.key().text() + "\n"));
    EXPECT_EQ(opened.kind, U::Kind::opened);
    EXPECT_FALSE(opened.machine.empty());
    EXPECT_EQ(directory->entry(origin(c))->link, Link::connecting());  // before unlock returned
    ASSERT_TRUE(settle([&] { return directory->entry(origin(c))->link == Link::connected(); })) << messages();
    // The directory's own key is read from its key file and is not copied into the keyring.
    EXPECT_EQ(secrets.items.size(), 2u);  // b's and c's keys
    proxy.forward();
    directory->unwatch();
}

TEST_F(InstanceDirectoryServeTest, AQuitStaysUntilARestartedInstanceAnswers) {
    auto serve = std::make_unique<Serve>(dir, "a", endless());
    ASSERT_TRUE(serve->ready()) << serve->output();
    // An entry is identified by host and port, so the restarted instance has to take this same
    // port for the existing line to reach it.
    const uint16_t port = serve->port();
    auto directory = make(serve->keyFile());
    directory->watch();
    directory->addAddress({"127.0.0.1", port});
    const auto origin = InstanceOrigin::address({"127.0.0.1", port});
    ASSERT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); })) << messages();
    const auto attachment = directory->attachment(origin);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->key, serve->key());

    bool done = false;
    // The quit is spawned, not awaited, so that settle can go on moving the clock while it runs.
    asio::co_spawn(GuiActor::executor(), directory->quit(origin), [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_EQ(directory->entries()[0].link, Link::quit());
    EXPECT_TRUE(serve->ended(std::chrono::seconds(10)));
    // Seven steps of 300 ms make 2.1 s, enough for several failures, none of which may turn quit
    // into silent or unreachable.
    time.steps(7, pace);  // two seconds of failing polls and connects meanwhile
    EXPECT_EQ(directory->entries()[0].link, Link::quit());

    Serve again(dir, "a", endless(), port);
    ASSERT_TRUE(again.ready()) << again.output();
    EXPECT_TRUE(settle([&] { return directory->entries()[0].link == Link::connected(); })) << messages();
    directory->unwatch();
}

TEST_F(InstanceDirectoryServeTest, TheQuitLaunchFlagEndsARealInstance) {
    Serve serve(dir, "q", endless());
    ASSERT_TRUE(serve.ready()) << serve.output();
    const pid_t pid = serve.pid();
    InstanceLaunchOptions options({"lumivane-app", "--instance-quit", "127.0.0.1:" + std::to_string(serve.port())}, {});
    auto directory = make(serve.keyFile(), options);
    // The test neither watches nor adds the address: the flag alone has to bring about the entry,
    // the connection and the quit.
    directory->runLaunchArguments();
    ASSERT_TRUE(settle([&] { return !log.matching("quit result=ok").empty(); })) << messages();
    EXPECT_TRUE(serve.ended(std::chrono::seconds(10)));
    EXPECT_EQ(serve.exitCode(), 0);
    // Signal 0 sends nothing and just asks whether the process exists. An ended child that has not
    // been waited for still counts as existing, so this check comes after the ones that wait for
    // its end.
    EXPECT_NE(::kill(pid, 0), 0);  // gone
}

}  // namespace

}  // namespace instance_directory_serve_test
