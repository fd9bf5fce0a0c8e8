#include "LogBridge/JournalRecord.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include <fmt/format.h>

#include "Platform/IntegerText.hpp"
#include "Platform/Text.hpp"
#include "Platform/UnixTime.hpp"

namespace JournalRecord {
namespace {

template <class T>
std::optional<T> decimal(std::string_view text) {
    return IntegerText::parse<T>(text, {IntegerText::Signs::minus});
}

/// The first of `names` that the entry has, repaired to UTF-8.
std::optional<std::string> firstText(const JournalEntry& entry, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (auto value = entry.field(name)) return Text::repairUtf8(*value);
    }
    return std::nullopt;
}

int64_t entryMicros(const JournalEntry& entry) {
    // The sender's own time is closer to the event than the moment journald stored it.
    if (auto source = entry.field("_SOURCE_REALTIME_TIMESTAMP")) {
        if (auto micros = decimal<int64_t>(*source); micros && *micros > 0) return *micros;
    }
    return static_cast<int64_t>(entry.realtimeMicros);
}

}  // namespace

std::string_view messageTypeName(MessageType type) {
    switch (type) {
    case MessageType::fault: return "Fault";
    case MessageType::error: return "Error";
    case MessageType::warning: return "Warning";
    case MessageType::defaultType: return "Default";
    case MessageType::info: return "Info";
    case MessageType::debug: return "Debug";
    }
    return "Default";
}

MessageType messageType(std::optional<std::string_view> priority) {
    const auto value = priority ? decimal<int>(*priority) : std::nullopt;
    if (!value) return MessageType::defaultType;
    switch (*value) {
    case 0:
    case 1:
    case 2: return MessageType::fault;  // emerg, alert, crit
    case 3: return MessageType::error;  // err
    case 4: return MessageType::warning;
    case 5: return MessageType::defaultType;  // notice
    case 6: return MessageType::info;
    case 7: return MessageType::debug;
    default: return MessageType::defaultType;
    }
}

std::optional<ShownLevels> ShownLevels::forStreamLevel(std::string_view level) {
    if (level == "default") return ShownLevels{};
    if (level == "info") return ShownLevels{.info = true};
    if (level == "debug") return ShownLevels{.info = true, .debug = true};
    return std::nullopt;
}

bool ShownLevels::shows(MessageType type) const {
    switch (type) {
    case MessageType::info: return info;
    case MessageType::debug: return debug;
    default: return true;
    }
}

std::string timestampText(int64_t micros) {
    const auto [seconds, fraction] = UnixTime::split(UnixTime::fromMicros(micros));
    const auto t = static_cast<time_t>(seconds);
    std::tm parts{};
    long offset = 0;
    if (::localtime_r(&t, &parts)) {
        offset = parts.tm_gmtoff;
    } else if (!::gmtime_r(&t, &parts)) {
        parts = std::tm{};
        parts.tm_year = 70;
        parts.tm_mday = 1;
    }
    const char sign = offset < 0 ? '-' : '+';
    const long minutes = std::labs(offset) / 60;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}{}{:02}{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction, sign, minutes / 60,
                       minutes % 60);
}

namespace {

/// `text` (valid UTF-8) as a JSON string, escaped as the JSON library writes it: the two-letter
/// escapes where JSON has them, "\u00xx" for the other controls, every other byte as it is. A NUL
/// is written as the two characters "\0" (Text::escapeControls writes it so): the store keeps a
/// text only up to a NUL, and a binary message's rest would be lost.
void appendString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;  // where the bytes not yet copied start
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\\\0"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

/// `,"key":` and then the value is the caller's.
void appendKey(std::string& out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
    appendKey(out, key);
    appendString(out, value);
}

void appendNumber(std::string& out, std::string_view key, int64_t value) {
    appendKey(out, key);
    fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace

std::string recordLine(const JournalEntry& entry) {
    // Written straight into the line, in this order of keys: one record per journal entry, at
    // the journal's rate, without a JSON object built and copied first.
    std::string line = "{\"eventType\":\"logEvent\"";
    // The moment as a number, before its text: the console decoder takes the number and then
    // skips the text, which only other readers need.
    const int64_t micros = entryMicros(entry);
    appendNumber(line, "timestampMicros", micros);
    appendText(line, "timestamp", timestampText(micros));
    appendText(line, "messageType", messageTypeName(messageType(entry.field("PRIORITY"))));
    if (auto path = firstText(entry, {"_EXE", "SYSLOG_IDENTIFIER", "_COMM"}))
        appendText(line, "processImagePath", *path);
    for (auto name : {"_PID", "SYSLOG_PID"}) {
        if (auto value = entry.field(name)) {
            if (auto pid = decimal<int32_t>(*value); pid && *pid >= 0) {
                appendNumber(line, "processID", *pid);
                break;
            }
        }
    }
    const bool ours = entry.field("LUMIVANE_CATEGORY").has_value();
    const auto subsystem = ours ? firstText(entry, {"SYSLOG_IDENTIFIER"})
                                : firstText(entry, {"_SYSTEMD_USER_UNIT", "_SYSTEMD_UNIT"});
    const auto category = ours ? firstText(entry, {"LUMIVANE_CATEGORY"})
                               : firstText(entry, {"SYSLOG_IDENTIFIER", "_COMM"});
    if (subsystem) appendText(line, "subsystem", *subsystem);
    if (category) appendText(line, "category", *category);
    appendText(line, "eventMessage", Text::repairUtf8(entry.field("MESSAGE").value_or(std::string_view{})));
    if (auto file = firstText(entry, {"CODE_FILE"})) appendText(line, "file", *file);
    if (auto function = firstText(entry, {"CODE_FUNC"})) appendText(line, "function", *function);
    if (auto value = entry.field("CODE_LINE")) {
        if (auto number = decimal<int64_t>(*value)) appendNumber(line, "line", *number);
    }
    line += "}\n";
    return line;
}

}  // namespace JournalRecord
