/*
 * Builds texts about following an instance, mostly log lines that open with an event, name the
 * origin and go on with key=value fields. The functions only format their arguments: they keep no
 * state and write nothing, so callers decide when a line is logged. Booleans pass through the
 * shared flag(), which keeps their spelling the same across lines.
 */
#include "Instances/InstanceTexts.hpp"

#include <fmt/format.h>

#include "Instances/InstanceLogText.hpp"

namespace InstanceTexts {

using InstanceLogText::flag;

// A sentence for the user rather than a log line. The advice to update is added only for an
// unknown source, where a newer version could help.
std::string unreadable(bool knownSource) {
    std::string text = "Lumivane cannot read this instance's log.";
    if (!knownSource) text += " It holds a kind of log this version does not know: update Lumivane.";
    return text;
}

std::string cannotShow(const std::string& origin, std::string_view text) {
    return fmt::format("attach: cannot show {}: {}", origin, text);
}

std::string clearFailed(const std::string& origin, std::string_view cause) {
    return fmt::format("attach: clear of {}: could not make the store again: {}", origin, cause);
}

// Reports a single try by its number, "attempt="; noConnection() gives a count as "attempts=".
std::string noConnectionTried(const std::string& origin, int attempt, std::string_view reason) {
    return fmt::format("attach: no connection {} attempt={} reason={}", origin, attempt, reason);
}

std::string closed(const std::string& origin, int64_t here, int64_t row) {
    return fmt::format("closed {} here={} row={}", origin, here, row);
}

std::string paused(const std::string& origin, int64_t here) { return fmt::format("paused {} here={}", origin, here); }

std::string followingAgain(const std::string& origin) { return fmt::format("following again {}", origin); }

std::string cleared(const std::string& origin, int64_t row, bool ok) {
    return fmt::format("cleared {} row={} ok={}", origin, row, flag(ok));
}

// A status without a level prints "level=-", so the field does not vanish from the line; holds is
// the row count the instance reports.
std::string opened(const std::string& origin, const InstanceStatus& status, bool thisMac) {
    return fmt::format("opened {} instance={} source={} capturing={} level={} holds={} thisMac={}", origin, status.name,
                       status.source, flag(status.capturing), status.level.value_or("-"), status.rows, flag(thisMac));
}

std::string connectedAgain(const std::string& origin, const InstanceStatus& status) {
    return fmt::format("connected again {} instance={} holds={}", origin, status.name, status.rows);
}

// The wait is rounded to two decimals and carries its unit: 3.456 prints as "after=3.46s".
std::string reconnected(const std::string& origin, const InstanceStatus& status, double after, int attempts) {
    return fmt::format("reconnected {} instance={} after={:.2f}s attempts={} holds={}", origin, status.name, after,
                       attempts, status.rows);
}

// The flag chooses between just two reasons: true gives "reason=cleared", false "reason=deleted".
std::string storeEnded(const std::string& origin, bool cleared, int64_t here) {
    return fmt::format("store ended {} reason={} here={}", origin, cleared ? "cleared" : "deleted", here);
}

// The reason is free text and may contain spaces, so it stands last, where it cannot be mistaken
// for another field.
std::string connectionLost(const std::string& origin, int64_t row, int64_t here, std::string_view reason) {
    return fmt::format("connection lost {} row={} here={} reason={}", origin, row, here, reason);
}

std::string instanceQuit(const std::string& origin, int64_t here, int attempts, std::string_view reason) {
    return fmt::format("instance quit {} here={} attempts={} reason={}", origin, here, attempts, reason);
}

std::string noConnection(const std::string& origin, int attempts, std::string_view reason) {
    return fmt::format("no connection {} attempts={} reason={}", origin, attempts, reason);
}

std::string rowsLost(const std::string& origin, int64_t rows, int64_t total) {
    return fmt::format("rows lost {} rows={} total={}", origin, rows, total);
}

std::string holding(const std::string& origin, bool resumed, int64_t row, int64_t here) {
    return fmt::format("holding {} resumed={} row={} here={}", origin, flag(resumed), row, here);
}

// Here the reason is followed by the source, so a reason with spaces would blur where it ends.
std::string startedOver(const std::string& origin, std::string_view reason, std::string_view source) {
    return fmt::format("started over {} reason={} source={}", origin, reason, source);
}

std::string streamBegan(const std::string& origin, std::string_view source, bool resumed, int64_t after,
                        int64_t target) {
    return fmt::format("stream began {} source={} resumed={} after={} target={}", origin, source, flag(resumed), after,
                       target);
}

// Seconds have two decimals but no unit, since the key names it: 1.5 prints as "seconds=1.50".
std::string loaded(const std::string& origin, int64_t received, double seconds, int64_t here, int64_t holds) {
    return fmt::format("loaded {} received={} seconds={:.2f} here={} holds={}", origin, received, seconds, here, holds);
}

std::string waiting(const std::string& origin) {
    return fmt::format("waiting {} (the instance has not begun to send a log)", origin);
}

// The status must be the one after the change, since its capturing value picks the verb. The verb
// comes before the origin: "capture started", then the origin and the fields.
std::string capture(const std::string& origin, const InstanceStatus& status) {
    return fmt::format("capture {} {} source={} level={} holds={}", status.capturing ? "started" : "stopped", origin,
                       status.source, status.level.value_or("-"), status.rows);
}

std::string following(const std::string& origin, int64_t here, int64_t holds, int64_t stream, int64_t lost) {
    return fmt::format("following {} here={} holds={} stream={} lost={}", origin, here, holds, stream, lost);
}

// Has the fields of following() except stream, so the two lines can be compared by key.
std::string complete(const std::string& origin, int64_t here, int64_t holds, int64_t lost) {
    return fmt::format("complete {} here={} holds={} lost={}", origin, here, holds, lost);
}

}  // namespace InstanceTexts
