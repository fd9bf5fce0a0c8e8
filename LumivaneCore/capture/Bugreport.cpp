#include "capture/Bugreport.hpp"

#include <algorithm>
#include <array>

#include <unistd.h>

#include "Platform/Interrupted.hpp"
#include "Platform/Text.hpp"
#include "capture/OtherFormats.hpp"
#include "decoders/LogcatDecoder.hpp"

namespace Bugreport {

namespace {

using Reader = FileKind::Reader;

constexpr std::string_view headerStart = "------ ";
constexpr std::string_view headerEnd = " ------";
/// How much of a line is looked at.
constexpr size_t lineLimit = 4096;
/// How much of a section that names no format is looked at to tell its lines' layout.
constexpr size_t sampleLimit = 8192;

bool isFormatWord(std::string_view word) {
    constexpr std::array formats{"brief", "long", "process", "raw", "tag", "thread", "threadtime", "time"};
    return std::ranges::find(formats, word) != formats.end();
}

/// An option with which logcat prints something other than log lines: its statistics, its
/// buffers' sizes, a binary dump, or its help; or clears or prunes.
bool printsNoLog(std::string_view word) {
    constexpr std::array exact{"-S",      "--statistics", "-g",       "--getsize", "-c",
                               "--clear", "-B",           "--binary", "-h",        "--help"};
    constexpr std::array prefixes{"-G", "--setsize", "-p", "--prune", "-P"};
    return std::ranges::find(exact, word) != exact.end() ||
           std::ranges::any_of(prefixes, [&](const char* prefix) { return word.starts_with(prefix); });
}

/// The text of a -v word: the format (the last one named) and the modifiers, which may be given
/// in one word separated by commas.
void takeFormatWords(std::string_view words, LogSection& section) {
    while (!words.empty()) {
        const size_t comma = words.find(',');
        const std::string word = Text::asciiLower(words.substr(0, comma));
        if (isFormatWord(word)) section.format = word;
        else if (!word.empty()) section.modifiers.push_back(word);
        words = comma == std::string_view::npos ? std::string_view() : words.substr(comma + 1);
    }
}

/// Whether a section's first lines `sample` are threadtime lines; with `uid`, also once each
/// line's third word (its uid) is left out.
bool threadtimeLines(std::string_view sample, bool uid) {
    if (LogcatDecoder::looksLikeThreadtime(sample)) return true;
    if (!uid) return false;
    std::string withoutUid;
    for (size_t end; (end = sample.find('\n')) != std::string_view::npos; sample.remove_prefix(end + 1)) {
        const std::string_view line = sample.substr(0, end);
        const size_t date = line.find(' ');
        const size_t time = date == std::string_view::npos ? date : line.find(' ', date + 1);
        const size_t uidAt = time == std::string_view::npos ? time : line.find_first_not_of(' ', time);
        const size_t uidEnd = uidAt == std::string_view::npos ? uidAt : line.find(' ', uidAt);
        if (uidEnd == std::string_view::npos) continue;
        withoutUid.append(line.substr(0, time)).append(line.substr(uidEnd)).push_back('\n');
    }
    return LogcatDecoder::looksLikeThreadtime(withoutUid);
}

bool names(const LogSection& section, std::string_view modifier) {
    return std::ranges::find(section.modifiers, modifier) != section.modifiers.end();
}

/// Reads lines as they come, keeping what the sections' headers say. A line is looked at as far
/// as `lineLimit`: a header is short, and a sample needs a line's start only.
class Look {
public:
    void feed(std::string_view bytes) {
        for (size_t end; (end = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
            const std::string_view piece = bytes.substr(0, end);
            if (carry_.empty()) {
                line(piece.substr(0, lineLimit));
            } else {
                keep(piece);
                line(carry_);
                carry_.clear();
            }
        }
        keep(bytes);
    }

    Logs finish(bool partly) {
        if (!carry_.empty()) line(carry_);
        endSection();
        logs_.partly = partly;
        return std::move(logs_);
    }

private:
    /// The start of a line whose end comes in later bytes.
    void keep(std::string_view piece) {
        carry_.append(piece.substr(0, lineLimit - std::min(lineLimit, carry_.size())));
    }

    void line(std::string_view text) {
        if (text.starts_with(headerStart)) {
            // Any dumpstate line of this shape ends the section before it: the next header, or
            // the line that says how long the command took.
            endSection();
            if (auto section = sectionOf(text)) {
                sampling_ = section->format.empty();
                logs_.sections.push_back(std::move(*section));
            }
            return;
        }
        if (sampling_ && sample_.size() < sampleLimit) sample_.append(text).push_back('\n');
    }

    void endSection() {
        if (!sampling_) return;
        LogSection& section = logs_.sections.back();
        section.linesThreadtime = threadtimeLines(sample_, names(section, "uid"));
        sampling_ = false;
        sample_.clear();
    }

    Logs logs_;
    std::string carry_;
    bool sampling_ = false;
    std::string sample_;
};

// What a section's lines need before they load as threadtime, or why they do not.
struct Reading {
    bool threadtime = false;
    bool uid = false;
    std::string fraction;  ///< "usec" or "nsec": times written finer than milliseconds
    std::string breaking;  ///< a modifier that changes the layout beyond what the command mends
    bool loads() const { return threadtime && breaking.empty(); }
    bool mended() const { return uid || !fraction.empty(); }
};

Reading readingOf(const LogSection& section) {
    Reading reading;
    reading.threadtime = section.format == "threadtime" || (section.format.empty() && section.linesThreadtime);
    for (const std::string& modifier : section.modifiers) {
        // Neither escaping unprintable bytes, colours, descriptive event texts nor UTC times
        // change where a line's parts are.
        if (modifier == "printable" || modifier == "color" || modifier == "colour" || modifier == "descriptive" ||
            modifier == "utc")
            continue;
        if (modifier == "uid") reading.uid = true;
        else if (modifier == "usec" || modifier == "nsec") reading.fraction = modifier;
        else if (reading.breaking.empty()) reading.breaking = modifier;
    }
    return reading;
}

/// The words of the reader, as the sentences use them.
struct Words {
    std::string who, reads, read, load;
    explicit Words(Reader reader)
        : who(reader == Reader::tool ? "load_file" : "Lumivane"),
          reads(reader == Reader::tool ? "reads" : "opens"),
          read(reader == Reader::tool ? "read" : "open"),
          load(reader == Reader::tool ? "load" : "open") {}
};

/// What a section's lines are in, and whether the reader reads them: "in the threadtime layout,
/// which load_file reads".
std::string layoutOf(const LogSection& section, const Reading& reading, const Words& words) {
    const std::string notRead = ", which " + words.who + " does not " + words.read;
    if (!reading.threadtime)
        return section.format.empty() ? "in logcat's default layout, not threadtime as its lines show" + notRead
                                      : "in logcat's " + section.format + " layout" + notRead;
    if (!reading.breaking.empty())
        return "in the threadtime layout as -v " + reading.breaking + " changes it" + notRead;
    std::string text = "in the threadtime layout";
    if (!reading.mended()) return text + ", which " + words.who + " " + words.reads;
    const std::string finer = reading.fraction == "usec" ? "times in microseconds" : "times in nanoseconds";
    const std::string cut = "the times cut to milliseconds";
    if (reading.uid) text += " with each line's uid before its pid" + (reading.fraction.empty() ? "" : " and " + finer);
    else text += " with " + finer;
    return text + ", which " + words.who + " " + words.reads + " once " +
           (reading.uid ? "the uids are taken out" + (reading.fraction.empty() ? "" : " and " + cut) : cut);
}

/// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items, const std::string& last = " and ",
                   const std::string& between = ", ") {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? last : between) + items[i];
    return text;
}

/// The section's -v words for the sentence (a backtick of the file's own would end the quote).
std::string formatQuoted(const LogSection& section) {
    if (section.formatWords.empty()) return "no -v: logcat's default";
    std::string words = section.formatWords;
    std::ranges::replace(words, '`', '\'');
    return "`" + words + "`";
}

/// The awk command that writes the section titled like `section` from the file at `path` to
/// `out`, without dumpstate's lines around it (its headers, the time a command took), mending
/// what `reading` says a threadtime reader needs.
std::string cutCommand(const LogSection& section, const Reading& reading, const std::string& path,
                       const std::string& out) {
    // The title as a pattern: any character but a letter, a digit or a space stands for itself
    // only as "any character", which keeps the program free of quotes and escapes.
    std::string title;
    for (const char c : section.title)
        title += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ? c : '.';
    std::string program = "/^------ /{on=/^------ " + title + " \\(/;next} on&&!/^\\[.* elapsed\\]/";
    if (reading.loads() && reading.mended()) {
        // A log line: its date and time, then the rest; the uid is the word after the time,
        // unless the fifth word is already the priority (a line logged without a uid).
        program += "{if(/^[0-9]/){t=$1\" \"$2;r=substr($0,length(t)+1);";
        if (reading.uid) program += "if($5!~/^[A-Z]$/)sub(/^ +[^ ]+/,\"\",r);";
        program += "$0=$1\" \"" + std::string(reading.fraction.empty() ? "$2" : "substr($2,1,12)") + " r}print}";
    }
    return "awk '" + program + "' " + OtherFormats::shellWord(path) + " > " + OtherFormats::shellWord(out);
}

}  // namespace

