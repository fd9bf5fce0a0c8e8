// ctest-labels: threaded
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GateTransport.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/PeerProcess.hpp"
#include "Tallyhawk/RunStateStore.hpp"
#include "Tallyhawk/TallyhawkClient.hpp"
#include "Support/TestSupport.hpp"

namespace tallyhawk_client_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::HttpsServer;
using TestSupport::TempDir;

// Counts from 1, so numbered("s", 3) gives s1, s2 and s3.
std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

// A missing file reads as an empty list, so tests that care whether the file is gone ask exists()
// as well.
std::vector<Json::Value> readArray(const std::string& path) {
    if (!std::filesystem::exists(path)) return {};
    auto json = Json::parse(TestSupport::readFile(path));
    EXPECT_TRUE(json && json->is_array()) << path;
    if (!json || !json->is_array()) return {};
    return std::vector<Json::Value>(json->begin(), json->end());
}

std::vector<std::string> typesIn(const std::vector<Json::Value>& signals) {
    std::vector<std::string> types;
    for (const auto& s : signals) types.push_back(s.at("signal_type").get<std::string>());
    return types;
}

// Builds client settings around a gate transport and reads the client's files directly. The lock
// covers gate and transportsMade, which the transport factory fills while the test body may be
// reading them.
class TallyhawkClientTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::mutex lock;
    std::shared_ptr<GateTransport> gate;
    std::vector<std::pair<std::string, TallyhawkOptions>> transportsMade;

    // The interval of one hour keeps the flush timer out of the way. The one test about the timer
    // passes a short one.
    TallyhawkClient::Settings settings(std::chrono::milliseconds interval = 1h) {
        TallyhawkClient::Settings s;
        s.directory = tmp.path();
        // The top-level name "invalid" is reserved and never resolves, so no real service could be
        // reached by mistake.
        s.ingestURL = "https://ingest.invalid";
        s.flushInterval = interval;
        s.makeTransport = [this](const std::string& key, const TallyhawkOptions& options,
                                 TallyhawkClient::Poster post) {
            std::lock_guard guard(lock);
            // Each call is noted, because gate itself keeps only the latest transport and could
            // not show that a second one was made.
            transportsMade.emplace_back(key, options);
            gate = std::make_shared<GateTransport>(std::move(post));
            return gate;
        };
        return s;
    }
    // Returns a copy taken under the lock. It is null until the client has made its transport.
    std::shared_ptr<GateTransport> theGate() {
        std::lock_guard guard(lock);
        return gate;
    }
    std::string file(const char* name) const { return tmp.file(name); }
    // What is on disk, not what the client holds in memory, so a test has to wait for the client
    // before looking.
    std::vector<Json::Value> waiting() const { return readArray(tmp.file("signals.json")); }
    bool exists(const char* name) const { return std::filesystem::exists(tmp.file(name)); }
};

TEST_F(TallyhawkClientTest, ASignalBeforeConfigureWaitsAndTheTwentiethStartsTheUpload) {
    TallyhawkClient client(settings());
    client.signal("early");
    // Waiting for messages only is the form used while an upload may be held. The plain waitIdle()
    // below comes after the gate has been released.
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    EXPECT_EQ(typesIn(waiting()), std::vector<std::string>{"early"});

    client.configure("app-1", "key-1", TallyhawkOptions());
    // With "early" and the app_open that configure records, these 17 make 19, one short of an
    // upload.
    for (const auto& name : numbered("s", 17)) client.signal(name);
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    ASSERT_TRUE(theGate());
    EXPECT_TRUE(theGate()->batches().empty());  // 19 waiting

    client.signal("s18");
    ASSERT_TRUE(theGate()->waitForBatches(1));
    const auto batch = theGate()->batches()[0];
    EXPECT_EQ(batch.appId, "app-1");
    std::vector<std::string> expected{"early", "app_open"};
    for (const auto& name : numbered("s", 18)) expected.push_back(name);
    EXPECT_EQ(typesOf(batch.signals), expected);

    // Signals reach the buffer while that upload is held, and the file has them all.
    client.signal("during");
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    // The 20 in the held upload and the one that came during it.
    EXPECT_EQ(waiting().size(), 21u);
    theGate()->release(SendOutcome::sent);
    // The upload has to be over before the file is read, because only then is its batch taken out.
    ASSERT_TRUE(client.waitIdle());
    EXPECT_EQ(typesIn(waiting()), std::vector<std::string>{"during"});
}

