#pragma once
// What both halves of an attached window use: its loop and the user's actions
// (AttachedInstance.cpp), and its row pump and status watch (AttachedInstanceRows.cpp).
#include <chrono>
#include <string>

#include <asio.hpp>

#include "Platform/Timekeeper.hpp"

class LogStore;

namespace AttachedShared {

/// The poll of a wait for the capture runs to end (a clear, a stream's end).
inline constexpr auto drainPoll = std::chrono::milliseconds(5);

/// Empties `store` for the instance at `origin`; a store that could not be made again is logged
/// with its cause (the store then shows itself unavailable). Whether it was.
bool clearStore(LogStore& store, const std::string& origin);

double seconds(Timekeeper::Duration duration);

/// Whether the running task was cancelled.
asio::awaitable<bool> cancelled();

/// A pause that a cancelled task ends early instead of throwing out of.
asio::awaitable<bool> pauseFor(Timekeeper& timekeeper, Timekeeper::Duration duration);

}  // namespace AttachedShared