std::optional<LogSection> sectionOf(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < headerStart.size() + headerEnd.size() || !line.starts_with(headerStart) ||
        !line.ends_with(headerEnd))
        return std::nullopt;
    const std::string_view inside = line.substr(headerStart.size(),
                                                line.size() - headerStart.size() - headerEnd.size());
    const size_t open = inside.find(" (");
    if (open == 0 || open == std::string_view::npos || !inside.ends_with(')')) return std::nullopt;
    const std::vector<std::string_view> words = Text::splitAtWhitespace(
        inside.substr(open + 2, inside.size() - open - 3));
    if (words.empty() || !(words.front() == "logcat" || words.front().ends_with("/logcat"))) return std::nullopt;
    LogSection section;
    section.title = std::string(inside.substr(0, open));
    const auto written = [&](std::string_view word) {
        section.formatWords += (section.formatWords.empty() ? "" : " ") + std::string(word);
    };
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (printsNoLog(word)) return std::nullopt;
        if ((word == "-v" || word == "--format") && i + 1 < words.size()) {
            written(word);
            written(words[++i]);
            takeFormatWords(words[i], section);
        } else if (word.starts_with("--format=")) {
            written(word);
            takeFormatWords(word.substr(9), section);
        } else if (word.starts_with("-v") && word.size() > 2) {
            written(word);
            takeFormatWords(word.substr(2), section);
        }
    }
    return section;
}

