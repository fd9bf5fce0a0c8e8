// OpenSSL's own s_server (-www) as the HTTPS server: with a certificate made here by the
// openssl command, a request that trusts it gets the server's page; one that trusts only the
// system's authorities, or names the server by a name the certificate lacks, gets nothing.
#include <gtest/gtest.h>

#include "Platform/Https.hpp"
#include "Support/OpenSSLServer.hpp"

namespace https_peer_test {

namespace {

TEST(HttpsPeerTest, TalksToOpenSSLsServerOnlyWhenItsCertificateIsTrusted) {
    TestSupport::TempDir dir;
    const TestSupport::OpenSSLServer server(dir, "-www");
    ASSERT_EQ(server.problem(), "");
    const uint16_t port = server.port();

    Https::Request request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    request.caFile = server.certificate();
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
