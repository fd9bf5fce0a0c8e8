#pragma once
// A program that also tells some of its log lines on its own output (the app's launch flags that
// act without a window) sets an echo: every line the system log takes is handed to it too.
#include <functional>

#include "Platform/SystemLog.hpp"

namespace LogEcho {

/// From now on every line written is also handed to `echo`, on the writing thread and one line
/// at a time; an empty function ends that.
void set(std::function<void(const SystemLog::Entry&)> echo);

/// Hands `entry` to the echo, if one is set; the system log calls this for each line.
void pass(const SystemLog::Entry& entry);

/// Whether an echo is set (a cheap check before an entry is made).
bool active();

}  // namespace LogEcho
