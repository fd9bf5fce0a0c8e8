#pragma once
// System calls that a signal can interrupt (EINTR) are made again rather than failing: a signal
// arriving is never an error of the call it interrupted.
#include <cerrno>
#include <utility>

/// Calls `call` until it answers something other than a failure with errno EINTR, and answers
/// that. A failure is a negative result, as read(2), write(2), poll(2) and the like report it.
template <class Call>
auto retryInterrupted(Call&& call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}
