/*
 * Answers one search_logs call: the arguments become a LogQuery, the query runs on the store of
 * the captured log, and the matches come back as rows beside a count, a status and an optional
 * note. search drives this: otherSource may refuse first, then searchQuery builds the conditions
 * inside the store's snapshot, row shapes each fetched entry for the kind of source, and addNote
 * joins what there is to say about the result. bound has to come last, since it measures the
 * assembled answer, note included, through the to_json functions defined here. Refusals and store
 * failures travel as ToolError values.
 */
#include "engine/SearchLogsTool.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "decoders/ConsoleBridge.hpp"
#include "engine/CaptureNotes.hpp"
#include "engine/QueryNotes.hpp"
#include "store/QueryParser.hpp"
#include "Platform/Json.hpp"
#include "Platform/Text.hpp"
#include "Platform/UnixTime.hpp"
#include "rows/TimestampParser.hpp"

namespace {

// Empty text is blank too, because find_first_not_of then returns npos. Only spaces and tabs count
// as blank: a text holding just a line break still goes to the parser.
bool isBlank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

QueryNode fieldNode(StoreColumn column, FieldOp op, Bind value) {
    return QueryNode::field(FieldPredicate{column, op, std::move(value)});
}

/// A store that could not answer is said so: an empty answer would read as "no match".
ToolError storeFailed(const StoreError& error) { return ToolError{CaptureNotes::unreadableStore(error)}; }

// Several notes can apply to one answer, so a later one is appended after a space instead of
// replacing the earlier one.
void addNote(SearchResponse& response, const std::string& note) {
    response.note = response.note ? *response.note + " " + note : note;
}

/// A bound on the row time, in the store's microseconds.
QueryNode timeBound(FieldOp op, int64_t micros) { return fieldNode(StoreColumn::timestamp(), op, Bind::int_(micros)); }

/// Why a search with since or until found nothing where the window itself is the cause: a since
/// later than its until, or rows that carry the load's time rather than their own.
std::optional<std::string> windowNote(const SearchArgs& args, const SearchLogsTool::Capture& capture, int64_t matched) {
    // An absent, empty or unreadable bound reads as no value here. By the time search asks for
    // this note, searchQuery has already refused an unreadable one, so nothing goes unreported.
    const auto read = [](const std::optional<std::string>& text) {
        return text && !text->empty() ? SearchLogsTool::microseconds(*text) : std::nullopt;
    };
    const auto since = read(args.since), until = read(args.until);
    // Equal bounds are not told: both ends are inclusive, so such a window can still match rows of
    // that exact microsecond. This check does not look at the match count and comes before the
    // capture's own note, so reversed bounds are the cause that gets named.
    if (since && until && *since > *until)
        return "since (" + *args.since + ") is later than until (" + *args.until +
               "): no row lies between them, so none can match. Swap them to search that window.";
    if (matched == 0 && (since || until) && capture.windowNote) return capture.windowNote;
    return std::nullopt;
}

}  // namespace

