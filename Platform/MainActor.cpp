#include "Platform/MainActor.hpp"

#include <thread>

// Both live until the process ends and are never destroyed: the tool calls exit() from other
// threads (end of input, a signal) while the main thread still runs the context and pool
// threads may be the caller, so static destructors must not tear them down underneath.

namespace MainActor {
asio::io_context& context() {
    static auto* ctx = new asio::io_context(1);
    return *ctx;
}
}  // namespace MainActor

namespace UtilityPool {
asio::thread_pool& shared() {
    static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}
}  // namespace UtilityPool

namespace Timers {
asio::any_io_executor executor() {
    // One thread that only waits for timers; like the pool it is never torn down.
    static auto* pool = new asio::thread_pool(1);
    return pool->get_executor();
}
}  // namespace Timers
