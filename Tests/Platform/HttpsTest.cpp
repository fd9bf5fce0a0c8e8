// ctest-labels: threaded
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Platform/Https.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TestSupport.hpp"

namespace https_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::HttpsServer;

// Trusts the certificate of the given server alone, so a request built here fails if its URL is
// pointed at another server. The five seconds bound a hang; tests about timeouts set their own
// value.
Https::Request postTo(const HttpsServer& server, std::string path = "/") {
    Https::Request request;
    request.method = "POST";
    request.url = server.url() + path;
    request.caFile = server.certificateFile();
    request.timeout = 5s;
    return request;
}

// A reply that makes the server take the request and send nothing back, so the client ends by its
// own timeout.
HttpsServer::Reply silence() {
    HttpsServer::Reply reply;
    reply.silent = true;
    return reply;
}

using TestSupport::closedPort;

TEST(HttpsTest, SendsMethodPathHeadersAndBodyAndDropsTheAnswerUnlessAsked) {
    HttpsServer server([](const HttpsServer::Request&) { return HttpsServer::Reply{201, {}, "answer text"}; });
    auto request = postTo(server, "/v1/ingest?x=1");
    request.headers = {{"Content-Type", "application/x-ndjson"}, {"Authorization", "Bearer k"}};
    request.body = std::string(5000, 'z');  // past the size where curl would wait for "100 Continue"
    auto dropped = Https::send(request);
    ASSERT_TRUE(dropped) << dropped.error().text;
    // maxResponseBytes is still at its default, so the status arrives but the body is dropped
    // without an error.
    EXPECT_EQ(*dropped, (Https::Response{201, ""}));

    ASSERT_EQ(server.requests().size(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/ingest?x=1");
    EXPECT_EQ(seen.header("content-type"), "application/x-ndjson");
    EXPECT_EQ(seen.header("authorization"), "Bearer k");
    EXPECT_EQ(seen.header("expect"), "");
    EXPECT_EQ(seen.body, request.body);

    // "answer text" is 11 bytes long: a limit of 11 keeps it whole, and 10 must give an error and
    // not a shortened body.
    request.maxResponseBytes = 11;
    auto kept = Https::send(request);
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->body, "answer text");
    request.maxResponseBytes = 10;
    auto tooLarge = Https::send(request);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().kind, Https::Error::Kind::tooLarge);
}

/// The descriptor flags of this process's socket connected to `port` on loopback; none when
/// there is no such socket.
std::optional<int> flagsOfSocketTo(uint16_t port) {
    // Tries descriptor numbers in turn; getpeername fails on those that are closed, not sockets or
    // not connected, and they are passed over. Both ends of the connection live in this process,
    // but just the client's end has the server's port as its peer: the server's end sees the
    // client's own port there.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) == port) return ::fcntl(fd, F_GETFD);
    }
    return std::nullopt;
}