namespace SearchLogsTool {

std::string levelName(LumivaneLogLevel level) {
    switch (level) {
    case LumivaneLogLevel::Trace: return "trace";
    case LumivaneLogLevel::Debug: return "debug";
    case LumivaneLogLevel::Info: return "info";
    case LumivaneLogLevel::Warning: return "warning";
    case LumivaneLogLevel::Error: return "error";
    case LumivaneLogLevel::Fatal: return "fault";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new level is not handled above.
    return "info";
}

std::optional<int64_t> microseconds(const std::string& text) {
    // The forms are tried in this order and the first that reads the text decides: both with a "T"
    // between date and time, then both with a space.
    static constexpr TimestampParser forms[] = {{'T', true}, {'T', false}, {' ', true}, {' ', false}};
    for (const auto& form : forms)
        if (const auto seconds = form.parse(text)) return UnixTime::micros(UnixTime::fromSeconds(*seconds));
    return std::nullopt;
}

// Each term becomes a string key in a set, so repeats fall together. The first letter (w, f or c)
// keeps a word from colliding with a filter of the same spelling. A full-text term "disk full
// disk" adds two keys, "wdisk" and "wfull". Past maxTerms the walk stops early, so a larger result
// means only "too many" and is not an exact count.
size_t termCount(const QueryNode& node) {
    std::unordered_set<std::string> terms;
    // A lambda cannot call itself by name, so it receives itself as the first argument and passes
    // that on to the children.
    const auto collect = [&](const auto& self, const QueryNode& n) -> void {
        if (terms.size() > maxTerms) return;  // refused anyway: stop counting
        if (const auto* term = n.asFullText()) {
            for (const auto word : Text::splitAtWhitespace(term->raw)) terms.insert("w" + std::string(word));
        } else if (const auto* field = n.asField()) {
            // The operator is part of the key, so the same column and value under two operators
            // are two terms. A filter without a value is told apart by column and operator alone.
            std::string key = "f" + field->column.sql() + "/" + std::to_string(static_cast<int>(field->op)) + "/";
            if (field->value) {
                if (const auto* text = field->value->asText()) key += *text;
                else if (const auto* number = field->value->asInt()) key += std::to_string(*number);
            }
            terms.insert(std::move(key));
        } else if (const auto* context = n.asContext()) {
            // The zero byte marks where the key ends: without it, key "ab" with value "c" and key
            // "a" with value "bc" would count as one term. It is built by count because a "\0"
            // literal would be read as an empty C string.
            terms.insert("c" + context->key + std::string(1, '\0') + context->value);
        }
        for (const auto& child : n.children()) self(self, child);
    };
    collect(collect, node);
    return terms.size();
}

// A limit outside the range is moved to the nearest end, not refused: 0 and -5 give 1, and 500
// gives 100.
int64_t keptCount(std::optional<int64_t> limit) {
    return limit ? std::clamp(*limit, int64_t{1}, maxLimit) : defaultLimit;
}

std::string heldDeviceId(std::string_view descriptorID, const std::string& sourceID) {
    if (descriptorID == SourceDescriptor::dlt().id) return "dlt";
    if (descriptorID == SourceDescriptor::logcat().id) return "android";
    return sourceID;
}

std::optional<ToolError> otherSource(const std::optional<std::string>& deviceId, const Capture& capture) {
    if (!deviceId || deviceId->empty()) return std::nullopt;
    const std::string held = heldDeviceId(capture.descriptor.id, capture.sourceID);
    const std::string& asked = *deviceId;
    if (Text::equalsIgnoringAsciiCase(asked, held)) return std::nullopt;
    // What puts the asked source into the index: the kinds of rows without a device of their own
    // come from their own tools, not from start_capture.
    std::string remedy = "call start_capture with deviceId '" + asked + "'";
    // The id of this source does not depend on the sourceID argument, so an empty one is enough to
    // ask for it.
    if (Text::equalsIgnoringAsciiCase(asked, heldDeviceId(SourceDescriptor::dlt().id, {})))
        remedy = "call connect_dlt_daemon or load_file (a .dlt file)";
    else if (Text::equalsIgnoringAsciiCase(asked, heldDeviceId(SourceDescriptor::logcat().id, {})))
        remedy = "call connect_android_logcat or load_file (a logcat dump)";
    return ToolError{"The index holds the log of '" + held + "' (" + capture.sourceName + "), not of '" + asked +
                     "'. One source is captured at a time: omit deviceId, or " + remedy +
                     " first — that empties the index."};
}

// The slots s0 to s3 mean different things per source: s1 is the app of a DLT row but the pid of a
// logcat row. descriptorID must therefore be that of the store the row came from, or values land
// under the wrong names.
Row row(int64_t seq, const LogRow& logRow, std::string_view descriptorID, const std::string& sourceID) {
    Row r;
    r.id = std::to_string(seq);
    r.timestamp = isoTimestamp(logRow.timestamp);
    r.level = levelName(logRow.level);
    r.message = logRow.message;
    r.deviceId = heldDeviceId(descriptorID, sourceID);
    if (descriptorID == SourceDescriptor::dlt().id) {
        r.ecu = logRow.s0;
        r.app = logRow.s1;
        r.context = logRow.s2;
        r.type = logRow.s3;
    } else if (descriptorID == SourceDescriptor::logcat().id) {
        r.tag = logRow.s0;
        r.pid = logRow.s1;
        r.tid = logRow.s2;
    } else {
        const ConsoleBridge::RowFields fields(logRow);
        r.process = fields.process();
        r.subsystem = fields.subsystem();
        r.category = fields.category();
        r.file = fields.file();
        r.function = fields.function();
        // The kind is set only when it is something other than a plain log entry, which keeps the
        // common row shorter.
        if (fields.kind() != ConsoleBridge::Kind::log) r.kind = fields.kind();
        r.pid = fields.pid();
        r.line = fields.line();
        r.ctx = logRow.ctx;
    }
    return r;
}

void to_json(nlohmann::ordered_json& json, const Row& r) {
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // keys in the answer. The function sits in the namespace of Row because the JSON library finds
    // it there by argument-dependent lookup.
    json = nlohmann::ordered_json::object();
    json["id"] = r.id;
    json["timestamp"] = r.timestamp;
    json["level"] = r.level;
    Json::putIfSet(json, "subsystem", r.subsystem);
    Json::putIfSet(json, "category", r.category);
    json["deviceId"] = r.deviceId;
    Json::putIfSet(json, "process", r.process);
    json["message"] = r.message;
    Json::putIfSet(json, "messageCutBytes", r.messageCutBytes);
    Json::putIfSet(json, "file", r.file);
    Json::putIfSet(json, "function", r.function);
    Json::putIfSet(json, "line", r.line);
    Json::putIfSet(json, "ctx", r.ctx);
    Json::putIfSet(json, "kind", r.kind);
    Json::putIfSet(json, "ecu", r.ecu);
    Json::putIfSet(json, "app", r.app);
    Json::putIfSet(json, "context", r.context);
    Json::putIfSet(json, "type", r.type);
    Json::putIfSet(json, "tag", r.tag);
    Json::putIfSet(json, "pid", r.pid);
    Json::putIfSet(json, "tid", r.tid);
}

std::expected<SearchResponse, ToolError> search(const SearchArgs& args, const Capture& capture, double now,
                                                const StatusOf& statusOf) {
    if (auto refused = otherSource(args.deviceId, capture)) return std::unexpected(std::move(*refused));

    const auto opened = EventStore::open(capture.dbPath, false, capture.descriptor);
    if (!opened) return std::unexpected(ToolError{"log store unavailable: " + opened.error().message()});
    const auto& store = *opened;

    // Count, rows and status come from one read transaction: the reader may store and trim
    // rows meanwhile, and the answer must describe one state of the store.
    auto answer = store->snapshot([&]() -> std::expected<SearchResponse, ToolError> {
        // A loaded file is searched whole: its rows are as old as the file, and no one of its
        // rows marks where the part asked about lies (a crash buffer may come first, a section
        // may carry a clock months off). A live capture's default is the last day.
        const std::optional<double> windowEnd = capture.filledByFile ? std::nullopt : std::optional(now);
        // Read in the same snapshot as the count, so the choice to drop the default window in
        // searchQuery holds for the very rows that are counted.
        const auto oldest = store->reader().oldestTimestampBound();
        if (!oldest) return std::unexpected(storeFailed(oldest.error()));
        const auto query = searchQuery(args, capture.descriptor, windowEnd, *oldest);
        if (!query) return std::unexpected(query.error());
        SearchResponse response;
        // The newest matches by storage order, highest number first; only their presentation
        // follows time.
        auto matches = store->reader().countAndNewest(*query, keptCount(args.limit));
        if (!matches) return std::unexpected(storeFailed(matches.error()));
        // This counts the matches of the whole query, whatever the limit, and stays as it is when
        // bound later drops rows.
        response.matched = matches->count;
        std::vector<int64_t> seqs = std::move(matches->newest);
        std::ranges::reverse(seqs);
        auto fetched = store->reader().fetch(seqs);
        if (!fetched) return std::unexpected(storeFailed(fetched.error()));
        std::vector<EventStore::Entry> entries = std::move(*fetched);
        // The limit has already chosen the rows by storage order, so this sort changes only how
        // they are shown. It is stable: rows with equal timestamps keep the order fetch gave them.
        std::stable_sort(entries.begin(), entries.end(), [](const EventStore::Entry& a, const EventStore::Entry& b) {
            return a.row.timestamp > b.row.timestamp;
        });
        response.logs.reserve(entries.size());
        for (const auto& entry : entries)
            response.logs.push_back(row(entry.seq, entry.row, capture.descriptor.id, capture.sourceID));
        response.returned = static_cast<int64_t>(response.logs.size());
        response.status = statusOf(*store);
        // A failure reported by the status refuses the whole search, even though the rows were
        // read.
        if (response.status.storeFailure) return std::unexpected(ToolError{*response.status.storeFailure});
        if (args.query && !isBlank(*args.query)) {
            response.note = QueryNotes::about(*args.query, capture.descriptor, response.matched);
            // Only a miss is looked into: a field value in another letter case than the store's.
            if (response.matched == 0)
                if (const auto cased = QueryNotes::otherCase(*args.query, capture.descriptor, store->reader()))
                    addNote(response, *cased);
        }
        if (const auto window = windowNote(args, capture, response.matched)) addNote(response, *window);
        if (capture.loading)
            addNote(response, CaptureNotes::loadUnderWay(*capture.loading, response.status.retainedRows));
        // Later additions to the response would not be measured, so every other note has to be in
        // place before this call.
        bound(response);
        return response;
    });
    store->close();
    // Two layers of failure meet here: answer.error() is the snapshot's own store failure, while a
    // refusal returned from inside the lambda is part of *answer and passes through the last
    // return.
    if (!answer) return std::unexpected(storeFailed(answer.error()));
    return std::move(*answer);
}

size_t wireBytes(const nlohmann::ordered_json& json) {
    // The replace handler puts a substitute character for invalid UTF-8, where the default handler
    // would throw on a log message with broken bytes.
    const std::string compact = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The text escapes each "/" ("\/"); as a JSON string in the reply, each '"', '\\' and '/'
    // of that text takes one byte more.
    size_t bytes = compact.size();
    for (const char c : compact) {
        // A "/" becomes "\/" in the text, and both of those characters are escaped again in the
        // outer string, so one byte grows to four. For {"a":"b/c"} the 11 compact bytes gain 4 for
        // the quotes and 3 for the slash, 18 in all.
        if (c == '/') bytes += 3;
        else if (c == '"' || c == '\\') bytes += 1;
    }
    return bytes;
}

// Cutting messages is not enough alone: 4,096 quote marks take 16,384 bytes on the wire, so 100
// such rows would pass 1.6 million. Whole rows are therefore dropped as a second step.
void bound(SearchResponse& response) {
    for (auto& r : response.logs) {
        const std::string_view kept = Text::utf8Prefix(r.message, maxMessageBytes);
        // A message of exactly maxMessageBytes is whole and gets no messageCutBytes. One of 5,000
        // ASCII bytes keeps 4,096 and reports 904.
        if (kept.size() == r.message.size()) continue;
        r.messageCutBytes = static_cast<int64_t>(r.message.size() - kept.size());
        r.message.resize(kept.size());
    }
    // What the answer holds besides its rows, and room for the reply line around it and the note.
    constexpr size_t aroundAndNote = 4'096;
    nlohmann::ordered_json rest = SearchResponse{
        response.matched, response.returned, response.status, {}, response.note};
    size_t used = wireBytes(rest) + aroundAndNote;
    size_t fitting = 0;
    for (const auto& r : response.logs) {
        nlohmann::ordered_json row = r;
        const size_t bytes = wireBytes(row) + 1;  // and the comma before the next
        // The loop ends at the first row that does not fit instead of trying smaller ones after
        // it, so the rows kept are an unbroken run from the top of the list.
        if (used + bytes > maxAnswerBytes) break;
        used += bytes;
        ++fitting;
    }
    if (fitting == response.logs.size()) return;
    // Both numbers are taken before the resize below. If 61 of 100 fetched rows fit, returned
    // becomes 61 and the note says 39 of the 100 were left out.
    const size_t left = response.logs.size() - fitting;
    const size_t newest = response.logs.size();
    response.logs.resize(fitting);
    response.returned = static_cast<int64_t>(fitting);
    addNote(response,
            "Left out " + std::to_string(left) + " of the " + std::to_string(newest) +
                " newest matches to keep this answer under 1 MB (" + std::to_string(fitting) +
                " shown). To see them, narrow the search: since and until for a shorter time range, a narrower "
                "query (more words, or a field filter such as process:name or level:error), or a lower limit.");
}

}  // namespace SearchLogsTool

namespace {

const char* const dateTimeForms =
    "ISO 8601 with a time zone, for example 2026-12-16T07:30:00Z or 2026-12-16T09:30:00.250+02:00";

/// A time bound's microseconds; no value when it is absent or empty; refused when unreadable.
std::expected<std::optional<int64_t>, ToolError> timeArgument(const char* name,
                                                              const std::optional<std::string>& text) {
    // An absent bound is a success holding an empty optional, not an error. Callers therefore test
    // twice: the outer value for a refusal, the inner one for whether there is a bound.
    if (!text || text->empty()) return std::nullopt;
    if (const auto micros = SearchLogsTool::microseconds(*text)) return micros;
    return std::unexpected(ToolError{std::string(name) + " '" + *text +
                                     "' is not a date-time search_logs can read. Use " + dateTimeForms + ", or leave " +
                                     name + " out."});
}

}  // namespace

std::expected<LogQuery, ToolError> searchQuery(const SearchArgs& args, const SourceDescriptor& descriptor,
                                               std::optional<double> now, std::optional<int64_t> oldestStored) {
    std::vector<QueryNode> conditions;
    if (args.query && !isBlank(*args.query)) {
        // The length is checked before parsing, so an overlong text never reaches the parser; the
        // number of terms can be known only afterwards.
        if (args.query->size() > SearchLogsTool::maxQueryBytes)
            return std::unexpected(ToolError{
                "The query is " + std::to_string(args.query->size()) + " bytes long; search_logs reads at most " +
                std::to_string(SearchLogsTool::maxQueryBytes) +
                " bytes. Search for fewer words at a time, or narrow it with level, subsystem, since and until."});
        QueryNode parsed = QueryParser::parse(*args.query, descriptor, false).root;
        if (const size_t terms = SearchLogsTool::termCount(parsed); terms > SearchLogsTool::maxTerms)
            return std::unexpected(
                ToolError{"The query holds more than " + std::to_string(SearchLogsTool::maxTerms) +
                          " different terms; search_logs runs at most " + std::to_string(SearchLogsTool::maxTerms) +
                          " at a time (a repeated term counts once). Split it into several searches."});
        conditions.push_back(std::move(parsed));
    }
    if (args.level && !args.level->empty()) {
        const auto value = QueryParser::levelValue(*args.level);
        if (!value)
            return std::unexpected(ToolError{"level '" + *args.level +
                                             "' names no level. Use one of debug, info, warning, error or fault "
                                             "(that level and the ones above it are kept), or leave level out."});
        conditions.push_back(fieldNode(StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(*value)));
    }
    if (args.subsystem && !args.subsystem->empty()) {
        // The subsystem is not parsed like the query: the whole argument, spaces and quotes
        // included, is the value compared.
        conditions.push_back(fieldNode(StoreColumn::slot(1), FieldOp::equals, Bind::text(*args.subsystem)));
    }

    const auto since = timeArgument("since", args.since);
    if (!since) return std::unexpected(since.error());
    const auto until = timeArgument("until", args.until);
    if (!until) return std::unexpected(until.error());
    if (*since) {
        // An until without a since gets no default start, so it reaches back to the oldest row.
        conditions.push_back(timeBound(FieldOp::greaterOrEqual, **since));
    } else if (!*until && now && descriptor.id != SourceDescriptor::dlt().id) {
        // A window that holds every stored row is no condition: left out, the count comes from
        // an index alone instead of a visit to each matching row.
        const int64_t windowStart = UnixTime::micros(
            UnixTime::fromSeconds(*now - SearchLogsTool::defaultWindowSeconds));
        // With now at 1,000,000 seconds the window starts at 913,600. The bound is inclusive, so
        // an oldest row exactly there is still inside and no condition is needed. When the oldest
        // time is unknown the condition stays.
        if (!oldestStored || *oldestStored < windowStart)
            conditions.push_back(timeBound(FieldOp::greaterOrEqual, windowStart));
    }
    if (*until) conditions.push_back(timeBound(FieldOp::lessOrEqual, **until));

    if (conditions.empty()) return LogQuery{};
    // A single condition is passed on as it is, without an AND node around it.
    if (conditions.size() == 1) return LogQuery{std::move(conditions.front())};
    return LogQuery{QueryNode::and_(std::move(conditions))};
}

void to_json(nlohmann::ordered_json& json, const SearchResponse& response) {
    json = nlohmann::ordered_json::object();
    json["matched"] = response.matched;
    json["returned"] = response.returned;
    json["status"] = response.status;
    // The array is created before the loop so that a search without matches still answers with an
    // empty list under "logs".
    json["logs"] = nlohmann::ordered_json::array();
    for (const auto& r : response.logs) json["logs"].push_back(r);
    Json::putIfSet(json, "note", response.note);
}
