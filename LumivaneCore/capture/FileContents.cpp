/*
 * Judges a capture file in two stages and puts each verdict into words for the user. Before a load
 * the first bytes are tested: utf16Text decides on UTF-16, binaryBytes on NUL bytes and broken
 * UTF-8, and notText asks them in that order. After a load notOfItsKind picks the DLT or the
 * logcat checks by the store's descriptor, and these weigh what was read against what was not. No
 * state is kept between calls, and an empty optional means there is nothing to say. The decoder
 * factory at the end stands apart: it gives DLT decoders a time to fall back on.
 */
#include "Platform/WallClock.hpp"
#include "capture/FileContents.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <sys/stat.h>

#include <unicode/utf8.h>

#include "Platform/Text.hpp"
#include "decoders/DLTDecoder.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

namespace FileContents {

namespace {

// Tries the verdicts from worst to mildest: nothing read, mostly skipped, only a cut end.
// `cutBytes` is a part of `skippedBytes`, so with no rows and both at 40 the file is one
// unfinished message and gets the cut sentence, not the one about damage.
std::optional<std::string> dltShortfall(const std::string& fileName, int64_t rows, uint64_t skippedBytes,
                                        uint64_t cutBytes, uint64_t fileBytes) {
    // A file size of 0 stands for unknown; taking the larger figure keeps the total from falling
    // below the skipped part it is compared with.
    const uint64_t bytes = std::max(fileBytes, skippedBytes);
    const std::string kind = " — it is no DLT capture, or it is damaged throughout.";
    // A copy taken while the file was written ends inside a message; what is before it is whole.
    const std::string cut =
        fileName + " ends in a cut DLT message: its last " + Text::counted(cutBytes, "byte") +
        (cutBytes == 1 ? " begins" : " begin") +
        " a message whose rest is missing (the file was copied or rotated while it was written), so "
        "that message is not read.";
    if (rows < 1) {
        if (skippedBytes == 0) return std::nullopt;  // empty
        if (cutBytes == skippedBytes) return cut;
        return fileName + " holds no DLT message: none of its " + Text::counted(bytes, "byte") + " is one" + kind;
    }
    // Noise holds a header that looks right now and then: most of it skipped, some "messages".
    const uint64_t damaged = skippedBytes - std::min(cutBytes, skippedBytes);
    // The cut is taken off both sides, and the inner minimums keep the unsigned subtractions from
    // wrapping. Of 1000 bytes with 600 skipped and 100 of them cut, 500 are damaged and 1000 > 900
    // gives this sentence; with 500 skipped, 400 are damaged, 800 > 900 fails and the cut is
    // reported instead.
    if (damaged * 2 > bytes - std::min(cutBytes, bytes))
        return fileName + " holds almost no DLT message: " + std::to_string(damaged) + " of its " +
               Text::counted(bytes, "byte") + (damaged == 1 ? " is" : " are") + " none, and the " +
               Text::counted(rows, "message") + " read from the rest may be noise" + kind;
    if (cutBytes > 0) return cut;
    return std::nullopt;
}

/// A file of the format's later version is no damage: it is said as such, before anything else.
std::optional<std::string> laterVersion(const std::string& fileName, int64_t rows, uint64_t laterBytes,
                                        uint64_t fileBytes) {
    // An empty result lets notOfItsKind go on to dltShortfall; a single later-version byte stops
    // that, so such bytes are not called damage as well.
    if (laterBytes == 0) return std::nullopt;
    const std::string notYet = " DLT version 2, which Lumivane does not read yet (it reads version 1)";
    if (rows < 1)
        return fileName + " is" + notYet + ": none of its " + Text::counted(std::max(fileBytes, laterBytes), "byte") +
               " was read.";
    return fileName + " is partly" + notYet + ": " + std::to_string(laterBytes) + " of its " +
           Text::counted(std::max(fileBytes, laterBytes), "byte") +
           (laterBytes == 1 ? " is in a version 2 message and was not read."
                            : " are version 2 messages and were not read.");
}

/// Rows dated by the file's modification time, for want of a time of their own.
std::optional<std::string> undated(const std::string& fileName, int64_t rows, uint64_t undatedRows) {
    if (rows < 1 || undatedRows == 0) return std::nullopt;
    const std::string dated = ", so they are dated by the file's modification time, not by when they were logged.";
    // Reached only with at least one row, so the cast cannot turn a negative count into a huge
    // one. When fewer rows than that are undated, they are the ones before the first storage
    // header, since later messages take a stored time.
    if (undatedRows >= static_cast<uint64_t>(rows))
        return fileName +
               " carries no time of its own: none of its messages has a storage header (it is a stream "
               "saved as it came)" +
               dated;
    return fileName + " carries no time for its first " +
           (undatedRows == 1 ? std::string("message: it comes")
                             : std::to_string(undatedRows) + " messages: they come") +
           " before its first storage header" + dated;
}

std::optional<std::string> logcatShortfall(EventStore& store, const std::string& fileName, int64_t rows) {
    if (rows < 1) return std::nullopt;
    // A line that parses keeps its tag; one that does not is stored as a bare message. Counting
    // stops as soon as there are enough, so a real dump costs a look at its first rows only.
    const int64_t enough = rows / threadtimeShare + 1;
    // With 1000 rows `enough` is 11: 10 tagged rows give 10 * 100 >= 1000 and nothing is said, 9
    // give the sentence. `enough` times the share is above `rows`, so a count that stopped there
    // never leads to the sentence, and the number quoted in it is the full one. Up to 100 rows, a
    // single tagged one suffices.
    const auto parsed = store.reader().countHolding(SourceDescriptor::logcat().field("tag")->column, enough);
    if (!parsed || *parsed * threadtimeShare >= rows) return std::nullopt;
    const std::string share = *parsed == 0 ? " holds no logcat threadtime line: none of its " +
                                                 Text::counted(rows, "line") + " reads as one"
                                           : " holds almost no logcat threadtime line: only " +
                                                 std::to_string(*parsed) + " of its " + Text::counted(rows, "line") +
                                                 (*parsed == 1 ? " reads as one" : " read as one");
    return fileName + share +
           " (\"MM-DD hh:mm:ss.mmm  pid  tid L tag: message\", as `logcat -v threadtime` writes) — it is in another "
           "format (such as `-v year` or `-v long`), or no logcat. Lines that are not threadtime are kept as messages "
           "without tag, pid, tid or a time of their own.";
}

}  // namespace

namespace {

/// The ASCII of UTF-16 text, every other character one invalid byte: enough to tell a dump.
std::string asciiOf(std::string_view head, const Utf16& text) {
    std::string ascii;
    // A mark is skipped, and a last byte without its partner is left out.
    for (size_t i = text.byteOrderMark ? 2 : 0; i + 1 < head.size(); i += 2) {
        const auto low = static_cast<unsigned char>(head[text.littleEndian ? i : i + 1]);
        const auto high = static_cast<unsigned char>(head[text.littleEndian ? i + 1 : i]);
        // Byte 0xFF occurs in no valid UTF-8, so a character outside ASCII cannot pass for a
        // letter or digit. Little-endian 41 00 gives 'A'; E9 00 has a low byte above 0x7F and
        // gives 0xFF.
        ascii += high == 0 && low < 0x80 ? static_cast<char>(low) : '\xFF';
    }
    return ascii;
}

}  // namespace

bool looksLikeLogcat(std::string_view head) {
    // Tested before the plain reading because in UTF-16 a zero byte stands beside each ASCII
    // character, so the line has to be put together as ASCII first.
    if (const auto text = utf16Text(head)) return LogcatDecoder::looksLikeThreadtime(asciiOf(head, *text));
    return LogcatDecoder::looksLikeThreadtime(head);
}

std::optional<Utf16> utf16Text(std::string_view head) {
    if (head.starts_with("\xFF\xFE")) return Utf16{true, true};
    if (head.starts_with("\xFE\xFF")) return Utf16{false, true};
    // Without a mark: Latin text leaves one byte of each pair zero, and UTF-8 text none.
    const size_t pairs = head.size() / 2;
    // One pair is too little to go by: an 'A' followed by a NUL byte would otherwise count as
    // little-endian text.
    if (pairs < 2) return std::nullopt;
    size_t evenZeros = 0, oddZeros = 0;
    for (size_t i = 0; i + 1 < head.size(); i += 2) {
        evenZeros += head[i] == '\0';
        oddZeros += head[i + 1] == '\0';
    }
    // Most is at least three quarters and few is under one quarter: of 8 pairs, 6 or more and 1 or
    // none. Both must hold, so a head of nothing but NUL bytes, with zeros in both places, is not
    // taken for UTF-16.
    const auto most = [pairs](size_t zeros) { return zeros * 4 >= pairs * 3; };
    const auto few = [pairs](size_t zeros) { return zeros * 4 < pairs; };
    // The zero is the high byte of a Latin character; in second place it means little-endian.
    if (most(oddZeros) && few(evenZeros)) return Utf16{true, false};
    if (most(evenZeros) && few(oddZeros)) return Utf16{false, false};
    return std::nullopt;
}

namespace {

std::optional<std::string> utf16Words(std::string_view bytes, const std::string& fileName) {
    const auto text = utf16Text(bytes);
    if (!text) return std::nullopt;
    // iconv's "UTF-16" reads the mark; without one it must be told the byte order.
    const std::string encoding = text->byteOrderMark ? "UTF-16" : text->littleEndian ? "UTF-16LE" : "UTF-16BE";
    // A dot in first place begins a hidden file's name, not an extension. "trace.log" becomes
    // "trace-utf8.log"; "dump" becomes "dump-utf8.logcat" when its text reads as threadtime, else
    // "dump-utf8".
    const auto dot = fileName.rfind('.');
    // A name without an extension tells no kind: a dump converted under it would not be read.
    const std::string converted = dot == std::string::npos || dot == 0
                                      ? fileName + "-utf8" +
                                            (LogcatDecoder::looksLikeThreadtime(asciiOf(bytes, *text)) ? ".logcat" : "")
                                      : fileName.substr(0, dot) + "-utf8" + fileName.substr(dot);
    return fileName + " is UTF-16 text (" + (text->littleEndian ? "little" : "big") + "-endian" +
           (text->byteOrderMark ? "" : ", without a byte-order mark") +
           "), as Windows PowerShell saves a command's output; Lumivane reads UTF-8. Convert it first, e.g. `iconv -f " +
           encoding + " -t UTF-8 " + fileName + " > " + converted + "`, and open the converted file.";
}

/// The kind a text file was taken for, as the refusal names it.
std::string kindName(const SourceDescriptor& kind) {
    if (kind.id == SourceDescriptor::logcat().id) return "an Android logcat dump";
    if (kind.id == SourceDescriptor::console().id) return "a LumivaneKit export";
    return "a text log";
}

}  // namespace

std::optional<std::string> notUtf8(std::string_view head, const std::string& fileName) {
    // Only UTF-16 is told here: bytes in some other encoding give none, and are weighed by
    // binaryBytes when notText is asked.
    return utf16Words(head, fileName);
}

// Walks the bytes once, counting NUL bytes and ill-formed sequences, and hands the counts back
// only when one of the two limits at the end is passed. Empty input passes neither.
std::optional<Binary> binaryBytes(std::string_view head) {
    Binary seen;
    seen.bytes = head.size();
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass the
    // ASCII test below.
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    const auto length = static_cast<int32_t>(head.size());
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            if (bytes[i] == 0) {
                // A run is counted at its first byte: a, NUL, NUL, b, NUL gives 3 NUL bytes in 2
                // runs.
                seen.nulRuns += i == 0 || bytes[i - 1] != 0;
                ++seen.nulBytes;
            }
            ++i;
            continue;
        }
        const int32_t start = i;
        UChar32 c;
        // Moves `i` past the sequence and makes `c` negative when it is ill-formed, which is why
        // `start` was saved. If the head ends with E2 82, two bytes of a three-byte character, the
        // lead byte calls for 2 more and 2 bytes are left, so they are not counted; a final FF
        // calls for none and is counted.
        U8_NEXT(bytes, i, length, c);
        // A sequence cut by the end of the bytes looked at is no fault of the file's.
        if (c < 0 && !(i == length && U8_COUNT_TRAIL_BYTES(bytes[start]) >= length - start))
            seen.invalidUtf8 += static_cast<size_t>(i - start);
    }
    // Exactly half is still text: of 10 bytes, 5 invalid ones are let through and 6 are not.
    if (seen.nulRuns > 1 || seen.invalidUtf8 * 2 > seen.bytes) return seen;
    return std::nullopt;
}

