#include "Platform/ExitSignals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "Platform/Interrupted.hpp"
#include "Platform/ThreadName.hpp"
#include "Platform/UniqueFd.hpp"

namespace ExitSignals {
namespace {

std::atomic<int> writeEnd{-1};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (const int fd = writeEnd.load(); fd >= 0) [[maybe_unused]]
        auto ignored = ::write(fd, &byte, 1);
    errno = saved;
}

}  // namespace

bool install(std::function<void(int signal)> action) {
    static std::once_flag once;
    bool installed = false;
    std::call_once(once, [&] {
        auto pipe = UniqueFd::pipe();
        if (!pipe) return;
        ::fcntl(pipe->writeEnd.get(), F_SETFL, O_NONBLOCK);
        // Both ends live as long as the process: a handler may write at any time, and a write
        // to a pipe whose reader is gone would raise SIGPIPE.
        writeEnd = pipe->writeEnd.release();
        // The calling thread, and the threads it starts from now on, leave the three signals to
        // the signals thread (a thread started before may still take one: the handler serves it
        // too). Under ThreadSanitizer a handler that lands on a thread blocked in a plain read or
        // wait runs only once that call returns, which for a helper thread may be never.
        sigset_t exitSignals;
        sigemptyset(&exitSignals);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&exitSignals, signal);
        std::thread([readEnd = pipe->readEnd.release(), action = std::move(action), exitSignals] {
            ThreadName::set("lumivane.signals");
            ::pthread_sigmask(SIG_UNBLOCK, &exitSignals, nullptr);
            unsigned char byte = 0;
            // Waiting in poll, not in read: ThreadSanitizer runs a handler at once only on a
            // thread blocked in a call it knows to block.
            pollfd ready{readEnd, POLLIN, 0};
            (void)retryInterrupted([&] { return ::poll(&ready, 1, -1); });
            if (retryInterrupted([&] { return ::read(readEnd, &byte, 1); }) != 1) return;
            action(byte);
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &sa, nullptr);
        ::pthread_sigmask(SIG_BLOCK, &exitSignals, nullptr);
        installed = true;
    });
    return installed;
}

}  // namespace ExitSignals
