/*
 * Turns one snapshot of an instance's status, link and window counts into the finished strings of
 * a header. make takes the title, folder and state sentence from row texts, then lets the link
 * kind choose state, tone and detail, and ends with the notices, which don't depend on that
 * choice. The paused case gets its sentence from resumeSentence, which can also be called alone.
 * Nothing is kept between calls.
 */
#include "Instances/InstanceHeaderText.hpp"

#include "Platform/Text.hpp"
#include "Platform/WallClock.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "Instances/InstanceDirectory.hpp"
#include "Instances/InstanceRowText.hpp"

namespace {

using HeaderKind = InstanceHeaderText::Link::Kind;
using HeaderReason = InstanceHeaderText::Restart::Reason;
using Tone = InstanceHeaderText::Tone;
using R = InstanceRowText;

// Counts come from the instance: sums and differences stop at the ends of the range.
int64_t plus(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // An addition overflows only when both operands have the same sign, so the sign of b alone
    // tells which end was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t minus(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    // A difference passes the upper end only when b is negative: the largest value minus -1 stays
    // the largest value.
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Only exactly 1 takes the singular, so zero reads "0 rows".
std::string counted(int64_t count, const char* one, const char* many) {
    return R::countText(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string InstanceHeaderText::resumeSentence(const InstanceStatus& status, int64_t lastRow, bool storeEnded) {
    // Comes before the arithmetic because lastRow numbers a row of the log that ended; measured
    // against another log's counts it would mean nothing.
    if (storeEnded)
        return "The instance no longer holds the log these rows are from: Resume starts again with the log it has then.";
    // Row numbers go on counting past purged rows, so rows + purgedRows is the number of the
    // newest row. With 100 rows held, 50 purged and lastRow 30, newer is 150 - 30 = 120. A lastRow
    // ahead of the status gives 0, not a negative count.
    const int64_t newer = std::max<int64_t>(0, minus(plus(status.rows, status.purgedRows), lastRow));
    // Purged rows past lastRow never reached the window: 50 - 30 = 20 in the same example, which
    // leaves 100 held. The min keeps held from going below zero whatever counts the instance
    // reports.
    const int64_t dropped = std::min(newer, std::max<int64_t>(0, minus(status.purgedRows, lastRow)));
    const int64_t held = newer - dropped;
    if (dropped > 0)
        return "The instance holds " + counted(held, "row", "rows") +
               " newer than the last one here, and its size limit has dropped " + counted(dropped, "row", "rows") +
               " that never came here. Resume continues with the rows it holds.";
    if (held < 1) return "Resume continues after the last row here.";
    return "The instance holds " + counted(held, "row", "rows") +
           " newer than the last one here; Resume continues after that one.";
}

InstanceHeaderText InstanceHeaderText::make(const Input& input, std::string_view home) {
    const auto& status = input.status;
    InstanceDirectory::Entry entry;
    entry.id = input.origin;
    // The entry is always marked connected, whatever input.link says, so the row texts describe
    // the instance itself; the window's real link is worded in the switch below.
    entry.link = InstanceDirectory::Link::connected();
    entry.status = status;
    entry.thisMac = input.thisMac;
    const auto row = R::make(entry, home, wallNow());

    InstanceHeaderText header;
    header.title = row.title;
    std::vector<std::string> place;
    if (row.folder && !row.folder->empty()) place.push_back(*row.folder);
    if (auto machine = R::machineText(input.thisMac, status); !machine.empty()) place.push_back(std::move(machine));
    if (auto address = R::addressText(input.origin)) place.push_back(std::move(*address));
    // The separator goes in only once something stands before it, so a missing folder, machine or
    // address leaves no stray dot.
    for (const auto& part : place) header.place += (header.place.empty() ? "" : " · ") + part;
    const bool hasFolder = row.folder && !row.folder->empty();
    // With a folder, place.front() is that folder, and cutting its length leaves the rest with its
    // separator: "~/logs · mini" gives " · mini". A folder alone leaves nothing, and without a
    // folder the whole place is the end.
    header.placeEnd = hasFolder && place.size() > 1 ? header.place.substr(place.front().size())
                      : hasFolder                   ? ""
                                                    : header.place;

    // The window may hold rows newer than the status counts. With status.rows 100, purgedRows 50
    // and lastRow 160, the instance is said to have 110 rows, not 100.
    const int64_t inInstance = std::max(status.rows, minus(input.lastRow, status.purgedRows));
    std::string instancePart = inInstance < 1 ? "No rows in the instance"
                                              : R::countText(inInstance) + " " + Text::noun(inInstance == 1, "row") +
                                                    " in the instance";
    // The size is left out when it is unknown or zero, and when there are no rows to measure.
    if (inInstance >= 1 && status.storeBytes && *status.storeBytes > 0)
        instancePart += " (" + R::sizeText(*status.storeBytes) + ")";
    const std::string windowPart = input.windowRows != 0 ? R::countText(input.windowRows) + " in this window"
                                                         : "none in this window";

    // Set for the link kinds whose counts may be out of date; it marks the instance's half of the
    // counts line, never the window's.
    bool lastHeard = false;
    const auto& link = input.link;
    // Each kind sets state, tone and detail itself. There is no default branch: a kind without a
    // case would keep an empty state and detail and the busy tone.
    switch (link.kind) {
    case HeaderKind::reconnecting:
        header.state = "Reconnecting…";
        header.tone = Tone::trouble;
        header.detail = "No connection since " + R::timeOfDay(link.since) +
                        ". The rows stay, and nothing is skipped when it is back.";
        lastHeard = true;
        break;
    case HeaderKind::gone:
        header.state = "The instance quit";
        header.tone = Tone::trouble;
        header.detail = "Nothing answers where it was since " + R::timeOfDay(link.since) + ". ";
        if (status.keptAlive == true)
            header.detail += "Its login service starts a new one: open that from the start page. ";
        header.detail += "The rows it sent stay in this window.";
        lastHeard = true;
        break;
    case HeaderKind::failed:
        header.state = "Cannot show this instance";
        header.tone = Tone::trouble;
        header.detail = link.message;
        lastHeard = true;
        break;
    case HeaderKind::connecting:
        header.state = "Connecting…";
        header.tone = Tone::busy;
        header.detail = row.state;
        break;
    case HeaderKind::waiting:
        header.state = "Waiting for a log";
        header.tone = Tone::idle;
        header.detail = input.windowRows != 0
                            ? "The instance has no log to send at the moment. The rows below are the last it sent."
                            : "The instance has not begun to send a log. Its rows appear here when it has one.";
        break;
    case HeaderKind::loading:
        header.state = "Loading…";
        header.tone = Tone::busy;
        header.detail = row.state;
        break;
    case HeaderKind::live:
        // A live link is not enough for "Live": the instance must also be capturing, or the header
        // turns idle and gives the stop time if one is known.
        if (status.capturing) {
            header.state = "Live";
            header.tone = Tone::live;
            header.detail = row.state;
        } else {
            header.state = "Not capturing";
            header.tone = Tone::idle;
            header.detail = input.stoppedAt
                                ? "The instance stopped capturing at " + R::timeOfDay(*input.stoppedAt) + "."
                                : std::string("The instance is not capturing.");
            header.detail += " Its rows stay here; new ones appear when it captures again.";
        }
        break;
    case HeaderKind::paused:
        header.state = "Paused";
        header.tone = Tone::idle;
        // lastHeard stays false here, since a paused window is still connected and the counts need
        // no caveat.
        header.detail = "This window takes no rows; it stays connected as a viewer. " +
                        resumeSentence(status, input.lastRow, input.storeEnded);
        break;
    }
    // Has to come before the two halves are joined, so that the words follow the instance's count.
    if (lastHeard) instancePart += " when last heard from";
    header.counts = instancePart + " · " + windowPart;

    // An absent count and a zero count both mean no notice. The notices are independent, so
    // several can show at once, in this order.
    if (status.droppedLines && *status.droppedLines > 0)
        header.notices.push_back("The instance dropped " + counted(*status.droppedLines, "line", "lines") +
                                 " of the log: its store could not keep up.");
    if (status.systemDropped && *status.systemDropped > 0)
        header.notices.push_back("The system dropped " + counted(*status.systemDropped, "message", "messages") +
                                 " for the instance's log stream, which could not keep up.");
    if (input.lost > 0)
        header.notices.push_back("The instance's size limit dropped " + counted(input.lost, "row", "rows") +
                                 " before " + (input.lost == 1 ? "it" : "they") + " reached this window.");
    // Each reason supplies the first sentence, and the closing one about the window starting again
    // is shared. The source name for a replaced log comes from the current status.
    if (const auto& restart = input.restart) {
        const std::string t = R::timeOfDay(restart->at);
        std::string sentence;
        switch (restart->reason) {
        case HeaderReason::cleared: sentence = "The instance's log was cleared at " + t + "."; break;
        case HeaderReason::replaced:
            sentence = "The instance started a new log at " + t + " (" + R::sourceName(status, input.thisMac) + ").";
            break;
        case HeaderReason::whileAway:
            sentence = "The instance's log was replaced while the connection was down (" + t + ").";
            break;
        case HeaderReason::anotherInstance:
            sentence = "Another instance answers at this address since " + t + ".";
            break;
        }
        header.notices.push_back(sentence + " This window started again with it.");
    }
    if (input.clearedAt)
        header.notices.push_back("Cleared in this window at " + R::timeOfDay(*input.clearedAt) +
                                 ". It shows the rows that arrived here since; the instance keeps its own.");
    return header;
}