std::optional<std::string> notText(std::string_view head, const std::string& fileName, const SourceDescriptor& kind) {
    // UTF-16 must be ruled out first: its zero high bytes would count as many separate NUL runs,
    // and the file would be called binary.
    if (auto words = utf16Words(head, fileName)) return words;
    const auto binary = binaryBytes(head);
    if (!binary) return std::nullopt;
    const std::string start = fileName + " is not a text log: ";
    const std::string taken = ", so it cannot be read as " + kindName(kind) + ". ";
    // When both limits are passed, the NUL bytes are the reason given.
    if (binary->nulRuns > 1)
        return start + "its first " + Text::counted(binary->bytes, "byte") + " hold " +
               Text::counted(binary->nulBytes, "NUL byte") + " in " + std::to_string(binary->nulRuns) +
               " places, as binary data does (a compressed file, an archive, another program's file)" + taken +
               "Open the log's text itself; unpack a compressed one first.";
    return start + std::to_string(binary->invalidUtf8) + " of its first " + Text::counted(binary->bytes, "byte") +
           " are no UTF-8 text, as in binary data or text in another encoding" + taken +
           "Open the log's text itself; unpack a compressed one first, and convert text in another encoding to UTF-8 "
           "(e.g. `iconv -f <its encoding> -t UTF-8 " +
           fileName + " > <new name>`).";
}

