#include "Support/LoopbackServer.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace TestSupport {

LoopbackListener listenOnLoopback(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is 0, so bind picks a free one, and getsockname writes the chosen port
    // back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    return {fd, ntohs(address.sin_port)};
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    const auto listener = listenOnLoopback(16);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

LoopbackServer::~LoopbackServer() {
    thread_.request_stop();
    // Joined before the listener closes, so run() cannot poll a closed descriptor. A handler that
    // is still running holds this up until it returns.
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

void LoopbackServer::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (stopListening_ && listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
        if (listener_ < 0) {
            // Nothing more to accept: idle until the owner stops the thread.
            std::mutex idle;
            std::condition_variable_any stopped;
            std::unique_lock lock(idle);
            // The predicate never holds, so only the stop request ends this wait.
            stopped.wait(lock, stop, [] { return false; });
            return;
        }
        pollfd entry{listener_, POLLIN, 0};
        // The 20 ms bound how long a stop request or stopListening() goes unnoticed while no
        // client connects.
        if (::poll(&entry, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the handler runs, so accepted() includes the connection being served.
        ++accepted_;
        handler_(fd);
        ::close(fd);
    }
}

namespace Wire {

std::string readLine(int fd) {
    std::string line;
    char byte;
    while (true) {
        // One byte at a time, so that nothing after the line feed is taken from the next reader.
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == '\n') return line;
        line.push_back(byte);
    }
}

std::string readExactly(int fd, size_t count) {
    std::string bytes(count, '\0');
    size_t held = 0;
    while (held < count) {
        const ssize_t n = ::read(fd, bytes.data() + held, count - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "peer ended after " << held << " of " << count << " bytes";
            bytes.resize(held);
            return bytes;
        }
        held += static_cast<size_t>(n);
    }
    return bytes;
}

std::string readAll(int fd, int milliseconds) {
    std::string bytes;
    char chunk[4096];
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        // The limit starts anew with each chunk: it bounds a pause, not the whole read. A close by
        // the peer also wakes poll, and read then returns 0.
        if (::poll(&entry, 1, milliseconds) <= 0) {
            ADD_FAILURE() << "no end of stream within " << milliseconds << " ms";
            return bytes;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE and end the test program.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client under test may have gone; its result tells
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool staysQuiet(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    // Only a timeout gives 0; data, end of stream and a poll error all count as not quiet.
    return ::poll(&entry, 1, milliseconds) == 0;
}

}  // namespace Wire
}  // namespace TestSupport

void TestSupport::resetOnClose(int fd) {
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}
