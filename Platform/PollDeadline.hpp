#pragma once
// One wait on descriptors that ends at a point in time, however often a signal interrupts it:
// after EINTR, or a wake-up before the deadline, it polls again for the time then left.
#include <chrono>
#include <span>

#include <poll.h>

namespace PollDeadline {

using Clock = std::chrono::steady_clock;

/// No deadline: wait until a descriptor is ready.
inline constexpr Clock::time_point never = Clock::time_point::max();

/// poll(2) on `fds` until one of them is ready or `deadline` has passed. Answers poll's count of
/// ready descriptors (their `revents` set), 0 once the deadline has passed, or -1 with errno set
/// for a failure other than EINTR. Once the deadline has passed it answers 0 without looking, so
/// that a loop of reads ends at its deadline however fast its writer writes.
int until(std::span<pollfd> fds, Clock::time_point deadline);

/// `until` for one descriptor and one kind of event.
int until(int fd, Clock::time_point deadline, short events = POLLIN);

}  // namespace PollDeadline
