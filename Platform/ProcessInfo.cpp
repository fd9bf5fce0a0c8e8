#include "Platform/ProcessInfo.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string_view>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include "Platform/IntegerText.hpp"
#include "Platform/UniqueFd.hpp"

namespace ProcessInfo {
namespace {

// /proc/stat grows with the number of processors; far below this on any machine.
constexpr size_t procFileLimit = 16 << 20;

template <class T>
std::optional<T> number(std::string_view text) {
    return IntegerText::parse<T>(text);
}

// The boot time in microseconds. /proc/stat's "btime" moves when the wall clock is stepped,
// so it is read once: start times taken in this process then stay comparable.
uint64_t bootTimeMicros() {
    static const uint64_t value = [] {
        const auto stat = readSmallFile("/proc/stat", procFileLimit);
        if (!stat) return uint64_t{0};
        const std::string_view text = *stat;
        const auto at = text.find("\nbtime ");
        if (at == std::string_view::npos) return uint64_t{0};
        const auto begin = at + 7;
        const auto end = text.find('\n', begin);
        const auto seconds = number<uint64_t>(text.substr(begin, end - begin));
        return seconds ? *seconds * 1'000'000 : uint64_t{0};
    }();
    return value;
}

std::optional<std::string> readLink(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::optional<uint64_t> startTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat", procFileLimit);
    if (!stat) return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses itself: fields are
    // counted after the last ")". The state is field 3, the start time field 22.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const auto end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        if (++field == 22) {
            const auto ticks = number<uint64_t>(token);
            const long perSecond = ::sysconf(_SC_CLK_TCK);
            const uint64_t boot = bootTimeMicros();
            if (!ticks || perSecond <= 0 || boot == 0) return std::nullopt;
            return boot + *ticks * 1'000'000 / static_cast<uint64_t>(perSecond);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<std::string> executablePath(pid_t pid) { return readLink("/proc/" + std::to_string(pid) + "/exe"); }

std::optional<std::string> workingDirectory(pid_t pid) { return readLink("/proc/" + std::to_string(pid) + "/cwd"); }

bool signalIfStartedAt(pid_t pid, uint64_t started, int signal) {
    if (started == 0 || pid <= 0) return false;
    // The pidfd pins the process that holds the pid now; when that process still has the
    // recorded start time after the pidfd exists, the pidfd names the recorded process.
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd) return false;
    if (startTime(pid) != started) return false;
    return ::pidfd_send_signal(pidfd.get(), signal, nullptr, 0) == 0;
}

bool signalGroupIfStartedAt(pid_t pid, uint64_t started, int signal) {
    if (started == 0 || pid <= 0) return false;
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd) return false;
    if (startTime(pid) != started) return false;
    // While the pidfd is open the number stays the recorded process's, and so does the group
    // it leads; a child that leads no group of its own gets the signal alone.
    if (::getpgid(pid) == pid) return ::kill(-pid, signal) == 0;
    return ::pidfd_send_signal(pidfd.get(), signal, nullptr, 0) == 0;
}

}  // namespace ProcessInfo
