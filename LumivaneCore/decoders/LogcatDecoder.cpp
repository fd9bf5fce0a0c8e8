#include "decoders/LogcatDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/IntegerText.hpp"
#include "Platform/Text.hpp"

namespace {

constexpr size_t sniffLimit = 8192;
constexpr size_t maxFractionDigits = 9;  // nanoseconds; `-v usec` prints 6, `-v nsec` 9
/// How far past the clock a line's date may lie (time zones, a device's clock ahead of ours).
constexpr double futureSlack = 86'400;
/// A month further back than this from the line before starts the next year.
constexpr int monthsBackInAYear = 6;

/// A decimal integer: digits, optionally after a sign, that fit in 64 bits.
std::optional<int64_t> integer(std::string_view text) {
    return IntegerText::parse<int64_t>(text, {IntegerText::Signs::plusOrMinus});
}

/// The digits after the seconds' dot as a fraction of a second (".5" is half a second,
/// ".123456" 123456 microseconds); anything but 1 to 9 decimal digits counts as none.
double decimalFraction(std::string_view digits) {
    if (digits.empty() || digits.size() > maxFractionDigits) return 0;
    uint32_t value = 0;
    double scale = 1;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        scale *= 10;
    }
    return value / scale;
}

/// Splits at every `separator`, keeping empty parts; false when there are not exactly `count`.
template <size_t count>
bool splitExactly(std::string_view text, char separator, std::string_view (&parts)[count]) {
    size_t n = 0;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (n == count) return false;
        parts[n++] = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return n == count;
}

