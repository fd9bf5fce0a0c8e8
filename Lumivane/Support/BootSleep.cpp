/*
 * Lets a coroutine wait on the boot timekeeper's timer.
 */
#include "Support/BootSleep.hpp"

#include "Platform/Timekeeper.hpp"

asio::awaitable<bool> bootSleep(Clock::Duration duration) {
    auto pause = Timekeeper::boot().sleep(duration);
    co_return co_await std::move(pause);
}
