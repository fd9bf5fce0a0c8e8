#pragma once
// The capture's limits as the environment and the tool's arguments set them: the idle time
// that ends a capture nobody uses, the bytes a drain may hold, the store's byte cap.
#include <cstdint>
#include <optional>

namespace CaptureLimits {

inline constexpr int64_t defaultBufferLimit = 64ll << 20;
inline constexpr int64_t defaultCapBytes = 1'000'000'000;

/// The idle limit that LUMIVANE_MCP_IDLE_MINUTES gives in place of `idleMinutes`, in seconds;
/// infinity for no idle check.
double idleSecondsFromEnvironment(double idleMinutes);
/// The drain limit that LUMIVANE_BUFFER_MB gives, in bytes.
int64_t bufferLimitFromEnvironment();
/// The store cap for a maxSizeMB argument: 1000 MB when absent, none (0) for 0 or less,
/// megabytes of 1,000,000 bytes, the largest count for a value that does not fit.
int64_t capBytesFor(std::optional<int64_t> maxSizeMB);

}  // namespace CaptureLimits
