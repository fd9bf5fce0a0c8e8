/*
 * Has the openssl command make a self-signed certificate in the folder, then runs s_server there
 * on a free loopback port and polls until it accepts. Failures of these two steps end up in
 * problem_ with the program's output, so it is to be read before port_, which stays 0 without a
 * certificate.
 */
#include "Support/OpenSSLServer.hpp"

namespace TestSupport {

namespace {

const char* const openssl = "/usr/bin/openssl";

}  // namespace

OpenSSLServer::OpenSSLServer(const TempDir& dir, const std::string& mode)
    : certificate_(dir.file("cert.pem")), output_(dir.file("server.out")) {
    const std::string key = dir.file("key.pem");
    // -nodes leaves the key unencrypted, so s_server can load it without asking for a passphrase.
    if (runToEnd({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key, "-out", certificate_, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"},
                 {}, dir.file("req.out")) != 0) {
        problem_ = "openssl req failed: " + readFile(dir.file("req.out"));
        return;
    }
    port_ = freeLoopbackPort();
    // -WWW serves files relative to the working folder.
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "cd \"$0\" && exec " + std::string(openssl) + " s_server -accept 127.0.0.1:" +
                                     std::to_string(port_) + " -cert cert.pem -key key.pem " + mode,
                                 dir.path()},
        std::vector<std::string>{}, output_);
    if (!eventually([&] { return acceptsOnLoopback(port_); }, 20))
        problem_ = "s_server does not accept connections: " + output();
}

}  // namespace TestSupport
