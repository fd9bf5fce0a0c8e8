#include "MainActor.hpp"

#include <thread>

namespace MainActor {
asio::io_context& context() {
    static asio::io_context ctx(1);
    return ctx;
}
}  // namespace MainActor

namespace UtilityPool {
asio::thread_pool& shared() {
    static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}
}  // namespace UtilityPool
