#pragma once
// The statistics service environment a build reports to.
#include <optional>
#include <string_view>

enum class TallyhawkEnvironment { production, beta, debug };

/// "production", "beta" or "debug".
std::string_view rawValue(TallyhawkEnvironment environment);
/// No environment for any other text.
std::optional<TallyhawkEnvironment> tallyhawkEnvironmentFromRaw(std::string_view raw);