TEST_F(TallyhawkClientTest, ASecondConfigureChangesNothing) {
    TallyhawkClient client(settings());
    client.configure("first", "key-1", TallyhawkOptions(TallyhawkEnvironment::debug));
    client.configure("second", "key-2", TallyhawkOptions(TallyhawkEnvironment::production));
    client.flush();
    // The gate may not exist yet. If so, waiting until the queued calls are handled makes sure
    // configure has run before the pointer is used.
    ASSERT_TRUE(theGate() || client.waitIdle(TallyhawkClient::Idle::messages));
    ASSERT_TRUE(theGate()->waitForBatches(1));
    EXPECT_EQ(theGate()->batches()[0].appId, "first");
    // A single app_open: the second configure must not record another one.
    EXPECT_EQ(typesOf(theGate()->batches()[0].signals), std::vector<std::string>{"app_open"});
    // The list is read directly here and not through theGate(), so the lock has to be taken by
    // hand.
    std::lock_guard guard(lock);
    ASSERT_EQ(transportsMade.size(), 1u);
    EXPECT_EQ(transportsMade[0].first, "key-1");
    EXPECT_EQ(transportsMade[0].second.environment, TallyhawkEnvironment::debug);
}

TEST_F(TallyhawkClientTest, WithSharingOffNothingIsRecordedAndAnEarlierRunsEventsAreDropped) {
    // Leaves an event file behind as an earlier run would have done.
    RunStateStore earlier(tmp.path());
    earlier.recordCritical("crashed", std::nullopt, std::nullopt);
    TallyhawkClient client(settings());
    EXPECT_TRUE(client.isTrackingEnabled());  // never stored: on
    // Turned off before configure, which would otherwise send the earlier event and record
    // app_open.
    client.setTrackingEnabled(false);
    EXPECT_FALSE(client.isTrackingEnabled());

    client.configure("app", "key", TallyhawkOptions());
    client.signal("plain");
    client.signal("screen_view", std::string("Home"));
    client.trackConfig({{"theme", "dark"}});
    auto error = client.error("disk_full");
    // A wait of zero: with nothing to write, the future must already be ready when the call
    // returns, or a caller waiting on it could hang.
    EXPECT_EQ(error.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(client.critical("critical").wait_for(0s), std::future_status::ready);
    client.flush();
    ASSERT_TRUE(client.waitIdle());
    EXPECT_TRUE(theGate()->batches().empty());
    EXPECT_FALSE(exists("signals.json"));
    // The earlier run's event is dropped, not kept for a time when sharing is back on.
    EXPECT_FALSE(exists("pending_critical_events.json"));

    // The same configuration once sharing is back on was already seen: still not recorded.
    client.setTrackingEnabled(true);
    // The configuration passed while sharing was off was still remembered, so the same one is no
    // change now and only "back" is recorded.
    client.trackConfig({{"theme", "dark"}});
    client.signal("back");
    ASSERT_TRUE(client.waitIdle());
    EXPECT_EQ(typesIn(waiting()), std::vector<std::string>{"back"});
}

TEST_F(TallyhawkClientTest, TurningSharingOffForgetsWaitingSignalsEvenDuringAnUpload) {
    TallyhawkClient client(settings());
    client.configure("app", "key", TallyhawkOptions());
    client.signal("a");
    // Puts app_open and "a" in the held upload, so "b" has to wait outside it. Turning sharing off
    // must forget both groups.
    client.flush();
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    ASSERT_TRUE(theGate()->waitForBatches(1));
    client.signal("b");
    client.setTrackingEnabled(false);
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    EXPECT_FALSE(exists("signals.json"));

    // The held upload fails: its batch is not taken back, and nothing more goes out.
    theGate()->release(SendOutcome::networkError);
    client.flush();
    ASSERT_TRUE(client.waitIdle());
    EXPECT_EQ(theGate()->batches().size(), 1u);
    EXPECT_FALSE(exists("signals.json"));
}

TEST_F(TallyhawkClientTest, AConfigurationIsRecordedOnlyWhenItChanges) {
    TallyhawkClient client(settings());
    client.trackConfig({{"b", "2"}, {"a", "1"}});
    // The same pairs in another order are the same configuration, so this call records nothing.
    client.trackConfig({{"a", "1"}, {"b", "2"}});
    client.trackConfig({{"a", "1"}, {"b", "3"}});
    // Going from two entries to none is a change and is recorded, without metadata. The second
    // empty call is not, which leaves three signals from five calls.
    client.trackConfig({});
    client.trackConfig({});
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    const auto signals = waiting();
    ASSERT_EQ(typesIn(signals), (std::vector<std::string>{"config_change", "config_change", "config_change"}));
    EXPECT_EQ(signals[0].at("metadata"), (Json::Value{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(signals[1].at("metadata"), (Json::Value{{"a", "1"}, {"b", "3"}}));
    EXPECT_FALSE(signals[2].contains("metadata"));
}

TEST_F(TallyhawkClientTest, CriticalSignalsAreOnDiskWhenTheFutureIsReadyAndCarryTheMark) {
    TallyhawkClient client(settings());
    client.signal("ordinary", std::nullopt, Metadata{});
    // The metadata already has an error_name. The name given as the first argument wins, while
    // "path" is kept.
    auto done = client.error("disk_full", Metadata{{"error_name", "old"}, {"path", "/x"}});
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    const auto signals = waiting();  // no further wait: the future promised this
    ASSERT_EQ(typesIn(signals), (std::vector<std::string>{"ordinary", "error"}));
    EXPECT_FALSE(signals[0].contains("metadata"));  // an empty map is no metadata
    EXPECT_EQ(signals[1].at("metadata"),
              (Json::Value{{"error_name", "disk_full"}, {"path", "/x"}, {"tallyhawk_recovered", "true"}}));
    // By the time the future is ready the signal is in "signals.json" and its copy in the event
    // file is gone, so a later run would not send it twice.
    EXPECT_FALSE(exists("pending_critical_events.json"));

    // Without metadata from the caller, the mark is all the signal carries.
    ASSERT_EQ(client.critical("custom").wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting().back().at("metadata"), (Json::Value{{"tallyhawk_recovered", "true"}}));
}

TEST_F(TallyhawkClientTest, AnEarlierRunsEventsAreSentWithTheirFirstTimestamps) {
    // Written by hand as an earlier run's leftover, with a timestamp that could not come from this
    // run and without a screenName.
    TestSupport::writeFile(file("pending_critical_events.json"),
                           R"([{"id":"E1","type":"error","timestamp":"2024-01-02T03:04:05Z",)"
                           R"("metadata":{"error_name":"x","tallyhawk_recovered":"true"}}])");
    TallyhawkClient client(settings());
    client.configure("app", "key", TallyhawkOptions());
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    const auto signals = waiting();
    // Recovered events go ahead of this run's app_open, and the event file is removed once they
    // are among the waiting signals.
    ASSERT_EQ(typesIn(signals), (std::vector<std::string>{"error", "app_open"}));
    EXPECT_EQ(signals[0].at("timestamp"), "2024-01-02T03:04:05Z");
    EXPECT_EQ(signals[0].at("metadata").at("tallyhawk_recovered"), "true");
    EXPECT_FALSE(signals[1].contains("metadata"));
    EXPECT_FALSE(exists("pending_critical_events.json"));
}

TEST_F(TallyhawkClientTest, TheTimerUploadsASingleSignal) {
    // A single signal is far below the threshold and flush is not called, so only the timer can
    // start this upload.
    TallyhawkClient client(settings(100ms));
    client.configure("app", "key", TallyhawkOptions());
    ASSERT_TRUE(client.waitIdle(TallyhawkClient::Idle::messages));
    ASSERT_TRUE(theGate()->waitForBatches(1));
    EXPECT_EQ(typesOf(theGate()->batches()[0].signals), std::vector<std::string>{"app_open"});
}

TEST_F(TallyhawkClientTest, SignalsReachTheServiceOverHttps) {
    HttpsServer server([](const HttpsServer::Request&) {
        HttpsServer::Reply reply;
        reply.status = 204;
        return reply;
    });
    auto s = settings();
    // Without a factory the client makes its own transport, so this test covers the real path over
    // HTTPS.
    s.makeTransport = nullptr;
    s.ingestURL = server.url();
    // The test server's certificate comes from no public authority, so the client is told which
    // file to check it against.
    s.caFile = server.certificateFile();
    TallyhawkClient client(s);
    client.configure("app-9", "secret-key", TallyhawkOptions(TallyhawkEnvironment::beta));
    client.signal("hello", std::nullopt, Metadata{{"k", "v"}});
    client.flush();
    ASSERT_TRUE(client.waitIdle());
    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("authorization"), "Bearer secret-key");
    EXPECT_EQ(request.header("x-tallyhawk-environment"), "beta");
    // The body holds one JSON object to a line. Both parts must parse on their own, so there are
    // exactly two signals in this request.
    const size_t split = request.body.find('\n');
    ASSERT_NE(split, std::string::npos);
    auto first = Json::parse(request.body.substr(0, split));
    auto second = Json::parse(request.body.substr(split + 1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->at("signal_type"), "app_open");
    EXPECT_EQ(second->at("signal_type"), "hello");
    EXPECT_EQ(second->at("app_id"), "app-9");
    EXPECT_EQ(second->at("os_name"), "Linux");
    // SHA-256 gives 32 bytes, which are 64 hexadecimal digits.
    EXPECT_EQ(second->at("installation_hash").get<std::string>().size(), 64u);
    EXPECT_FALSE(exists("signals.json"));
    // The installation identifier stays here; only its hash went out.
    TallyhawkDefaults defaults(tmp.path());
    ASSERT_TRUE(defaults.installationId());
    EXPECT_EQ(request.body.find(*defaults.installationId()), std::string::npos);
}

// The crash program's first run is killed with everything on disk; the second run, whose
// first signal is queued before configure, uploads all of it once, the old signals first.
TEST_F(TallyhawkClientTest, UnsentSignalsAndCriticalEventsSurviveAKill) {
    const std::string program = TestSupport::binPath("tallyhawk-crash-program");
    // Answering 500 makes the first run keep its signals, since a batch that meets a server error
    // is not dropped.
    HttpsServer failing([](const HttpsServer::Request&) {
        HttpsServer::Reply reply;
        reply.status = 500;
        return reply;
    });
    int out[2];
    // Close-on-exec keeps both pipe ends out of the new program. The copy that dup2 puts on
    // standard output does not inherit the flag and stays open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    // The child turns its standard output into the pipe and becomes the crash program. If exec
    // fails it leaves through _exit, so it never goes on running the parent's tests.
    if (first == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const std::string url = failing.url(), ca = failing.certificateFile();
        ::execl(program.c_str(), program.c_str(), tmp.path().c_str(), url.c_str(), ca.c_str(), "first", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    pollfd entry{out[0], POLLIN, 0};
    // The word may arrive in pieces, so the search covers all the text so far. Each wait is
    // limited to 20 seconds, so a silent program cannot block the test for good.
    while (said.find("ready\n") == std::string::npos && ::poll(&entry, 1, 20'000) == 1) {
        char chunk[64];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        // The parent has closed its own write end, so a read of zero means that the program has
        // ended or closed its output.
        if (n <= 0) break;
        said.append(chunk, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // Read while the program is still alive: by "ready" everything must be on disk already, not
    // written on the way out.
    const auto onDisk = waiting();
    const auto pendingEvents = readArray(file("pending_critical_events.json"));
    ::kill(first, SIGKILL);
    // Reaps the child. The assertions come after this, because a failed ASSERT returns at once and
    // would leave the program running.
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_EQ(said, "ready\n");
    // It ended by the signal and not by an exit of its own, so no orderly shutdown could have
    // saved the data.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_GE(failing.requests().size(), 1u);  // it tried, and the service failed

    // The first run's 27 signals in order: app_open, s0 to s24, then "error".
    std::vector<std::string> old{"app_open"};
    for (int i = 0; i < 25; ++i) old.push_back("s" + std::to_string(i));
    old.push_back("error");
    ASSERT_EQ(typesIn(onDisk), old);
    // "dying" is found only in the event file: it was recorded there but had not yet become a
    // waiting signal.
    ASSERT_EQ(pendingEvents.size(), 1u);
    EXPECT_EQ(pendingEvents[0].at("type"), "dying");

    HttpsServer working;
    // The second run uses the same directory and must end by itself with 0. Its output goes to a
    // file that is shown if it does not.
    ASSERT_EQ(TestSupport::runToEnd({program, tmp.path(), working.url(), working.certificateFile(), "second"}, {},
                                    tmp.file("second.out")),
              0)
        << TestSupport::readFile(tmp.file("second.out"));
    // How many uploads the second run needs is left open, so the lines of all requests are
    // gathered in the order of arrival.
    std::vector<Json::Value> arrived;
    for (const auto& request : working.requests()) {
        EXPECT_EQ(request.header("authorization"), "Bearer crash-key");
        for (size_t start = 0; start < request.body.size();) {
            size_t end = request.body.find('\n', start);
            // The last line may lack a line break. Its end is then the end of the body, and start
            // moves past that, which ends the loop.
            if (end == std::string::npos) end = request.body.size();
            auto line = Json::parse(request.body.substr(start, end - start));
            ASSERT_TRUE(line);
            arrived.push_back(*line);
            start = end + 1;
        }
    }
    // After the 27 old signals comes "second_run", queued before configure, then the recovered
    // "dying", then the new app_open: 30 in all, none of them twice.
    auto expected = old;
    for (const char* type : {"second_run", "dying", "app_open"}) expected.push_back(type);
    EXPECT_EQ(typesIn(arrived), expected);
    // Fatal, because the code below indexes arrived by positions taken from the expected list.
    ASSERT_EQ(arrived.size(), expected.size());
    for (size_t i = 0; i < onDisk.size(); ++i) {
        Json::Value sent = arrived[i];
        // The app id is added for the upload and is not in the file, so it is taken out before the
        // two are compared.
        sent.erase("app_id");
        EXPECT_EQ(sent, onDisk[i]) << i;  // unchanged, first timestamps included
    }
    // Index 26, the last of the 27 old signals.
    const Json::Value& error = arrived[old.size() - 1];
    EXPECT_EQ(error.at("metadata"), (Json::Value{{"error_name", "disk_full"}, {"tallyhawk_recovered", "true"}}));
    // Index 28: "second_run" stands between the old signals and the recovered event.
    const Json::Value& dying = arrived[old.size() + 1];
    EXPECT_EQ(dying.at("timestamp"), pendingEvents[0].at("timestamp"));
    EXPECT_EQ(dying.at("screen_name"), "Settings");
    EXPECT_EQ(dying.at("metadata"), (Json::Value{{"tallyhawk_recovered", "true"}}));
    // Once all has been delivered, neither file may remain, or a third run would send the signals
    // again.
    EXPECT_FALSE(exists("signals.json"));
    EXPECT_FALSE(exists("pending_critical_events.json"));
}

}  // namespace

}  // namespace tallyhawk_client_test
