/*
 * Sets SIGPIPE to ignored through sigaction; call_once makes concurrent first callers wait until
 * that is done.
 */
#include "Platform/Signals.hpp"

#include <csignal>
#include <mutex>

namespace Signals {

void ignoreBrokenPipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    });
}

}  // namespace Signals
