#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace ThreadName {

/// Linux keeps 15 bytes of a thread's name; the start of the name is what stays.
constexpr size_t limit = 15;

/// `name` cut to what the kernel keeps, without splitting a UTF-8 sequence.
std::string truncated(std::string_view name);

/// Names the calling thread.
void set(std::string_view name);

/// The calling thread's name as the kernel holds it.
std::string current();

/// Starts a detached thread named `name` with a stack of `stackBytes` that runs `body`.
/// Returns 0, or the error number when the system refuses the thread (then `body` never runs).
int startDetached(std::string name, size_t stackBytes, std::function<void()> body);

}  // namespace ThreadName
