#include "ToolShutdown.hpp"

#include <csignal>
#include <cstdlib>

#include <asio/signal_set.hpp>

#include "MainActor.hpp"

namespace ToolShutdown {

void stopCaptureChildren() {}

void stopCaptureChildrenWhenTheToolEnds() {
    std::atexit([] { stopCaptureChildren(); });
    // Lives as long as the process: a signal may come at any time.
    auto* signals = new asio::signal_set(UtilityPool::shared(), SIGTERM, SIGINT, SIGHUP);
    signals->async_wait([](const asio::error_code& error, int signal) {
        if (!error) std::exit(128 + signal);
    });
}

}  // namespace ToolShutdown