/// Every code point has a numeric value (digits of any script included).
bool allNumeric(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        // Of ASCII only the digits have a numeric value; other scripts ask ICU.
        if (bytes[i] < 0x80) {
            if (bytes[i] < '0' || bytes[i] > '9') return false;
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

/// Tabs and Unicode space separators removed from both ends (line breaks stay).
std::string_view trimSpaces(std::string_view text) {
    return Text::trimCodePoints(text, [](char32_t c) {
        // Of ASCII only the space is a space separator.
        if (c < 0x80) return c == U'\t' || c == U' ';
        return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    });
}

constexpr char escapeByte = '\x1b';

/// Whether bytes hold an escape, in one byte search.
bool holdsEscape(std::string_view bytes) { return bytes.find(escapeByte) != std::string_view::npos; }

/// The line without its SGR escapes (ESC "[" parameters "m"), in which `logcat -v color` wraps
/// each line; the line itself when it holds no escape. Another escape stays as it is.
std::string_view withoutColour(std::string_view line, std::string& buffer) {
    const size_t escape = line.find(escapeByte);
    if (escape == std::string_view::npos) return line;
    buffer.assign(line.substr(0, escape));
    for (size_t at = escape; at < line.size();) {
        if (line[at] != escapeByte) {
            buffer.push_back(line[at++]);
            continue;
        }
        size_t end = at + 1;
        if (end < line.size() && line[end] == '[') {
            ++end;
            while (end < line.size() &&
                   ((line[end] >= '0' && line[end] <= '9') || line[end] == ';' || line[end] == ':'))
                ++end;
            if (end < line.size() && line[end] == 'm') {
                at = end + 1;
                continue;
            }
        }
        buffer.push_back(line[at++]);
    }
    return buffer;
}

/// Calls `onLine` with the line (ended by a line feed, which is not in it) without a trailing
/// carriage return, unless it is empty or begins with "-"; when the input `mayBeColoured` (it
/// held an escape somewhere), without its colour escapes too. An input without one pays nothing
/// for them line by line.
template <class OnLine>
void ifContentLine(std::string_view line, bool mayBeColoured, OnLine&& onLine) {
    if (mayBeColoured && holdsEscape(line)) {
        std::string uncoloured;
        return ifContentLine(withoutColour(line, uncoloured), false, onLine);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '-') return;
    onLine(line);
}

int currentYear(double now) {
    const auto seconds = static_cast<time_t>(std::floor(now));
    struct tm local {};
    if (!::localtime_r(&seconds, &local)) return 1970;
    return local.tm_year + 1900;
}

}  // namespace

LogcatDecoder::LogcatDecoder(WallClock now, DecoderInput input)
    : lines_(input), now_(std::move(now)), lookedAt_(now_()), year_(currentYear(lookedAt_)), input_(input) {}

std::optional<LumivaneLogLevel> LogcatDecoder::levelForLetter(char letter) {
    switch (letter) {
    case 'V': return LumivaneLogLevel::Trace;
    case 'D': return LumivaneLogLevel::Debug;
    case 'I': return LumivaneLogLevel::Info;
    case 'W': return LumivaneLogLevel::Warning;
    case 'E': return LumivaneLogLevel::Error;
    case 'F':
    case 'A': return LumivaneLogLevel::Fatal;
    case 'S': return LumivaneLogLevel::Info;
    default: return std::nullopt;
    }
}

std::optional<LogcatDecoder::Parsed> LogcatDecoder::parse(std::string_view line, Written& written) {
    size_t pos = 0;
    const auto skipSpaces = [&] {
        while (pos < line.size() && line[pos] == ' ') ++pos;
    };
    std::string_view tokens[5];
    for (auto& token : tokens) {
        skipSpaces();
        if (pos == line.size()) return std::nullopt;
        const size_t end = std::min(line.find(' ', pos), line.size());
        token = line.substr(pos, end - pos);
        pos = end;
    }
    const auto& [dateToken, timeToken, pid, tid, priority] = tokens;

    if (priority.size() != 1) return std::nullopt;
    const auto level = levelForLetter(priority[0]);
    if (!level) return std::nullopt;
    if (!allNumeric(pid) || !allNumeric(tid)) return std::nullopt;

    std::string_view dateParts[2];
    if (!splitExactly(dateToken, '-', dateParts)) return std::nullopt;
    const auto month = integer(dateParts[0]);
    const auto day = integer(dateParts[1]);
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

    std::string_view timeParts[3];
    if (!splitExactly(timeToken, ':', timeParts)) return std::nullopt;
    const auto hours = integer(timeParts[0]);
    const auto minutes = integer(timeParts[1]);
    const size_t dot = timeParts[2].find('.');
    const auto seconds = integer(timeParts[2].substr(0, dot));
    if (!hours || !minutes || !seconds) return std::nullopt;
    double fractionOfSecond = 0;
    if (dot != std::string_view::npos) fractionOfSecond = decimalFraction(timeParts[2].substr(dot + 1));
    if (*hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59 || *seconds < 0 || *seconds > 61)
        return std::nullopt;

    skipSpaces();
    const std::string_view rest = line.substr(pos);
    Parsed parsed;
    parsed.level = *level;
    parsed.pid = pid;
    parsed.tid = tid;
    if (const size_t pair = rest.find(": "); pair != std::string_view::npos) {
        parsed.tag = trimSpaces(rest.substr(0, pair));
        parsed.message = rest.substr(pair + 2);
    } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        parsed.tag = trimSpaces(rest.substr(0, colon));
        parsed.message = trimSpaces(rest.substr(colon + 1));
    } else {
        parsed.message = rest;
    }

    written = Written{static_cast<int>(*month),   static_cast<int>(*day),     static_cast<int>(*hours),
                      static_cast<int>(*minutes), static_cast<int>(*seconds), fractionOfSecond};
    return parsed;
}

std::optional<double> LogcatDecoder::localTime(const Written& written, int year) {
    const int monthIndex = written.month - 1;
    const MinuteStart& cache = minute_;
    if (cache.year == year && cache.month == monthIndex && cache.day == written.day && cache.hour == written.hour &&
        cache.minute == written.minute)
        return static_cast<double>(cache.start + written.second) + written.fraction;
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = monthIndex;
    local.tm_mday = written.day;
    local.tm_hour = written.hour;
    local.tm_min = written.minute;
    local.tm_sec = written.second;
    local.tm_isdst = -1;
    const time_t whole = ::mktime(&local);
    if (whole == static_cast<time_t>(-1)) return std::nullopt;
    minute_ = MinuteStart{year, monthIndex, written.day, written.hour, written.minute, whole - written.second};
    return static_cast<double>(whole) + written.fraction;
}

