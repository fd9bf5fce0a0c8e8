#pragma once
// Why and when the rows of a window that follows an instance last started over.
#include <optional>
#include <string_view>

struct AttachedRestart {
    enum class Reason { cleared, replaced, whileAway, anotherInstance };
    Reason reason = Reason::whileAway;
    /// Seconds since 1970.
    double at = 0;
    bool operator==(const AttachedRestart&) const = default;

    static std::string_view rawValue(Reason reason);
    static std::optional<Reason> reasonNamed(std::string_view raw);
};
