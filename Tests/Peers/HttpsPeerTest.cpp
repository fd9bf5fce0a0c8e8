// OpenSSL's own s_server (-www) as the HTTPS server: with a certificate made here by the
// openssl command, a request that trusts it gets the server's page; one that trusts only the
// system's authorities, or names the server by a name the certificate lacks, gets nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/Https.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace https_peer_test {

namespace {

using namespace std::chrono_literals;

const char* const openssl = "/usr/bin/openssl";

TEST(HttpsPeerTest, TalksToOpenSSLsServerOnlyWhenItsCertificateIsTrusted) {
    TestSupport::TempDir dir;
    const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
    ASSERT_EQ(TestSupport::runToEnd({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                     "-addext", "subjectAltName=IP:127.0.0.1"},
                                    {}, dir.file("req.out")),
              0)
        << TestSupport::readFile(dir.file("req.out"));
    const uint16_t port = TestSupport::freeLoopbackPort();
    TestSupport::PeerProcess server({openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
                                     "-key", key, "-www"},
                                    {}, dir.file("server.out"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!TestSupport::acceptsOnLoopback(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(TestSupport::acceptsOnLoopback(port)) << TestSupport::readFile(dir.file("server.out"));

    Https::Request request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    request.caFile = cert;
    request.maxResponseBytes = 1 << 20;
    auto trusted = Https::send(request);
    ASSERT_TRUE(trusted) << trusted.error().text;
    EXPECT_EQ(trusted->status, 200);
    EXPECT_NE(trusted->body.find("s_server"), std::string::npos) << trusted->body.substr(0, 200);

    Https::Request systemOnly = request;
    systemOnly.caFile.clear();
    auto untrusted = Https::send(systemOnly);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, Https::Error::Kind::network);

    Https::Request otherName = request;
    otherName.url = "https://localhost:" + std::to_string(port) + "/";
    auto mismatched = Https::send(otherName);
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().kind, Https::Error::Kind::network);
}

}  // namespace

}  // namespace https_peer_test