double LogcatDecoder::timeOf(const Written& written) {
    int year = year_;
    if (month_ != 0 && written.month + monthsBackInAYear < month_) ++year;
    auto time = localTime(written, year);
    if (!time) return now_();
    // A live capture outlives its first look at the clock, so the clock is asked again first.
    if (*time > lookedAt_ + futureSlack) lookedAt_ = now_();
    if (*time > lookedAt_ + futureSlack) {
        --year;
        time = localTime(written, year);
        if (!time) return now_();
    }
    year_ = year;
    month_ = written.month;
    return *time;
}

void LogcatDecoder::decodeLine(std::string_view raw, std::vector<LogRow>& rows) {
    ifContentLine(raw, coloured_, [&](std::string_view line) {
        std::string text = Text::repairUtf8(line);
        LogRow row;
        Written written;
        if (auto parsed = parse(text, written)) {
            row.timestamp = timeOf(written);
            row.level = parsed->level;
            row.message = std::move(parsed->message);
            row.s0 = std::move(parsed->tag);
            row.s1 = std::move(parsed->pid);
            row.s2 = std::move(parsed->tid);
            if (!held_.empty()) releaseHeld(row.timestamp, rows);
            lastTime_ = row.timestamp;
            rows.push_back(std::move(row));
            return;
        }
        row.level = LumivaneLogLevel::Info;
        row.message = std::move(text);
        ++plainLines_;
        if (input_ == DecoderInput::live) {
            row.timestamp = now_();
            rows.push_back(std::move(row));
        } else {
            dateUnparsed(std::move(row), rows);
        }
    });
}

void LogcatDecoder::dateUnparsed(LogRow&& row, std::vector<LogRow>& rows) {
    if (lastTime_) {
        row.timestamp = *lastTime_;
        rows.push_back(std::move(row));
        return;
    }
    heldBytes_ += row.message.size();
    held_.push_back(std::move(row));
    if (held_.size() > maxHeldLines || heldBytes_ > maxHeldBytes) {
        // No threadtime line in sight: the file's head is dated at loading, as a live line is.
        lastTime_ = now_();
        releaseHeld(*lastTime_, rows);
    }
}

void LogcatDecoder::releaseHeld(double time, std::vector<LogRow>& rows) {
    for (auto& row : held_) {
        row.timestamp = time;
        rows.push_back(std::move(row));
    }
    held_.clear();
    held_.shrink_to_fit();
    heldBytes_ = 0;
}

std::vector<LogRow> LogcatDecoder::consume(std::string_view bytes) {
    std::vector<LogRow> rows;
    // Every escape of a line is in these bytes or in bytes before them.
    coloured_ = coloured_ || holdsEscape(bytes);
    lines_.consume(bytes, [&](std::string_view line) { decodeLine(line, rows); });
    return rows;
}

std::vector<LogRow> LogcatDecoder::finish() {
    std::vector<LogRow> rows;
    lines_.finish([&](std::string_view line) { decodeLine(line, rows); });
    if (!held_.empty()) releaseHeld(now_(), rows);
    return rows;
}

bool LogcatDecoder::looksLikeThreadtime(std::string_view bytes) {
    // Lines as a stream gives them: a byte-order mark skipped, a last line without its line
    // feed not looked at.
    LineSplitter lines;
    bool found = false;
    const std::string_view head = bytes.substr(0, std::min(bytes.size(), sniffLimit));
    const bool coloured = holdsEscape(head);
    lines.consume(head, [&](std::string_view raw) {
        ifContentLine(raw, coloured, [&](std::string_view line) {
            Written written;
            found = found || parse(Text::repairUtf8(line), written).has_value();
        });
    });
    return found;
}
