#pragma once
// search_logs: an agent's question about the log the engine has captured. The arguments become
// one LogQuery (search text, lowest level, subsystem, time bounds); the answer counts every
// match and carries the newest of them, shaped for the kind of source, beside the capture status.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/CaptureStatus.hpp"
#include "store/EventStore.hpp"
#include "store/LogQuery.hpp"
#include "rows/LogRow.hpp"
#include "rows/SourceDescriptor.hpp"
#include "engine/ToolError.hpp"

/// The tool arguments of search_logs, as the agent gave them.
struct SearchArgs {
    std::optional<std::string> query = {};
    std::optional<std::string> deviceId = {};
    std::optional<std::string> level = {};
    std::optional<std::string> subsystem = {};
    std::optional<std::string> since = {};
    std::optional<std::string> until = {};
    std::optional<int64_t> limit = {};

    bool operator==(const SearchArgs&) const = default;
};

namespace SearchLogsTool {

/// One result row. Which optional fields a row has depends on the kind of source: unified-log
/// rows have the console fields, DLT rows ecu/app/context/type, logcat rows tag/pid/tid.
struct Row {
    std::string id;
    std::string timestamp;
    std::string level;
    std::optional<std::string> subsystem = {};
    std::optional<std::string> category = {};
    std::string deviceId;
    std::optional<std::string> process = {};
    std::string message;
    /// The bytes of the message left out after its first `maxMessageBytes`; absent when whole.
    std::optional<int64_t> messageCutBytes = {};
    std::optional<std::string> file = {};
    std::optional<std::string> function = {};
    std::optional<int64_t> line = {};
    std::optional<RowContext> ctx = {};
    std::optional<std::string> kind = {};
    std::optional<std::string> ecu = {};
    std::optional<std::string> app = {};
    std::optional<std::string> context = {};
    std::optional<std::string> type = {};
    std::optional<std::string> tag = {};
    std::optional<std::string> pid = {};
    std::optional<std::string> tid = {};

    bool operator==(const Row&) const = default;
};

/// What a search reads of the capture engine.
struct Capture {
    const SourceDescriptor& descriptor;
    const std::string& dbPath;
    const std::string& sourceID;
    const std::string& sourceName;
    /// The store holds a loaded file rather than a live capture: searches without time bounds
    /// cover the whole file, not the day before now.
    bool filledByFile = false;
    /// The file a load is still storing into the store (its name and format), none otherwise:
    /// the answer then says that its count will grow.
    std::optional<std::string> loading = {};
    /// Why since and until find none of the loaded file's rows, which carry the load's time; none
    /// when the rows carry their own.
    std::optional<std::string> windowNote = {};
};

/// The capture status of the store the search has open (the engine's storeStatus without a note).
using StatusOf = std::function<CaptureStatus(EventStore&)>;

constexpr int64_t defaultLimit = 50;
constexpr int64_t maxLimit = 100;
/// Searches of a live capture without time bounds cover this many seconds before now (DLT
/// captures and loaded files excepted: they are searched whole).
constexpr double defaultWindowSeconds = 86'400;
/// The most different terms (words, field and context filters) one search runs; a repeated
/// term counts once.
constexpr size_t maxTerms = 256;
/// The longest search text read, in bytes.
constexpr size_t maxQueryBytes = 16'384;
/// A row's message in an answer is cut after this many bytes (at a character boundary).
constexpr size_t maxMessageBytes = 4'096;
/// An answer, as the reply line that carries it, stays below this many bytes: an agent host
/// fails on longer lines, and a context window holds far less.
constexpr size_t maxAnswerBytes = 1'000'000;

/// "trace", "debug", "info", "warning", "error" or "fault".
std::string levelName(LumivaneLogLevel level);

/// The deviceId of the source whose rows a store with `descriptorID` holds, which each of its
/// rows carries and its status names: "dlt" for DLT rows, "android" for logcat rows, and
/// `sourceID` ("local", or a simulator's or device's udid) for journal rows.
std::string heldDeviceId(std::string_view descriptorID, const std::string& sourceID);

/// The refusal of a search whose `deviceId` names another source than the one `capture` holds
/// (letter case ignored; an empty deviceId names none); none when it names that one.
std::optional<ToolError> otherSource(const std::optional<std::string>& deviceId, const Capture& capture);

/// The result row of one stored row. `descriptorID` picks the row shape (DLT, logcat, or the
/// unified log for any other); `sourceID` is the deviceId of unified-log rows.
Row row(int64_t seq, const LogRow& logRow, std::string_view descriptorID, const std::string& sourceID);

/// The bytes `json` takes in a tool result's reply line: compact, with every "/" escaped, as
/// the text of a JSON string.
size_t wireBytes(const nlohmann::ordered_json& json);

/// An internet date-time (RFC 3339: "Z" or a ±hh:mm offset, also written ±hhmm; fractional
/// seconds optional; a space may stand for the "T") in microseconds since 1970, rounded half
/// away from zero; no value for any other text.
std::optional<int64_t> microseconds(const std::string& text);

/// The number of different terms in a parsed search: each word of a full-text term, each field
/// filter and each context filter once, however often it comes.
size_t termCount(const QueryNode& node);

/// How many of the newest matches an answer carries: 50 when absent, else 1 to 100.
int64_t keptCount(std::optional<int64_t> limit);

}  // namespace SearchLogsTool

/// The answer of search_logs.
struct SearchResponse {
    int64_t matched = 0;   // stored rows that match the whole query
    int64_t returned = 0;  // rows in `logs`
    CaptureStatus status;
    std::vector<SearchLogsTool::Row> logs;
    /// How the query was read where that may surprise, that a load is still storing, and how
    /// many rows were left out to keep the answer within its size; absent when none applies.
    std::optional<std::string> note = {};

    bool operator==(const SearchResponse&) const = default;
};

/// The search's query for a capture with `descriptor`: the search text, the level, the
/// subsystem and the time bounds, joined by AND. `now` (seconds since 1970) anchors the
/// 24-hour window used when neither bound is given; without it (a loaded file), as for a DLT
/// capture, such a search covers every stored row. Refused, with a sentence that names what
/// is read, for a text past its bounds (length, number of terms), a level that names no level
/// and a time bound that is no date-time; an empty level, since or until counts as absent.
/// `oldestStored`, when given, is a `ts` that no stored row is older than: a 24-hour window that
/// starts at or before it holds every row and is left out.
std::expected<LogQuery, ToolError> searchQuery(const SearchArgs& args, const SourceDescriptor& descriptor,
                                               std::optional<double> now,
                                               std::optional<int64_t> oldestStored = std::nullopt);

namespace SearchLogsTool {

/// The whole search on the engine's store: the source check, the count, the newest `limit`
/// matches by storage order shown newest first, and the status, all read in one transaction
/// of one connection. Refusals: a deviceId of another source than the one the store holds
/// (otherSource), a store that does not open, and the arguments `searchQuery` refuses.
std::expected<SearchResponse, ToolError> search(const SearchArgs& args, const Capture& capture, double now,
                                                const StatusOf& statusOf);

/// Cuts each row's message after `maxMessageBytes`, and keeps as many of the newest rows as fit
/// in `maxAnswerBytes` with the rest of the answer; then the note says how many were left out
/// and how to narrow the search.
void bound(SearchResponse& response);

}  // namespace SearchLogsTool

namespace SearchLogsTool {
/// Absent optional fields are left out; `line` is a number, `ctx` an object.
void to_json(nlohmann::ordered_json& json, const Row& row);
}  // namespace SearchLogsTool

void to_json(nlohmann::ordered_json& json, const SearchResponse& response);
