#pragma once
// Decodes Android logcat text in the `threadtime` format, as `logcat -v threadtime` prints it:
//   01-15 10:23:45.678  1234  5678 I MyTag: Loaded 3 items
// `logcat -v color` wraps each line in SGR escapes (ESC "[38;5;196m" … ESC "[0m"): they are
// removed before a line is read, so no row keeps one.
// Rows follow the built-in `logcat` descriptor: s0 tag, s1 pid, s2 tid. Lines that are not
// threadtime lines still become rows (level Info, the whole line as message), so continuation
// text and stray output stay visible. A live stream dates them at decoding; a file dates them
// with the row before (a stack trace sits with the entry it continues), so that a loaded dump's
// rows keep the dump's own times.
#include "Platform/WallClock.hpp"
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rows/LogRow.hpp"
#include "decoders/RowDecoder.hpp"

class LogcatDecoder final : public RowDecoder {
public:
    /// Wall-clock time in seconds since 1970.

    /// The format carries no year. The first line is read in the year `now()` has when the
    /// decoder is made (local time), and each line after in the year of the line before, except
    /// that a month more than six months before the last line's starts the next year (a dump from
    /// December into January keeps its order). A date more than a day after the clock (looked at
    /// again before it is believed) is last year's: a dump is never from the future.
    explicit LogcatDecoder(WallClock now, DecoderInput input = DecoderInput::live);

    /// One row per complete non-empty line, except lines beginning with "-" (logcat's buffer
    /// banners). A line longer than LineSplitter::maxLineBytes is dropped and counted.
    /// From a file, lines that are not threadtime before the first that is wait for its time;
    /// at most `maxHeldLines` of them and `maxHeldBytes` of their text wait: past that, they are
    /// dated at decoding, and the lines after them take that time until a threadtime line comes.
    std::vector<LogRow> consume(std::string_view bytes) override;
    /// From a file: the last line without a line feed, and the lines still waiting for a time
    /// (the file held no threadtime line), dated at decoding.
    std::vector<LogRow> finish() override;

    static constexpr size_t maxHeldLines = 10'000;
    static constexpr size_t maxHeldBytes = LineSplitter::maxLineBytes;

    /// Over-long lines dropped so far.
    uint64_t droppedLines() const { return lines_.droppedLines(); }
    Losses losses() const override {
        return {.droppedLines = lines_.droppedLines(), .plainLines = plainLines_, .nulBytes = lines_.nulBytes()};
    }

    /// True when one of the complete lines in the first 8192 bytes is a threadtime line.
    static bool looksLikeThreadtime(std::string_view bytes);

    /// The level of a priority letter (upper case only): V D I W E F A S.
    static std::optional<LumivaneLogLevel> levelForLetter(char letter);

    struct Parsed {
        double timestamp = 0;
        std::string pid;
        std::string tid;
        LumivaneLogLevel level = LumivaneLogLevel::Info;
        std::string tag;
        std::string message;
    };

private:
    /// A line's date and time as written (month 1 to 12), without a year.
    struct Written {
        int month = 0, day = 0, hour = 0, minute = 0, second = 0;
        double fraction = 0;
    };
    /// The parts of a threadtime line (valid UTF-8), its time left unset and its date and time
    /// in `written`; none when the line is not one.
    static std::optional<Parsed> parse(std::string_view line, Written& written);
    /// The local time of `written` in `year`; none when no date can be formed.
    std::optional<double> localTime(const Written& written, int year);
    /// The time of a line's date and time, in the year the lines before it lead to.
    double timeOf(const Written& written);

    void decodeLine(std::string_view line, std::vector<LogRow>& rows);
    /// A file's line that is not threadtime: the time of the row before, or held for the first
    /// threadtime line's.
    void dateUnparsed(LogRow&& row, std::vector<LogRow>& rows);
    /// The held rows, dated `time`, into `rows`.
    void releaseHeld(double time, std::vector<LogRow>& rows);

    /// The local time of the last minute read (mktime looks up the zone each time: a call per
    /// line was a good part of a file load); a dump's lines share their minutes.
    struct MinuteStart {
        int year = -1, month = -1, day = -1, hour = -1, minute = -1;
        time_t start = 0;
    };

    LineSplitter lines_;
    WallClock now_;
    double lookedAt_;  // the clock's time when last asked for the year's sake
    int year_;         // the year of the last line read
    int month_ = 0;    // the month of the last line read; 0 before the first
    DecoderInput input_;
    MinuteStart minute_;
    std::optional<double> lastTime_;  // the time of the last row given out (file)
    std::vector<LogRow> held_;        // leading lines without a time yet (file)
    size_t heldBytes_ = 0;
    bool coloured_ = false;    // an escape came: lines lose their colour escapes from then on
    uint64_t plainLines_ = 0;  // lines that are not threadtime, kept as text rows
};
