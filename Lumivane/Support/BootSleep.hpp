#pragma once
// The app's real sleeper for the clock seam's waits: Timekeeper::boot()'s sleep, timed on
// CLOCK_BOOTTIME on the timer thread, so a wait counts the time the machine slept.
#include <asio.hpp>

#include "Support/Clock.hpp"

/// Waits `duration`, resuming on the calling coroutine's executor; false when cancelled first.
/// Durations beyond a century wait a century, the timer's range being finite.
asio::awaitable<bool> bootSleep(Clock::Duration duration);
