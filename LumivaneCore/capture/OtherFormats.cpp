#include "capture/OtherFormats.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

namespace OtherFormats {

namespace {

using Reader = FileKind::Reader;

/// Where Debian, Fedora and Arch install the program (it is on no PATH).
constexpr const char* journalRemote = "/usr/lib/systemd/systemd-journal-remote";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// `head` without a UTF-8 byte-order mark.
std::string_view withoutMark(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    return head;
}

/// The lines of `head` that a line feed ends, a carriage return before it dropped: a last line
/// cut by the end of the bytes looked at is left out.
std::vector<std::string_view> wholeLines(std::string_view head) {
    std::vector<std::string_view> lines;
    for (size_t end; (end = head.find('\n')) != std::string_view::npos; head.remove_prefix(end + 1)) {
        std::string_view line = head.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

/// `count` digits at `at`, moving past them.
bool digits(std::string_view line, size_t& at, size_t count) {
    if (line.size() < at + count || !std::all_of(line.begin() + at, line.begin() + at + count, isDigit)) return false;
    at += count;
    return true;
}

bool literal(std::string_view line, size_t& at, char c) {
    if (at >= line.size() || line[at] != c) return false;
    ++at;
    return true;
}

/// "hh:mm:ss", then any fraction.
bool clock(std::string_view line, size_t& at) {
    if (!digits(line, at, 2) || !literal(line, at, ':') || !digits(line, at, 2) || !literal(line, at, ':') ||
        !digits(line, at, 2))
        return false;
    if (literal(line, at, '.'))
        while (at < line.size() && isDigit(line[at])) ++at;
    return true;
}

/// "May 01 19:34:56" (short, and short-precise with a fraction), as a syslog file writes it too.
bool classicTime(std::string_view line, size_t& at) {
    if (line.size() < 4 || !std::all_of(line.begin(), line.begin() + 3, isLetter) || line[3] != ' ') return false;
    at = 4;
    if (line.size() < 7 || !(isDigit(line[at]) || line[at] == ' ') || !isDigit(line[at + 1])) return false;
    at += 2;
    return literal(line, at, ' ') && clock(line, at);
}

/// "2024-05-01T19:34:56+0000" (short-iso, and short-iso-precise with a fraction).
bool isoTime(std::string_view line, size_t& at) {
    at = 0;
    if (!digits(line, at, 4) || !literal(line, at, '-') || !digits(line, at, 2) || !literal(line, at, '-') ||
        !digits(line, at, 2) || !literal(line, at, 'T') || !clock(line, at))
        return false;
    if (literal(line, at, 'Z')) return true;
    if (!literal(line, at, '+') && !literal(line, at, '-')) return false;
    if (!digits(line, at, 2)) return false;
    literal(line, at, ':');
    return digits(line, at, 2);
}

/// A line as journalctl's short output writes an entry: its time, the host, the identifier with
/// the pid in brackets or without, a colon and the message.
bool isJournalLine(std::string_view line) {
    size_t at = 0;
    if (!classicTime(line, at) && !isoTime(line, at)) return false;
    if (!literal(line, at, ' ')) return false;
    const size_t hostEnd = line.find(' ', at);
    if (hostEnd == std::string_view::npos || hostEnd == at) return false;
    at = hostEnd + 1;
    const size_t identEnd = line.find_first_of("[: ", at);
    if (identEnd == std::string_view::npos || identEnd == at || line[identEnd] == ' ') return false;
    at = identEnd;
    if (literal(line, at, '[')) {
        const size_t digitsFrom = at;
        while (at < line.size() && isDigit(line[at])) ++at;
        if (at == digitsFrom || !literal(line, at, ']')) return false;
    }
    return literal(line, at, ':') && (at == line.size() || line[at] == ' ');
}

/// Most of the entries' lines of `lines` read as journalctl's short output (its "-- Boot … --"
/// markers and a message's indented continuation lines aside), and one at least.
bool isJournalText(const std::vector<std::string_view>& lines) {
    size_t entries = 0, journal = 0;
    for (const std::string_view line : lines) {
        if (line.empty() || line.starts_with("-- ") || line.front() == ' ' || line.front() == '\t') continue;
        ++entries;
        journal += isJournalLine(line);
    }
    return journal >= 1 && journal * 2 >= entries;
}

/// The first line of journal export text: an entry's first field, one of the journal's own.
bool isJournalExport(const std::vector<std::string_view>& lines) {
    const auto first = std::ranges::find_if(lines, [](std::string_view line) { return !line.empty(); });
    if (first == lines.end()) return false;
    return std::ranges::any_of(std::array{"__CURSOR=", "__REALTIME_TIMESTAMP=", "__MONOTONIC_TIMESTAMP=", "__SEQNUM="},
                               [&](const char* field) { return first->starts_with(field); });
}

bool isBugreport(const std::vector<std::string_view>& lines) {
    return std::ranges::any_of(lines, [](std::string_view line) {
        return line.starts_with("== dumpstate: ") || line.starts_with("------ SYSTEM LOG (");
    });
}

/// What the first JSON value of some bytes is: an object (with the fields met before the value,
/// or the bytes, ended), or something else.
struct FirstValue {
    bool object = false;
    std::vector<std::string> fields;
};

/// Reads the first value's fields and stops where it ends.
class FirstFields final : public nlohmann::json_sax<nlohmann::json> {
public:
    FirstValue value;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) value.object = true;
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) value.fields.push_back(name);
        return true;
    }
    bool end_object() override { return --depth_ > 0; }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override { return --depth_ > 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar() const { return depth_ > 0; }
    int depth_ = 0;
};

/// The first JSON value of `head` (after white space and json-seq's record separators); none
/// when the bytes hold nothing else.
std::optional<FirstValue> firstValue(std::string_view head) {
    head = withoutMark(head);
    const size_t start = head.find_first_not_of(" \t\r\n\x1E");
    if (start == std::string_view::npos) return std::nullopt;
    FirstFields reader;
    nlohmann::json::sax_parse(head.substr(start), &reader, nlohmann::json::input_format_t::json, false);
    return reader.value;
}

bool isJournalJson(const std::optional<FirstValue>& first) {
    if (!first || !first->object) return false;
    return std::ranges::any_of(first->fields, [](const std::string& field) {
        return field == "__CURSOR" || field == "__REALTIME_TIMESTAMP" || field == "__MONOTONIC_TIMESTAMP" ||
               field == "_BOOT_ID";
    });
}

std::string what(Kind kind, const std::string& name) {
    switch (kind) {
    case Kind::journalExport: return name + " is journal export text, as `journalctl -o export` writes it";
    case Kind::journalText:
        return name + " is journal text as `journalctl` prints it (or a syslog file in that layout)";
    case Kind::journalJson: return name + " is journal JSON, as `journalctl -o json` writes it";
    case Kind::androidBugreport: return name + " is an Android bugreport";
    }
    return name;
}

/// What makes a journal file of export text at `exportPath`, and that `reader` then reads it
/// (load_file and the app both read a journal file alone). `exportPath` and `named` as the command
/// writes them.
std::string journalOf(const std::string& exportPath, const std::string& named, Reader reader) {
    const std::string journal = beside(named, ".journal");
    return "`" + std::string(journalRemote) + " --output=" + shellWord(journal) + " " + exportPath + "` and " +
           (reader == Reader::tool ? "load " : "open ") + journal;
}

}  // namespace

std::optional<Kind> of(std::string_view head) {
    const std::vector<std::string_view> lines = wholeLines(withoutMark(head));
    if (isJournalExport(lines)) return Kind::journalExport;
    if (isJournalJson(firstValue(head))) return Kind::journalJson;
    if (isBugreport(lines)) return Kind::androidBugreport;
    if (isJournalText(lines)) return Kind::journalText;
    return std::nullopt;
}

std::string refusal(Kind kind, const std::string& path, Reader reader, const Bugreport::Logs& logs) {
    const std::string name = FileKind::fileName(path);
    const bool tool = reader == Reader::tool;
    const std::string notRead = tool ? ", which load_file does not read as it is."
                                     : ", which Lumivane does not open as it is.";
    switch (kind) {
    case Kind::journalExport:
        return what(kind, name) + notRead + " Make a journal of it with " + journalOf(shellWord(path), path, reader) +
               ".";
    case Kind::journalText:
    case Kind::journalJson: {
        // Neither goes back into a journal: the journal itself is read, or its export text.
        const std::string why = kind == Kind::journalText
                                    ? ": its lines keep neither the journal's fields nor the year, and nothing makes "
                                      "a journal of them again."
                                    : ": nothing makes a journal of it again.";
        return what(kind, name) + why + (tool ? " Load" : " Open") +
               " the journal itself: the folder it was printed from (such as /var/log/journal, or a copy of it); or, "
               "on the machine it came from, write its entries with `journalctl -o export > FILE.export` (with the "
               "options that printed " +
               name + "), make a journal of them with " + journalOf("FILE.export", "FILE.export", reader) + ".";
    }
    case Kind::androidBugreport: return Bugreport::refusal(path, logs, reader);
    }
    return FileKind::refusal(path, reader);
}

std::string shellWord(std::string_view path) {
    if (!path.empty() && std::ranges::all_of(path, [](char c) {
            return isLetter(c) || isDigit(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',';
        }))
        return std::string(path);
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string beside(const std::string& path, const std::string& suffix) {
    const std::string name = FileKind::fileName(path);
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const auto slash = path.rfind('/', path.size() - name.size());
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + stem + suffix;
}

std::optional<std::string> notAnExport(std::string_view head, const std::string& path, Reader reader) {
    const auto first = firstValue(head);
    if (!first) return std::nullopt;
    if (isJournalJson(first)) return refusal(Kind::journalJson, path, reader);
    const std::string name = FileKind::fileName(path);
    const std::string opens = " " + FileKind::readKinds(reader);
    if (!first->object)
        return name +
               " is no JSON lines: its first line is no JSON object, as each record of an export of this app "
               "is." +
               opens;
    const auto& fields = first->fields;
    if (fields.empty() || std::ranges::any_of(fields, [](const std::string& field) {
            return field == "timestamp" || field == "message";
        }))
        return std::nullopt;
    constexpr size_t named = 5;
    std::string list;
    for (size_t i = 0; i < std::min(named, fields.size()); ++i) list += (i ? ", " : "") + fields[i];
    if (fields.size() > named) list += ", …";
    return name + " is JSON, but no export of this app: its first record's fields (" + list +
           ") are none of an export's (timestamp, level, message, …)." + opens;
}

}  // namespace OtherFormats