// A child started while a request runs must not inherit its connection.
TEST(HttpsTest, TheConnectionIsNotInheritedByChildren) {
    // The handler runs on another thread while send() blocks this one, hence the atomics. The port
    // is known once the server is constructed, after the handler was given to it, so the handler
    // reads it through a variable that is filled in before the request is sent.
    std::atomic<uint16_t> port{0};
    std::atomic<int> flags{-1};
    HttpsServer server([&](const HttpsServer::Request&) {
        flags = flagsOfSocketTo(port).value_or(-1);
        return HttpsServer::Reply{200, {}, ""};
    });
    port = server.port();
    auto answer = Https::send(postTo(server));
    ASSERT_TRUE(answer) << answer.error().text;
    // -1 stands for a socket that was not found. It has all bits set, so without this check the
    // FD_CLOEXEC test below would pass on it.
    ASSERT_NE(flags, -1) << "the client's socket was not found";
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST(HttpsTest, ARedirectIsAnAnswerAndItsTargetSeesNothing) {
    HttpsServer target;
    HttpsServer redirecting([&](const HttpsServer::Request&) {
        return HttpsServer::Reply{302, {{"Location", target.url() + "/elsewhere"}}, ""};
    });
    auto request = postTo(redirecting);
    request.caFile = redirecting.certificateFile();
    auto result = Https::send(request);
    ASSERT_TRUE(result) << result.error().text;
    // The 302 comes back as a normal answer with a value, not as an error.
    EXPECT_EQ(result->status, 302);
    // send() has returned: a followed redirect would have been served, and counted, by now.
    EXPECT_EQ(target.accepted(), 0);
}

TEST(HttpsTest, FailuresWithoutAnAnswer) {
    HttpsServer server;
    // Never contacted; it lends its certificate file, which does not vouch for the other server.
    HttpsServer foreign;
    HttpsServer silent([](const HttpsServer::Request&) { return silence(); });
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string name;
        std::string url;
        std::string caFile;
        Https::Error::Kind kind;
    };
    const std::vector<Case> cases = {
        {"refused port", "https://127.0.0.1:" + std::to_string(closedPort()) + "/", server.certificateFile(),
         Https::Error::Kind::network},
        {"certificate of another server", server.url(), foreign.certificateFile(), Https::Error::Kind::network},
        {"name the certificate does not hold", "https://localhost:" + port + "/", server.certificateFile(),
         Https::Error::Kind::network},
        {"system authorities only", server.url(), "", Https::Error::Kind::network},
        {"plain http", "http://127.0.0.1:" + port + "/", server.certificateFile(), Https::Error::Kind::invalidRequest},
        {"silent server", silent.url(), silent.certificateFile(), Https::Error::Kind::timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Https::Request request;
        request.url = c.url;
        // An empty caFile leaves the system's authorities, which do not know the test server's
        // certificate.
        request.caFile = c.caFile;
        // Short only where the wait is the point; a slow sanitizer build must not time out the rest.
        request.timeout = c.kind == Https::Error::Kind::timeout ? 300ms : 5000ms;
        const auto started = std::chrono::steady_clock::now();
        auto result = Https::send(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
        EXPECT_FALSE(result.error().text.empty());
        // Above the longest timeout of 5 s, so it catches a send() that ignores its limit without
        // failing on a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    }
    EXPECT_TRUE(server.requests().empty());  // neither the wrong name nor plain http got through
    // The silent server did receive its request, so that timeout came from waiting for the answer
    // and not from connecting.
    EXPECT_EQ(silent.requests().size(), 1u);
}

TEST(HttpsTest, HeadersThatWouldSplitTheRequestAreRefusedBeforeConnecting) {
    HttpsServer server;
    // Line breaks in a value or a name, an empty name, and a colon inside a name: each could
    // change how the header lines are read.
    for (const auto& header : std::vector<std::pair<std::string, std::string>>{
             {"Authorization", "Bearer k\r\nX-Injected: 1"}, {"X-A\nB", "v"}, {"", "v"}, {"A:B", "v"}}) {
        auto request = postTo(server);
        request.headers = {header};
        auto result = Https::send(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Https::Error::Kind::invalidRequest);
    }
    // Counts connections, not requests: the refusal must come before a connection is opened.
    EXPECT_EQ(server.accepted(), 0);
}

TEST(HttpsTest, SessionRunsRequestsSideBySideAndCompletesThemOnlyInsideWait) {
    HttpsServer slow([](const HttpsServer::Request&) { return silence(); });
    HttpsServer quick;
    Https::Session session;
    std::vector<std::string> order;
    auto slowRequest = postTo(slow);
    slowRequest.timeout = 1500ms;
    session.start(slowRequest, [&](Https::Result r) { order.push_back(r ? "slow answered" : "slow failed"); });
    session.start(postTo(quick),
                  [&](Https::Result r) { order.push_back(r ? "quick " + std::to_string(r->status) : "quick failed"); });
    Https::Request ftp;
    ftp.url = "ftp://127.0.0.1/";
    session.start(ftp, [&](Https::Result r) { order.push_back(r ? "ftp answered" : "ftp refused"); });
    // start() must not call back, not even for the ftp request that is refused without a network.
    // That one still counts as in flight until wait() delivers its result.
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(session.inFlight(), 3u);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (session.inFlight() > 0 && std::chrono::steady_clock::now() < deadline) session.wait({}, 1000ms);
    // The order of completion, not of starting: the refusal needs no network, the quick server
    // answers at once, and the silent one fails after its 1500 ms. The 10 s deadline keeps a lost
    // completion from looping forever.
    EXPECT_EQ(order, (std::vector<std::string>{"ftp refused", "quick 200", "slow failed"}));
}

TEST(HttpsTest, WakeupEndsAWaitFromAnotherThread) {
    Https::Session session;
    const auto started = std::chrono::steady_clock::now();
    // Taken here because inside the lambda gettid() would name the waking thread.
    const pid_t waiter = ::gettid();
    std::jthread waker([&] {
        // Once this thread is asleep, it sleeps in the wait.
        EXPECT_TRUE(TestSupport::eventually([&] { return TestSupport::threadState(waiter) == 'S'; }));
        session.wakeup();
    });
    // The limit is twice the 10 s allowed below, so a wakeup that is lost shows as a failure and
    // not as a slow pass. The jthread is declared after the session and so is joined before the
    // session is destroyed.
    session.wait({}, 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace

}  // namespace https_test
