// ctest-labels: threaded
#include <gtest/gtest.h>

#include <thread>

#include "GateTransport.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TestSupport.hpp"
#include "Tallyhawk/TallyhawkTransport.hpp"

namespace tallyhawk_transport_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::HttpsServer;

HttpsServer::Reply status(int code) {
    HttpsServer::Reply reply;
    reply.status = code;
    reply.body = "ignored";
    return reply;
}

// Sends one batch and drives the session until the outcome comes.
std::optional<SendOutcome> deliver(TallyhawkTransport& transport, Https::Session& session,
                                   const std::vector<Signal>& signals, std::chrono::milliseconds limit = 5s) {
    std::optional<SendOutcome> outcome;
    transport.send("app-7", signals, [&](SendOutcome o) { outcome = o; });
    EXPECT_FALSE(outcome) << "the outcome must come later, not inside send";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!outcome && std::chrono::steady_clock::now() < deadline) session.wait({}, 100ms);
    return outcome;
}

class TallyhawkTransportTest : public ::testing::Test {
protected:
    HttpsServer server;
    Https::Session session;
    TallyhawkTransport transportTo(const HttpsServer& target,
                                   TallyhawkEnvironment environment = TallyhawkEnvironment::production) {
        TallyhawkTransport transport(target.url(), "key-123", TallyhawkOptions(environment), session);
        transport.caFile = server.certificateFile();
        transport.timeout = 2s;
        return transport;
    }
};

