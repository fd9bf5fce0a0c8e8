#pragma once
// OpenSSL's own s_server on a free loopback port, with a certificate for 127.0.0.1 (an EC key,
// valid a day) made here by the openssl command. Clients trust certificate() to reach it.
#include <cstdint>
#include <memory>
#include <string>

#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace TestSupport {

class OpenSSLServer {
public:
    /// `mode` is s_server's "-www" (its status page) or "-WWW" (the files of `dir`); the key,
    /// the certificate and the server's output are kept in `dir` too.
    OpenSSLServer(const TempDir& dir, const std::string& mode);

    /// Empty once the server accepts connections; otherwise what went wrong.
    const std::string& problem() const { return problem_; }
    uint16_t port() const { return port_; }
    const std::string& certificate() const { return certificate_; }
    /// What the server wrote so far.
    std::string output() const { return readFile(output_); }

private:
    std::string certificate_;
    std::string output_;
    uint16_t port_ = 0;
    std::string problem_;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace TestSupport
