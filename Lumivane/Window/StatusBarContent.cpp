#include "Window/StatusBarContent.hpp"

#include <array>
#include <cstdio>

#include "Platform/Text.hpp"
#include "Support/ShownText.hpp"
#include "capture/CaptureChildren.hpp"

std::string formatByteCount(int64_t bytes) {
    // Qt's formattedDataSize keeps a fixed number of decimals ("1.00 MB"); the bar wants the
    // platform file style's adaptive precision, so the digits are made here from integers.
    const bool negative = bytes < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) return sign + Text::counted(magnitude, "byte");

    static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
    static constexpr std::array<int, 4> decimals = {0, 1, 2, 2};
    uint64_t unit = 1000;
    for (size_t i = 0;; ++i, unit *= 1000) {
        const uint64_t scale = decimals[i] == 0 ? 1 : decimals[i] == 1 ? 10 : 100;
        // One step is the smallest shown amount; it is even, so half a step is exact.
        const uint64_t step = unit / scale;
        const uint64_t steps = magnitude / step + (magnitude % step >= step / 2 ? 1 : 0);
        if (steps >= 1000 * scale && i + 1 < units.size()) continue;
        std::string text = sign + std::to_string(steps / scale);
        uint64_t fraction = steps % scale;
        int digits = decimals[i];
        while (digits > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        if (digits > 0) {
            std::string shown = std::to_string(fraction);
            text += "." + std::string(static_cast<size_t>(digits) - shown.size(), '0') + shown;
        }
        return text + " " + units[i];
    }
}

