#pragma once
// How many messages the log tool dropped for a `log stream` child that could not keep up,
// from the diagnostic daemon's "Stream client PID: <pid> - Dropped <n> of <m>" messages.
#include <cstdint>
#include <optional>
#include <string_view>

#include <asio.hpp>

namespace StreamDrops {

struct Report {
    int64_t dropped = 0;
    int64_t of = 0;
    bool operator==(const Report&) const = default;
};

/// How long a report waits after the stream's end before it asks. None: the log tool here reads
/// the journal, which keeps what a slow reader has not read yet, so no message about an ended
/// stream is still on its way (and a stop that waits for its report would only wait longer).
inline constexpr double pauseBeforeAsking = 0;

/// Waits `pause` seconds (less when cancelled), then asks the log tool for the drop message of
/// `pid` from 5 s before `ended` (seconds since 1970) on. None when there is none or anything fails.
asio::awaitable<std::optional<Report>> report(int32_t pid, double ended, double pause = pauseBeforeAsking,
                                              double limit = 10);

/// The query itself, blocking: runs `log show`, reads its output for at most `limit` seconds
/// (then the tool and what it started are killed) and parses it; logs a found report.
std::optional<Report> query(int32_t pid, double ended, double limit = 10);

/// The report in the log tool's output for `pid`: the first drop message's counts.
std::optional<Report> parse(std::string_view output, int32_t pid);

}  // namespace StreamDrops
