#pragma once
// Helpers shared by the instance protocol suites: keys made from one byte, a bare status,
// awaiting an operation as an expected value, and a pause on the caller's executor.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceStatus.hpp"

// An assertion for coroutine bodies, which cannot use gtest's returning ASSERT_ macros.
#define CO_ASSERT(condition)                    \
    if (!(condition)) {                         \
        ADD_FAILURE() << "failed: " #condition; \
        co_return;                              \
    }

namespace InstanceTesting {

inline InstanceKey keyOf(uint8_t fill) {
    InstanceKey key;
    key.secret.fill(fill);
    return key;
}

/// A version 1 instance's status with nothing but its name.
inline InstanceStatus statusNamed(std::string name) {
    InstanceStatus status;
    status.name = std::move(name);
    status.protocolVersion = 1;
    return status;
}

template <class T>
asio::awaitable<std::expected<T, InstanceError>> attempt(asio::awaitable<T> work) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            co_return std::expected<T, InstanceError>{};
        } else {
            co_return co_await std::move(work);
        }
    } catch (const InstanceError& error) {
        co_return std::unexpected(error);
    }
}

inline asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace InstanceTesting
