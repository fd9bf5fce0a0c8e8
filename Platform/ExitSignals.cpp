#include "Platform/ExitSignals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "Platform/ThreadName.hpp"

namespace ExitSignals {
namespace {

std::atomic<int> writeEnd{-1};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (const int fd = writeEnd.load(); fd >= 0) [[maybe_unused]] auto ignored = ::write(fd, &byte, 1);
    errno = saved;
}

}  // namespace

bool install(std::function<void(int signal)> action) {
    static std::once_flag once;
    bool installed = false;
    std::call_once(once, [&] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        writeEnd = ends[1];
        std::thread([readEnd = ends[0], action = std::move(action)] {
            ThreadName::set("lumivane.signals");
            unsigned char byte = 0;
            for (;;) {
                const ssize_t n = ::read(readEnd, &byte, 1);
                if (n == 1) break;
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            action(byte);
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &sa, nullptr);
        installed = true;
    });
    return installed;
}

}  // namespace ExitSignals
