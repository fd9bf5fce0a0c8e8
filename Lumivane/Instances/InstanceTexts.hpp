#pragma once
// The sentences of a window that follows an instance's log: what a parked window tells the user,
// and the "attach:" lines it writes to the instance log channel. `origin` is always the
// origin's log text; the callers add no words of their own.
#include <cstdint>
#include <string>
#include <string_view>

#include "instance/InstanceStatus.hpp"

namespace InstanceTexts {

// What a window parked after a failure shows.
inline constexpr std::string_view wrongKey = "The key Lumivane holds no longer opens this instance.";
inline constexpr std::string_view newerProtocol = "The instance speaks a newer protocol. Update Lumivane to see it.";
inline constexpr std::string_view refused =
    "The instance turned the request down. Update Lumivane or the tool, whichever is older.";
inline constexpr std::string_view takenOver = "Another request took the connection over.";
/// A row stream that ended failed; `knownSource`: the app knows the kind of log the status names.
std::string unreadable(bool knownSource);

// Lines at error and debug level, written whole.
std::string cannotShow(const std::string& origin, std::string_view text);
std::string clearFailed(const std::string& origin, std::string_view cause);
std::string noConnectionTried(const std::string& origin, int attempt, std::string_view reason);

// The bodies of the info lines, which AttachedInstance::log() prefixes with "attach: ".
std::string closed(const std::string& origin, int64_t here, int64_t row);
std::string paused(const std::string& origin, int64_t here);
std::string followingAgain(const std::string& origin);
std::string cleared(const std::string& origin, int64_t row, bool ok);
std::string opened(const std::string& origin, const InstanceStatus& status, bool thisMac);
std::string connectedAgain(const std::string& origin, const InstanceStatus& status);
std::string reconnected(const std::string& origin, const InstanceStatus& status, double after, int attempts);
std::string storeEnded(const std::string& origin, bool cleared, int64_t here);
std::string connectionLost(const std::string& origin, int64_t row, int64_t here, std::string_view reason);
std::string instanceQuit(const std::string& origin, int64_t here, int attempts, std::string_view reason);
std::string noConnection(const std::string& origin, int attempts, std::string_view reason);
std::string rowsLost(const std::string& origin, int64_t rows, int64_t total);
std::string holding(const std::string& origin, bool resumed, int64_t row, int64_t here);
std::string startedOver(const std::string& origin, std::string_view reason, std::string_view source);
std::string streamBegan(const std::string& origin, std::string_view source, bool resumed, int64_t after,
                        int64_t target);
std::string loaded(const std::string& origin, int64_t received, double seconds, int64_t here, int64_t holds);
std::string waiting(const std::string& origin);
std::string capture(const std::string& origin, const InstanceStatus& status);
std::string following(const std::string& origin, int64_t here, int64_t holds, int64_t stream, int64_t lost);
std::string complete(const std::string& origin, int64_t here, int64_t holds, int64_t lost);

}  // namespace InstanceTexts