namespace {

using Item = StatusItem;
using Tone = StatusItem::Tone;
using Mode = StatusBarInputs::Mode;

// A reason or warning that gives way when the bar is narrow, the whole of it the hover text. A
// child's account of its end ("(lumivane-log: exit status 1)") is detail: only the hover text
// keeps it, so what shows is the cause and the advice.
// The core's texts mark commands with backticks for the tool's Markdown readers: the bar shows
// the words alone.
Item reasonItem(const std::string& whole, Tone tone = Tone::secondary) {
    const std::string shown = ShownText::plain(whole);
    Item reason = Item::words(CaptureChildren::splitReason(shown).lead, tone, shown);
    reason.elided = true;
    return reason;
}

// State, source, then why: a failure or an end reads after what failed or ended.
void connectionSegment(std::vector<Item>& out, const std::optional<StatusBarInputs::Connection>& source,
                       const char* symbol, const char* connectedText) {
    using Kind = SocketSource::Status::Kind;
    const auto kind = source ? source->status.kind : Kind::connecting;
    const bool paused = source && source->paused && kind == Kind::disconnected;
    switch (kind) {
    case Kind::connecting:
        out.push_back(Item::dot(Tone::yellow));
        out.push_back(Item::words("Connecting…"));
        break;
    case Kind::connected:
        out.push_back(Item::dot(Tone::green));
        out.push_back(Item::words(connectedText));
        break;
    case Kind::disconnected:
        out.push_back(Item::dot(paused ? Tone::secondary : Tone::orange));
        out.push_back(Item::words(paused ? "Paused" : "Disconnected"));
        break;
    case Kind::failed:
        out.push_back(Item::dot(Tone::red));
        out.push_back(Item::words(StatusBarContent::failedText));
        break;
    }
    if (!source) return;
    out.push_back(Item::separator());
    out.push_back(Item::icon(symbol));
    std::string endpoint = source->host;
    if (source->port) endpoint += ":" + std::to_string(*source->port);
    out.push_back(Item::words(std::move(endpoint), Tone::primary));
    // The failure, or why the stream ended (the peer's word, a read error, the peer's close).
    const bool ended = kind == Kind::failed || (kind == Kind::disconnected && !paused);
    if (ended && !source->status.text.empty()) out.push_back(reasonItem(source->status.text));
}

void liveSegment(std::vector<Item>& out, const StatusBarInputs::Live& live) {
    if (live.offline) {
        out.push_back(Item::icon("bolt.horizontal.circle", Tone::orange));
        out.push_back(Item::words("Disconnected"));
    } else {
        out.push_back(Item::words(live.running ? "Capturing" : "Paused"));
    }
    out.push_back(Item::separator());
    out.push_back(Item::icon(live.activeSource.symbol));
    out.push_back(Item::words(live.activeSource.name, Tone::primary));
    out.push_back(Item::words(live.activeSource.osVersion));
    if (live.offline && live.endReason) out.push_back(reasonItem(*live.endReason));
    if (live.lossSummary) {
        out.push_back(Item::separator());
        out.push_back(Item::icon("exclamationmark.triangle.fill", Tone::yellow));
        out.push_back(
            Item::words(ShownText::plain(*live.lossSummary), Tone::primary, ShownText::plain(live.lossExplanation)));
    }
}

void instanceSegment(std::vector<Item>& out, const std::optional<StatusBarInputs::Instance>& instance) {
    if (!instance) return;
    using InstanceTone = StatusBarInputs::Instance::Tone;
    Tone tone = Tone::secondary;
    switch (instance->tone) {
    case InstanceTone::live: tone = Tone::green; break;
    case InstanceTone::busy: tone = Tone::accent; break;
    case InstanceTone::idle: tone = Tone::secondary; break;
    case InstanceTone::trouble: tone = Tone::orange; break;
    }
    out.push_back(Item::dot(tone));
    out.push_back(Item::words(instance->state));
    out.push_back(Item::separator());
    out.push_back(Item::icon("antenna.radiowaves.left.and.right"));
    out.push_back(Item::words(instance->title, Tone::primary));
}

void fileSegment(std::vector<Item>& out, const std::optional<StatusBarInputs::File>& file) {
    if (!file) return;
    if (file->error) {
        out.push_back(Item::icon("exclamationmark.triangle.fill", Tone::orange));
        out.push_back(reasonItem(*file->error));
    } else if (file->running) {
        out.push_back(Item::spinner());
        out.push_back(Item::words("Loading " + file->formatName + "…"));
    } else {
        out.push_back(Item::icon("checkmark.circle.fill", Tone::green));
        out.push_back(Item::words("Loaded " + file->formatName));
    }
}

// A store that cannot be read leaves the table as it was, so the bar says why it stands still.
void readFailureSegment(std::vector<Item>& out, const std::optional<std::string>& failure) {
    if (!failure) return;
    if (!out.empty()) out.push_back(Item::separator());
    out.push_back(Item::icon("exclamationmark.triangle.fill", Tone::orange));
    out.push_back(reasonItem(*failure, Tone::primary));
}

StatusBarContent::Size sizeBlock(int64_t size, int64_t limit) {
    const bool limited = limit >= 1;
    // The whole part of 90 % of the limit, in integers: a double loses the low digits of a
    // large limit.
    const int64_t threshold = limit / 10 * 9 + limit % 10 * 9 / 10;
    StatusBarContent::Size block;
    block.near = limited && size >= threshold;
    if (size < 1) block.text = "—";
    else block.text = formatByteCount(size) + (limited ? " / " + formatByteCount(limit) : "");
    block.help = limited ? StatusBarContent::limitHelp : StatusBarContent::noLimitHelp;
    return block;
}

}  // namespace

StatusBarContent statusBarContent(const StatusBarInputs& inputs) {
    StatusBarContent content;
    auto& segment = content.segment;
    switch (inputs.mode) {
    case Mode::chooser: segment.push_back(Item::words("Ready")); return content;
    case Mode::live: liveSegment(segment, inputs.live); break;
    case Mode::server: connectionSegment(segment, inputs.connection, "car", "Connected — streaming DLT"); break;
    case Mode::android: connectionSegment(segment, inputs.connection, "display", "Connected — streaming logcat"); break;
    case Mode::remoteMac:
        connectionSegment(segment, inputs.connection, "desktopcomputer.and.macbook",
                          "Connected — streaming remote computer");
        break;
    case Mode::instance: instanceSegment(segment, inputs.instance); break;
    case Mode::file: fileSegment(segment, inputs.file); break;
    }
    readFailureSegment(segment, inputs.readFailure);
    char counts[48];
    std::snprintf(counts, sizeof counts, "%lld / %lld", static_cast<long long>(inputs.rowCount),
                  static_cast<long long>(inputs.totalCount));
    content.counts = counts;
    if (inputs.mode != Mode::file) content.size = sizeBlock(inputs.databaseSize, inputs.byteLimit);
    return content;
}
