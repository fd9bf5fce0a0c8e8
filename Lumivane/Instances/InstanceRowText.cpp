/*
 * Turns a directory entry into a row's words in two steps. make() first fills title, folder, facts
 * and start-time hint from the status, if there is one, and then lets the link's kind set state
 * and tone and, for some kinds, replace or clear what the status gave. The helpers bound what an
 * instance reports: texts pass through cut() and dates through clampDate() before they are shown
 * or subtracted.
 */
#include "Instances/InstanceRowText.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include "Platform/Text.hpp"
#include "Instances/InstanceLogText.hpp"
#include "rows/SourceDescriptor.hpp"

namespace {

using Kind = InstanceDirectory::Link::Kind;
using Tone = InstanceRowText::Tone;

// The separator is added only once there is output, so a single fact stands without one and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += " · ";
        out += part;
    }
    return out;
}

// Clamping comes first: it removes NaN and infinity and keeps the milliseconds, at most about
// 6.4e13, well inside qint64, so the cast is defined. Rounding takes 1.2346 s to 1235 ms rather
// than 1234.
QDateTime localDate(double secondsSince1970) {
    const std::chrono::duration<double, std::milli> since1970 = std::chrono::duration<double>(
        InstanceRowText::clampDate(secondsSince1970));
    const double ms = std::round(since1970.count());
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
}

