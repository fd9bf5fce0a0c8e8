#include "Platform/PollDeadline.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace PollDeadline {

int until(std::span<pollfd> fds, Clock::time_point deadline) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline != never) {
            // Rounded up, so that a poll that runs its time out has reached the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return 0;
            timeoutMs = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && Clock::now() < deadline) continue;  // woken early: wait out the rest
        return ready;
    }
}

int until(int fd, Clock::time_point deadline, short events) {
    pollfd wanted{fd, events, 0};
    return until(std::span(&wanted, 1), deadline);
}

}  // namespace PollDeadline