TEST_F(TallyhawkTransportTest, PostsOneLinePerSignalWithTheKeyAndEnvironment) {
    auto transport = transportTo(server);
    Signal withScreen = sampleSignal("screen_view");
    withScreen.screenName = "Home";
    withScreen.metadata = Metadata{{"k", "v"}};
    ASSERT_EQ(deliver(transport, session, {sampleSignal("first"), withScreen, sampleSignal("third")}),
              SendOutcome::sent);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/");  // the address as it is, nothing appended
    EXPECT_EQ(request.header("content-type"), "application/x-ndjson");
    EXPECT_EQ(request.header("authorization"), "Bearer key-123");
    EXPECT_EQ(request.header("x-tallyhawk-environment"), "production");
    EXPECT_EQ(request.header("x-tallyhawk-dev"), "false");

    EXPECT_EQ(std::count(request.body.begin(), request.body.end(), '\n'), 2);
    EXPECT_NE(request.body.back(), '\n');
    std::vector<Json::Value> lines;
    for (size_t start = 0; start <= request.body.size();) {
        size_t end = request.body.find('\n', start);
        if (end == std::string::npos) end = request.body.size();
        auto line = Json::parse(request.body.substr(start, end - start));
        ASSERT_TRUE(line);
        lines.push_back(*line);
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_EQ(line.at("app_id"), "app-7");
    EXPECT_EQ(lines[0].size(), 14u);  // thirteen members and "app_id"
    EXPECT_FALSE(lines[0].contains("screen_name"));
    EXPECT_FALSE(lines[0].contains("metadata"));
    EXPECT_EQ(lines[1].at("screen_name"), "Home");
    EXPECT_EQ(lines[1].at("metadata"), (Json::Value{{"k", "v"}}));

    ASSERT_EQ(deliver(transport, session, {sampleSignal("alone")}), SendOutcome::sent);
    EXPECT_EQ(server.requests().at(1).body.find('\n'), std::string::npos);
}

TEST_F(TallyhawkTransportTest, EnvironmentHeaders) {
    for (auto [environment, raw, dev] : {std::tuple{TallyhawkEnvironment::production, "production", "false"},
                                         std::tuple{TallyhawkEnvironment::beta, "beta", "false"},
                                         std::tuple{TallyhawkEnvironment::debug, "debug", "true"}}) {
        auto transport = transportTo(server, environment);
        ASSERT_EQ(deliver(transport, session, {sampleSignal("s")}), SendOutcome::sent);
        const auto request = server.requests().back();
        EXPECT_EQ(request.header("x-tallyhawk-environment"), raw);
        EXPECT_EQ(request.header("x-tallyhawk-dev"), dev);
    }
}

TEST_F(TallyhawkTransportTest, StatusesMapToOutcomes) {
    int answer = 200;
    server.setResponder([&](const HttpsServer::Request&) { return status(answer); });
    auto transport = transportTo(server);
    for (auto [code, expected] : std::vector<std::pair<int, SendOutcome>>{{200, SendOutcome::sent},
                                                                          {204, SendOutcome::sent},
                                                                          {299, SendOutcome::sent},
                                                                          {300, SendOutcome::serverError},
                                                                          {400, SendOutcome::serverError},
                                                                          {404, SendOutcome::serverError},
                                                                          {500, SendOutcome::serverError},
                                                                          {401, SendOutcome::rejected},
                                                                          {402, SendOutcome::rejected},
                                                                          {403, SendOutcome::rejected},
                                                                          {429, SendOutcome::rejected}}) {
        answer = code;
        EXPECT_EQ(deliver(transport, session, {sampleSignal("s")}), expected) << code;
    }
}

TEST_F(TallyhawkTransportTest, ARedirectIsAServerErrorAndTheKeyNeverFollowsIt) {
    HttpsServer elsewhere;
    server.setResponder([&](const HttpsServer::Request&) {
        HttpsServer::Reply reply = status(302);
        reply.headers = {{"Location", elsewhere.url() + "/collect"}};
        return reply;
    });
    auto transport = transportTo(server);
    EXPECT_EQ(deliver(transport, session, {sampleSignal("s")}), SendOutcome::serverError);
    // The delivery has ended: a followed redirect would have been served, and counted, by now.
    EXPECT_EQ(elsewhere.accepted(), 0);
}

TEST_F(TallyhawkTransportTest, NoAnswerIsANetworkError) {
    HttpsServer silent([](const HttpsServer::Request&) {
        HttpsServer::Reply reply;
        reply.silent = true;
        return reply;
    });
    HttpsServer foreign;
    struct Case {
        std::string name;
        std::string url;
        std::string caFile;
        std::chrono::milliseconds timeout;
    };
    for (const auto& c : std::vector<Case>{
             {"accepts and never answers", silent.url(), silent.certificateFile(), 300ms},
             {"refused port", "https://127.0.0.1:" + std::to_string(TestSupport::closedPort()),
              server.certificateFile(), 5s},
             {"certificate nobody vouches for", foreign.url(), server.certificateFile(), 5s},
         }) {
        SCOPED_TRACE(c.name);
        TallyhawkTransport transport(c.url, "key", TallyhawkOptions(), session);
        transport.caFile = c.caFile;
        transport.timeout = c.timeout;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(deliver(transport, session, {sampleSignal("s")}, 8s), SendOutcome::networkError);
        // The silent server's answer is awaited only as long as the time-out says.
        if (c.timeout == 300ms) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        }
    }
    EXPECT_EQ(silent.requests().size(), 1u);
    EXPECT_TRUE(foreign.requests().empty());
}

TEST(TallyhawkTransportURLTest, OnlyAnHttpsHostIsUsable) {
    for (auto [url, usable] : std::vector<std::pair<std::string, bool>>{
             {"https://ingest.example.com", true},
             {"https://ingest.example.com/", true},
             {"https://127.0.0.1:8443", true},
             {"", false},
             {"http://ingest.example.com", false},
             {"ftp://ingest.example.com", false},
             {"ingest.example.com", false},
             {"https://", false},
             {"https://ingest.example.com/v1/signals", false},
             {"https://ingest.example.com/?key=1", false},
             {"https://user:secret@ingest.example.com", false},
         })
        EXPECT_EQ(TallyhawkTransport::isUsableIngestURL(url), usable) << url;
}

}  // namespace

}  // namespace tallyhawk_transport_test