/// The locale's long date pattern without the weekday and with the month's short name: Qt has
/// no abbreviated style ("dddd, MMMM d, yyyy" becomes "MMM d, yyyy").
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Three or four d's are the weekday, one or two the day number, which must stay. The
    // separators after the weekday go with it: "dddd, d MMMM yyyy" ends as "d MMM yyyy".
    static const QRegularExpression weekday(QStringLiteral("d{3,4}[\\s,.]*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

}  // namespace

std::string InstanceRowText::cut(std::string_view text, size_t count) { return InstanceLogText::prefix(text, count); }

std::string InstanceRowText::countText(int64_t count) {
    return QLocale().toString(static_cast<qlonglong>(count)).toStdString();
}

std::string InstanceRowText::sizeText(int64_t bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
}

double InstanceRowText::clampDate(double secondsSince1970) {
    constexpr double distantPast = -62135769600.0;
    constexpr double distantFuture = 64092211200.0;
    // Tested before the clamp, because NaN compares false with both bounds and std::clamp would
    // hand it back.
    if (std::isnan(secondsSince1970)) return 0;
    return std::clamp(secondsSince1970, distantPast, distantFuture);
}

std::string InstanceRowText::timeOfDay(double secondsSince1970) {
    return QLocale().toString(localDate(secondsSince1970).time(), QLocale::ShortFormat).toStdString();
}

std::string InstanceRowText::startTime(double secondsSince1970) {
    const QLocale locale;
    // Date and time are both read from this one value, so they describe the same moment.
    const QDateTime at = localDate(secondsSince1970);
    return (locale.toString(at.date(), abbreviatedDateFormat(locale)) + QStringLiteral(" at ") +
            locale.toString(at.time(), QLocale::ShortFormat))
        .toStdString();
}

std::string InstanceRowText::folderText(std::string_view folder, std::string_view home) {
    std::string text = cut(folder, folderLength);
    if (home.empty()) return text;
    if (text == home) return "~";
    // The "/" must follow directly: with home "/home/a", "/home/a/shop" becomes "~/shop" while
    // "/home/ab" stays whole. The size test comes first and keeps the index in range.
    if (text.size() > home.size() && text.starts_with(home) && text[home.size()] == '/')
        return "~" + text.substr(home.size());
    return text;
}

// The first match wins: a device outranks the source, and a source id that is not built in is
// shown as reported, cut short.
std::string InstanceRowText::sourceName(const InstanceStatus& status, bool thisMac) {
    if (const auto device = status.device()) return cut(*device, nameLength);
    // The console descriptor's rows are, on this platform, the machine's journal; its short
    // name ("Console") reads as another system's app here.
    if (status.source == SourceDescriptor::console().id) {
        if (thisMac) return "this computer's journal";
        // Without a machine name the phrase would end in nothing, so a general one stands in.
        return status.machine.empty() ? "the journal of its computer" : "the journal of " + machineText(false, status);
    }
    if (const auto* known = SourceDescriptor::builtIn(status.source)) return known->displayName;
    return cut(status.source, shortLength);
}

std::string InstanceRowText::machineText(bool thisMac, const InstanceStatus& status) {
    return thisMac ? "this computer" : cut(status.machine, nameLength);
}

std::optional<std::string> InstanceRowText::addressText(const InstanceOrigin& origin) {
    if (const auto* address = origin.addressValue()) return address->text();
    return std::nullopt;
}

// Divisions truncate: 119 s is 1 min and 3599 s is 59 min. Hours run up to 47 h, so days start at
// 2 and the plural always fits.
std::string InstanceRowText::runningText(double seconds) {
    // NaN, negative and short spans alike: the comparison fails.
    if (!(seconds >= 60)) return "just started";
    if (seconds < 3600) return "running for " + std::to_string(static_cast<int64_t>(seconds / 60)) + " min";
    if (seconds < 172800) return "running for " + std::to_string(static_cast<int64_t>(seconds / 3600)) + " h";
    // The cap keeps the cast to int64_t defined for huge or infinite spans.
    return "running for " + std::to_string(static_cast<int64_t>(std::min(seconds, 1e12) / 86400)) + " days";
}

InstanceRowText InstanceRowText::make(const InstanceDirectory::Entry& entry, std::string_view home, double now) {
    InstanceRowText row;
    const auto address = addressText(entry.id);
    if (!entry.status) {
        // Without a status the title is the address; the dereference relies on an origin without
        // an address having a found name.
        row.title = address ? *address : *entry.id.foundName();
    } else {
        const auto& s = *entry.status;
        row.title = s.hostApp.empty() ? "Lumivane tool" : cut(s.hostApp, nameLength);
        row.folder = folderText(s.projectFolder, home);
        std::vector<std::string> facts;
        facts.push_back(s.rows != 0 ? countText(s.rows) + " " + Text::noun(s.rows == 1, "row") : "no rows");
        if (s.storeBytes && *s.storeBytes > 0) facts.push_back(sizeText(*s.storeBytes));
        if (s.purgedRows > 0)
            facts.push_back(countText(s.purgedRows) + " older " + Text::noun(s.purgedRows == 1, "row") + " dropped");
        // Both ends are clamped, so the difference is finite. A start later than now, as with
        // differing clocks, turns negative and reads "just started".
        facts.push_back(runningText(clampDate(now) - clampDate(s.startedAt)));
        facts.push_back("tool " + cut(s.toolVersion, shortLength));
        facts.push_back(machineText(entry.thisMac, s));
        // With a status the title is the host app, so the address moves to the end of the facts.
        if (address) facts.push_back(*address);
        row.facts = joined(facts);
        row.hint = "Started " + startTime(s.startedAt);
    }

    const auto& link = entry.link;
    switch (link.kind) {
    case Kind::unreachable:
        row.state = address ? "Nothing answers at this address." : "It does not answer.";
        row.tone = Tone::trouble;
        // Replaces the start time: why the instance cannot be reached matters more here.
        row.hint = link.text;
        break;
    case Kind::silent:
        // Facts and hint of the last known status, if there is one, stay beside this sentence.
        row.state = "Not answering since " + timeOfDay(link.since) + ".";
        row.tone = Tone::trouble;
        break;
    case Kind::connecting:
        row.state = "Connecting…";
        row.tone = Tone::waiting;
        break;
    case Kind::connected:
        // A connected entry whose status is absent counts as not capturing.
        if (entry.status && entry.status->capturing) {
            const auto& s = *entry.status;
            row.state = "Capturing " + sourceName(s, entry.thisMac);
            if (s.level) row.state += " at " + cut(*s.level, shortLength) + " level";
            row.tone = Tone::capturing;
        } else {
            row.state = "Not capturing";
            row.tone = Tone::idle;
        }
        break;
    case Kind::locked:
        row.state = "Locked: Lumivane has no key that opens it.";
        row.tone = Tone::locked;
        break;
    case Kind::incompatible:
        row.state = "Speaks a newer protocol. Update Lumivane to see it.";
        row.tone = Tone::trouble;
        break;
    case Kind::quit:
        row.state = "Quit.";
        row.tone = Tone::idle;
        // Rows, running time and start time describe a running instance, so they go; title and
        // folder still tell which one it was.
        row.facts.clear();
        row.hint.reset();
        break;
    }
    return row;
}
