#pragma once
// An HTTPS server on a free loopback port, over LoopbackServer, with a certificate the test
// makes for 127.0.0.1 (never for "localhost"). Each connection carries one request; the
// answer closes it. Clients trust certificateFile() to reach it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

struct ssl_ctx_st;

namespace TestSupport {

class HttpsServer {
public:
    struct Request {
        std::string method;
        std::string target;
        /// Header names in lower case.
        std::map<std::string, std::string> headers;
        std::string body;
        std::string header(const std::string& lowerName) const {
            auto it = headers.find(lowerName);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        /// Read the request and never answer; the connection ends when the client leaves
        /// (or after 5 s).
        bool silent = false;
    };
    using Responder = std::function<Reply(const Request&)>;

    /// Without a responder every request is answered with 200 and no body.
    explicit HttpsServer(Responder responder = {});
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    uint16_t port() const { return server_->port(); }
    /// "https://127.0.0.1:<port>"
    std::string url() const;
    /// The server's certificate as PEM: the one authority a client must trust to reach it.
    const std::string& certificateFile() const { return certificateFile_; }
    /// Connections accepted, also those that never finished a request.
    int accepted() const { return server_->accepted(); }

    void setResponder(Responder responder);
    std::vector<Request> requests() const;
    /// True once `count` requests have arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    void serve(int fd);

    TempDir folder_;
    std::string certificateFile_;
    ssl_ctx_st* context_ = nullptr;
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    Responder responder_;
    std::vector<Request> requests_;
    std::unique_ptr<LoopbackServer> server_;  // last: its thread stops before the rest goes
};

}  // namespace TestSupport
