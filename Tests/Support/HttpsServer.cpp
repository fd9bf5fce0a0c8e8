/*
 * Serves HTTPS on loopback with a certificate made afresh for each server, whose PEM file a client
 * can be told to trust. Each connection carries one request: serve() does the TLS handshake, reads
 * and parses the request, records it, asks the responder for a reply, sends it and ends the
 * session. lock_ guards the recorded requests and the responder, which the test reads or replaces
 * from its own thread.
 */
#include "Support/HttpsServer.hpp"

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Platform/Text.hpp"

namespace TestSupport {
namespace {

// Frees whatever has been filled in so far, so makeCertificate() can throw at any step; the
// OpenSSL free functions accept null.
struct Certificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Certificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// Self-signed, for the address 127.0.0.1 only, valid from an hour ago for a day.
void makeCertificate(Certificate& out) {
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    if (!out.key || !out.cert) throw std::runtime_error("cannot make a test key");
    // The field counts from zero: 2 means X.509 version 3, the version that has extensions.
    X509_set_version(out.cert, 2);
    uint32_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // The mask keeps the random serial in 31 bits, so it is not negative even where long has 32
    // bits: 0xffffffff becomes 0x7fffffff.
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), static_cast<long>(serial & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(out.cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, out.cert, out.cert, nullptr, nullptr, 0);
    // Clients match an address in the URL against the alternative name. The CA flag lets the
    // certificate act as its own trust anchor.
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (!extension) throw std::runtime_error("cannot make a certificate extension");
        X509_add_ext(out.cert, extension, -1);
        // X509_add_ext stores a copy, so this one still has to be freed.
        X509_EXTENSION_free(extension);
    }
    // Signed last, because the signature covers all the fields and extensions set above.
    if (X509_sign(out.cert, out.key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");
}

std::string reasonFor(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Appends what the next TLS read brings; false at the end of the connection or on an error.
bool readMore(SSL* ssl, std::string& held) {
    char chunk[4096];
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    held.append(chunk, static_cast<size_t>(n));
    return true;
}

// Goes on after a partial write from the first unsent byte; false as soon as a write fails.
bool writeAll(SSL* ssl, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The local certificate may be freed on return because the context holds its own references to the
// certificate and the key. Only the certificate goes into the PEM file, not the key.
HttpsServer::HttpsServer(Responder responder) : responder_(std::move(responder)) {
    Certificate certificate;
    makeCertificate(certificate);
    certificateFile_ = folder_.file("certificate.pem");
    {
        FILE* file = std::fopen(certificateFile_.c_str(), "w");
        if (!file) throw std::runtime_error("cannot write the test certificate");
        PEM_write_X509(file, certificate.cert);
        std::fclose(file);
    }
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_ || SSL_CTX_use_certificate(context_, certificate.cert) != 1 ||
        SSL_CTX_use_PrivateKey(context_, certificate.key) != 1)
        throw std::runtime_error("cannot set up the test TLS server");
    // Started last: a connection may come in at once, and serve() needs the finished context.
    server_ = std::make_unique<LoopbackServer>([this](int fd) { serve(fd); });
}

HttpsServer::~HttpsServer() {
    // The server goes before the context, since serve() makes its sessions from it.
    server_.reset();
    SSL_CTX_free(context_);
}

std::string HttpsServer::url() const { return "https://127.0.0.1:" + std::to_string(port()); }

// The responder runs with lock_ held, so a change from another thread waits for the request being
// answered and applies from the next one.
void HttpsServer::setResponder(Responder responder) {
    std::lock_guard guard(lock_);
    responder_ = std::move(responder);
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

bool HttpsServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    // Requests that came before the call count too, so one that arrives early is not missed. False
    // when the limit passes with fewer than count.
    return arrived_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
}

void HttpsServer::serve(int fd) {
    // OpenSSL writes with write(2): a client that hung up must give EPIPE here, not end the
    // test process. Blocked on this thread only, the signal stays pending and harmless.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // A client that stalls must not hold the server's one thread for good.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Freed on every way out of this function. SSL_set_fd does not hand over the descriptor, so
    // freeing the session leaves fd open.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_), &SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;  // the client refused our certificate, or left

    std::string held;
    size_t headerEnd;
    // The search covers all the bytes held, so a blank line split between two reads is still
    // found. A client that leaves before it is not recorded.
    while ((headerEnd = held.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(ssl.get(), held)) return;
    Request request;
    const std::string head = held.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
    // "/a".
    const size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    // lineEnd is the break before the next header line. The head was cut before its blank line, so
    // the last header has no break after it and ends the loop.
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Names are stored in lower case, so lookups must use that form; of a repeated header the
        // last value stays.
        request.headers[Text::asciiLower(line.substr(0, colon))] = std::string(
            Text::trimAsciiWhitespace(line.substr(colon + 1)));
    }
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
    // Reads do not stop at the blank line, so part of the body may be here already: with a length
    // of 10 and 4 bytes held, 6 are still to come.
    std::string body = held.substr(headerEnd + 4);
    while (body.size() < length)
        if (!readMore(ssl.get(), body)) break;
    request.body = body.substr(0, length);

    Reply reply;
    {
        std::lock_guard guard(lock_);
        // Recorded before the responder runs, but visible to a waiting test only once lock_ is
        // released, when the reply has been decided.
        requests_.push_back(request);
        if (responder_) reply = responder_(request);
        arrived_.notify_all();
    }
    if (reply.silent) {
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, 5000);  // until the client gives up and closes
        return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
    // The length is taken from the body itself, and the close header tells the client not to send
    // another request here.
    answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    // The shutdown sends TLS's closing alert, so the client can tell a complete answer from a cut
    // one. It is left out after a failed write, when the session can no longer be used.
    if (writeAll(ssl.get(), answer)) SSL_shutdown(ssl.get());
}

}  // namespace TestSupport
