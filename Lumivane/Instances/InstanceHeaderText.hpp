#pragma once
// The words of the header of a window that follows an instance: which instance, where it runs,
// how many rows it and the window hold, what the link is doing, and the notices the user should
// know. A pure builder over plain inputs (the window's model maps its own state onto them); it
// reuses the row texts for the title, the place and the capture sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Instances/InstanceOrigin.hpp"
#include "instance/InstanceStatus.hpp"

struct InstanceHeaderText {
    enum class Tone { live, busy, idle, trouble };

    /// The window's connection state.
    struct Link {
        enum class Kind { reconnecting, gone, failed, connecting, waiting, loading, live, paused };
        Kind kind = Kind::connecting;
        /// `reconnecting`, `gone`: when the trouble began, seconds since 1970.
        double since = 0;
        /// `failed`: what to tell the user.
        std::string message;

        bool operator==(const Link&) const = default;

        static Link reconnecting(double since) { return {Kind::reconnecting, since, {}}; }
        static Link gone(double since) { return {Kind::gone, since, {}}; }
        static Link failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
        static Link connecting() { return {Kind::connecting, 0, {}}; }
        static Link waiting() { return {Kind::waiting, 0, {}}; }
        static Link loading() { return {Kind::loading, 0, {}}; }
        static Link live() { return {Kind::live, 0, {}}; }
        static Link paused() { return {Kind::paused, 0, {}}; }
    };

    /// Why and when the window's rows last started over.
    struct Restart {
        enum class Reason { cleared, replaced, whileAway, anotherInstance };
        Reason reason = Reason::whileAway;
        double at = 0;
        bool operator==(const Restart&) const = default;
    };

    /// Everything the header says something about.
    struct Input {
        InstanceStatus status;
        InstanceOrigin origin;
        bool thisMac = true;
        Link link;
        /// Rows in the window's store.
        int64_t windowRows = 0;
        /// The row number, in the instance's log, of the last row the window holds.
        int64_t lastRow = 0;
        /// Rows the instance could not send to this window.
        int64_t lost = 0;
        std::optional<Restart> restart;
        std::optional<double> clearedAt;
        std::optional<double> stoppedAt;
        /// The instance's store these rows came from has ended and no new log has begun.
        bool storeEnded = false;
    };

    std::string title;
    std::string place;
    /// The end of `place` that names the computer (and its address): a narrow header cuts the
    /// folder before it, never into it.
    std::string placeEnd;
    std::string state;
    std::string detail;
    std::string counts;
    std::vector<std::string> notices;
    Tone tone = Tone::busy;

    bool operator==(const InstanceHeaderText&) const = default;

    /// The header of `input`; `home` is the user's home folder.
    static InstanceHeaderText make(const Input& input, std::string_view home);
    /// The paused window's sentence on what Resume does. The counts come from the instance, so
    /// the arithmetic saturates instead of overflowing.
    static std::string resumeSentence(const InstanceStatus& status, int64_t lastRow, bool storeEnded);
};