// A DLT file gets at most two sentences, one on what was not read and then one on missing times,
// which undated gives only if rows were kept. Either may stand alone.
std::optional<std::string> notOfItsKind(EventStore& store, const std::string& fileName, int64_t rows,
                                        const CaptureSession::Losses& losses, uint64_t fileBytes) {
    const std::string& kind = store.descriptor().id;
    if (kind == SourceDescriptor::dlt().id) {
        auto said = laterVersion(fileName, rows, losses.laterVersionBytes, fileBytes);
        if (!said) said = dltShortfall(fileName, rows, losses.skippedBytes, losses.cutBytes, fileBytes);
        const auto time = undated(fileName, rows, losses.undatedRows);
        if (!time) return said;
        return said ? *said + " " + *time : time;
    }
    // Only lines the logcat decoder kept as text lack a tag: rows of another decoder (a copy of a
    // logcat window, read as an export) are not lines of a dump.
    if (kind == SourceDescriptor::logcat().id && losses.plainLines > 0) return logcatShortfall(store, fileName, rows);
    return std::nullopt;
}

std::string unreadLines(const UnreadLines& unread, const std::string& of) {
    const uint64_t total = unread.total();
    if (total == 0) return {};
    using Why = UnreadLines::Why;
    // Gives an empty string for a reason that did not occur; the loop below drops it, so the list
    // has no zero counts and no stray commas.
    const auto clause = [&](Why why, std::string_view one, std::string_view many) -> std::string {
        const uint64_t n = unread.count(why);
        if (n == 0) return {};
        return std::to_string(n) + " " + std::string(n == 1 ? one : many);
    };
    std::string kinds;
    for (const std::string& part :
         {clause(Why::notAnObject, "is no JSON object", "are no JSON objects"),
          clause(Why::notJson, "is not valid JSON", "are not valid JSON"),
          clause(Why::wrongType, "has a member of another type than the format's",
                 "have members of another type than the format's"),
          clause(Why::notAnEntry, "is a record of no log entry", "are records of no log entry")})
        if (!part.empty()) kinds += (kinds.empty() ? "" : ", ") + part;
    const std::string line = "line " + std::to_string(unread.firstLine);
    // For a single line the list of reasons would only repeat that line's own, so it is left out.
    // `first` holds words that continue "line N".
    if (total == 1) return "1 line of " + of + " was not read: " + line + " " + unread.first + ".";
    return Text::counted(total, "line") + " of " + of + " were not read (" + kinds + "); the first, " + line + ", " +
           unread.first + ".";
}

// The time is read when the returned factory runs, not when it is made, and each decoder keeps the
// figure it got, so a file modified during the load does not shift its dates. Both captures are
// copies, as the factory may outlive the arguments.
RowDecoderFactory dltFileDecoder(const std::string& path, WallClock now) {
    return [path, now] {
        struct stat status {};
        // Seconds with a fraction: 5 s and 500000000 ns become 5.5.
        const double written =
            ::stat(path.c_str(), &status) == 0
                ? static_cast<double>(status.st_mtim.tv_sec) +
                      std::chrono::duration<double>(std::chrono::nanoseconds(status.st_mtim.tv_nsec)).count()
                : now();
        return std::make_unique<DLTDecoder>([written] { return written; }, DecoderInput::file);
    };
}

}  // namespace FileContents
