#pragma once
// The words of one row (and card) of the instances window, built from a directory entry. Keeps
// no state and does no input or output: besides its arguments it reads only the default locale
// (counts, sizes, dates) and the local time zone. The pieces shared with the header of a
// window that follows an instance are public here, so both say things the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Instances/InstanceDirectory.hpp"
#include "Instances/InstanceOrigin.hpp"
#include "instance/InstanceStatus.hpp"

struct InstanceRowText {
    enum class Tone { capturing, idle, waiting, locked, trouble };

    /// What the instance is: its host app, else a fallback.
    std::string title;
    /// The project folder with the home folder shortened to "~"; none without a status.
    std::optional<std::string> folder;
    /// One short sentence or phrase on the link and capture state.
    std::string state;
    /// Facts joined by " · "; may be empty.
    std::string facts;
    Tone tone = Tone::waiting;
    /// The start time of the instance, or why it cannot be reached.
    std::optional<std::string> hint;

    bool operator==(const InstanceRowText&) const = default;

    /// The row of `entry`; `home` is the user's home folder, `now` seconds since 1970.
    static InstanceRowText make(const InstanceDirectory::Entry& entry, std::string_view home, double now);
    /// "just started", "running for 5 min", "running for 3 h", "running for 2 days".
    static std::string runningText(double seconds);

    // Lengths, in user-perceived characters, of the texts that come from an instance.
    static constexpr size_t nameLength = 80;  ///< host app, machine, device
    static constexpr size_t folderLength = 1024;
    static constexpr size_t shortLength = 40;  ///< tool version, level, an unknown source id

    /// The first `count` user-perceived characters of `text`.
    static std::string cut(std::string_view text, size_t count);
    /// A count with the locale's grouping ("12,345").
    static std::string countText(int64_t count);
    /// A byte count in decimal units ("1.2 MB").
    static std::string sizeText(int64_t bytes);
    /// A date between year 1 and year 4000 (NaN reads as 1970), as dates are shown and subtracted.
    static double clampDate(double secondsSince1970);
    /// The local time of day of a date, in the locale's short style ("4:08 PM").
    static std::string timeOfDay(double secondsSince1970);
    /// A local date and time, the date abbreviated ("Dec 16, 2026 at 4:08 PM").
    static std::string startTime(double secondsSince1970);
    /// `folder` cut to its length, with `home` (or `home` and "/" at its start) shown as "~".
    static std::string folderText(std::string_view folder, std::string_view home);
    /// What the instance captures: its device, else the journal of its machine (this computer's
    /// when `thisMac`) for the console source, else the known source's name, else the source id.
    static std::string sourceName(const InstanceStatus& status, bool thisMac);
    /// "this computer" when `thisMac`, else the reported machine name.
    static std::string machineText(bool thisMac, const InstanceStatus& status);
    /// The host and port of an address origin; none for a found one.
    static std::optional<std::string> addressText(const InstanceOrigin& origin);
};