Logs logsOf(std::string_view bytes) {
    Look look;
    look.feed(bytes.substr(0, lookLimit));
    return look.finish(bytes.size() > lookLimit);
}

Logs logsOfFile(int fd) {
    Look look;
    std::string buffer(size_t{1} << 20, '\0');
    size_t offset = 0;
    while (offset < lookLimit) {
        const size_t want = std::min(buffer.size(), lookLimit - offset);
        const ssize_t n = retryInterrupted(
            [&] { return ::pread(fd, buffer.data(), want, static_cast<off_t>(offset)); });
        if (n <= 0) return look.finish(false);
        look.feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
        offset += static_cast<size_t>(n);
    }
    char next = 0;
    return look.finish(retryInterrupted([&] { return ::pread(fd, &next, 1, static_cast<off_t>(offset)); }) > 0);
}

std::string refusal(const std::string& path, const Logs& logs, Reader reader) {
    const Words words(reader);
    const std::string out = OtherFormats::beside(path, ".logcat");
    std::string text = FileKind::fileName(path) + " is an Android bugreport (dumpstate's text), which " + words.who +
                       " does not " + words.read + " as it is: it " + words.reads + " a logcat dump alone.";
    const std::string device = "`adb logcat -d -v threadtime > " + OtherFormats::shellWord(FileKind::fileName(out)) +
                               "` on the device the bugreport was taken on";
    const std::string firstBytes = "its first " + std::to_string(lookLimit >> 20) + " MiB";
    if (logs.sections.empty())
        return text + " It holds no logcat section" + (logs.partly ? " in " + firstBytes : "") +
               " (a header such as `------ SYSTEM LOG (logcat -v threadtime -d *:v) ------`), so nothing in it is a "
               "log: " +
               device + " writes one; " + words.load + " that.";

    // The sections, grouped by what their headers name, in the order each first comes.
    std::vector<Reading> readings;
    for (const LogSection& section : logs.sections) readings.push_back(readingOf(section));
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (size_t i = 0; i < logs.sections.size(); ++i) {
        const std::string said = "(" + formatQuoted(logs.sections[i]) + ") " +
                                 layoutOf(logs.sections[i], readings[i], words);
        auto group = std::ranges::find(groups, said, &std::pair<std::string, std::vector<std::string>>::first);
        if (group == groups.end()) group = groups.insert(groups.end(), {said, {}});
        group->second.push_back(logs.sections[i].title);
    }
    std::vector<std::string> described;
    for (const auto& [said, titles] : groups) described.push_back(listed(titles) + " " + said);
    text += " Its logcat sections, as their headers name them" + (logs.partly ? " (" + firstBytes + " read)" : "") +
            ": " + listed(described, "; ", "; ") + ".";

    // The section to cut: SYSTEM LOG, the main log, unless another one loads and it does not.
    size_t chosen = logs.sections.size();
    for (const bool loadsOnly : {true, false}) {
        for (size_t i = 0; i < logs.sections.size() && chosen == logs.sections.size(); ++i)
            if ((!loadsOnly || readings[i].loads()) && logs.sections[i].title == "SYSTEM LOG") chosen = i;
        for (size_t i = 0; i < logs.sections.size() && chosen == logs.sections.size(); ++i)
            if (!loadsOnly || readings[i].loads()) chosen = i;
    }
    const LogSection& section = logs.sections[chosen];
    const Reading& reading = readings[chosen];
    const std::string command = "`" + cutCommand(section, reading, path, out) + "`";
    if (!reading.loads())
        return text + " " + command + " cuts the " + section.title + " section into a file of its own, " + out +
               ", whose lines " + words.who +
               " keeps whole as rows of text, found by their words but not by their times, levels or tags. For "
               "those, " +
               device + " writes its log in the threadtime layout.";
    std::string mends;
    if (reading.uid) mends = " without its uids";
    if (!reading.fraction.empty())
        mends += (reading.uid ? " and" : "") + std::string(" with its times in milliseconds");
    text += " " + command + " cuts the " + section.title + " section into a file of its own" + mends + "; " +
            words.load + " " + out + ".";
    // The other sections that the same command reads with their own titles.
    std::vector<std::string> others;
    for (size_t i = 0; i < logs.sections.size(); ++i)
        if (i != chosen && readings[i].loads() && readings[i].uid == reading.uid &&
            readings[i].fraction == reading.fraction && logs.sections[i].title != section.title)
            others.push_back(logs.sections[i].title);
    if (!others.empty())
        text += " For " + listed(others, " or ") + ", put its title in place of " + section.title +
                " and another file name after >.";
    return text;
}

}  // namespace Bugreport
