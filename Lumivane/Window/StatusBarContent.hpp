#pragma once
// What a main window's status bar shows, worked out from plain values the window reads off its
// state. The bar is redrawn on every poll of a busy store, so this only reads fields and formats
// numbers: no file-system access, no formatter objects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sources/SocketSource.hpp"
#include "Window/WindowMode.hpp"
#include "devices/SourceRef.hpp"

/// A count of bytes in decimal units: "1 byte", "N bytes" below 1000; else KB, MB, GB or TB
/// (1000 each) with at most 0, 1, 2 and 2 decimals, rounded half away from zero, trailing zeros
/// dropped, "." as the decimal point. A value that rounds to 1000 of a unit moves to the next
/// (999,999 bytes is "1 MB"). Negative counts carry a "-" before the same text.
std::string formatByteCount(int64_t bytes);

/// Everything the bar reads from its window.
struct StatusBarInputs {
    using Mode = WindowMode;

    /// The window's live capture (live mode).
    struct Live {
        /// The window's source exists and runs.
        bool running = false;
        /// The capture ended by itself.
        bool offline = false;
        /// Why the source's last run ended.
        std::optional<std::string> endReason;
        /// The source's loss warning: the short summary and its explanation.
        std::optional<std::string> lossSummary;
        std::string lossExplanation;
        /// The picked capture target: its symbol, name and system version are shown.
        SourceRef activeSource;
        bool operator==(const Live&) const = default;
    };

    /// The window's socket source of the mode's kind (DLT server, Android device, remote
    /// computer).
    struct Connection {
        SocketSource::Status status;
        /// The host, or the device serial for Android.
        std::string host;
        /// Written after the host with ":"; none for Android.
        std::optional<uint16_t> port;
        /// The window stopped it (Pause); a disconnected source then reads as paused.
        bool paused = false;
        bool operator==(const Connection&) const = default;
    };

    /// The followed instance's header.
    struct Instance {
        enum class Tone { live, busy, idle, trouble };
        std::string title;
        std::string state;
        Tone tone = Tone::idle;
        bool operator==(const Instance&) const = default;
    };

    /// The window's file import.
    struct File {
        std::optional<std::string> error;
        bool running = false;
        std::string formatName;
        bool operator==(const File&) const = default;
    };

    Mode mode = Mode::chooser;
    /// Rows matching the window's query, and all rows of the store.
    int64_t rowCount = 0;
    int64_t totalCount = 0;
    /// The store's sampled on-disk size.
    int64_t databaseSize = 0;
    /// The window's byte cap; below 1 means no limit.
    int64_t byteLimit = 0;
    Live live;
    /// None while the window has no such source yet.
    std::optional<Connection> connection;
    std::optional<Instance> instance;
    std::optional<File> file;
    /// Why the window's store could not be read at its last read (SQLite's message); none once
    /// a read succeeds again. The table keeps showing what it read before.
    std::optional<std::string> readFailure;

    bool operator==(const StatusBarInputs&) const = default;
};

/// One element of the bar's leading segment, in order from the left.
struct StatusItem {
    enum class Kind { text, icon, dot, separator, spinner };
    enum class Tone { primary, secondary, yellow, green, orange, red, accent };

    Kind kind = Kind::text;
    /// The words of a text; the symbol name of an icon.
    std::string text;
    Tone tone = Tone::secondary;
    /// The hover text; empty for none.
    std::string help;
    /// A text that gives way when the bar is narrow (others keep their width): broken between
    /// words onto a few lines, cut after a whole word when even those are too few, so that its
    /// start (what happened and what to do) stays readable; its help holds the whole.
    bool elided = false;

    bool operator==(const StatusItem&) const = default;

    static StatusItem words(std::string text, Tone tone = Tone::secondary, std::string help = {}) {
        return {Kind::text, std::move(text), tone, std::move(help), false};
    }
    static StatusItem icon(std::string symbol, Tone tone = Tone::secondary) {
        return {Kind::icon, std::move(symbol), tone, {}, false};
    }
    static StatusItem dot(Tone tone) { return {Kind::dot, {}, tone, {}, false}; }
    static StatusItem separator() { return {Kind::separator, {}, Tone::secondary, {}, false}; }
    static StatusItem spinner() { return {Kind::spinner, {}, Tone::secondary, {}, false}; }
};

struct StatusBarContent {
    /// The size block at the right end.
    struct Size {
        /// "—" for an empty store, else the size, with " / " and the limit when there is one.
        std::string text;
        /// At 90 % of the limit or more: icon and text turn red.
        bool near = false;
        std::string help;
        bool operator==(const Size&) const = default;
    };

    /// Before the flexible space.
    std::vector<StatusItem> segment;
    /// Visible and total rows, "12 / 40", followed by the word "lines"; none in chooser mode.
    std::optional<std::string> counts;
    /// After a separator; none in chooser and file mode.
    std::optional<Size> size;

    static constexpr const char* countsHelp = "Visible / total entries";
    /// The state of a connection that failed; its reason follows the source.
    static constexpr const char* failedText = "Not connected";
    static constexpr const char* limitHelp =
        "On-disk size of this capture vs. the limit (Ctrl+, to change). The oldest entries roll off at the limit.";
    static constexpr const char* noLimitHelp =
        "Approximate on-disk size of this capture session (data + write-ahead log)";

    bool operator==(const StatusBarContent&) const = default;
};

StatusBarContent statusBarContent(const StatusBarInputs& inputs);
