/*
 * Turns a search into an SQL condition with its bound values, runs it on the events table, and
 * reads back row numbers, rows, times and field values. A query first becomes a clause this
 * connection can run; the notes on rows without full-text entries then reshape that clause, and
 * each read sets the result into its own statement. The binds travel beside the clause in the
 * order of its placeholders, so whatever a read adds before or after the clause decides the number
 * its binds start at. Nothing is kept between calls but the borrowed connection, so each search
 * reads those notes again. A failed statement is returned as an error in place of a partial
 * answer, except where a plan or the notes are read.
 */
#include "store/StoreReader.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "Platform/UnixTime.hpp"
#include "store/FullTextAside.hpp"
#include "store/ListedMatches.hpp"
#include "store/StorePlan.hpp"
#include "store/StoreSchema.hpp"

namespace {

// The order is a contract with readRows, which reads by position: seq is 0, ts 1, level 2, s0 to
// s7 are 3 to 10, message 11 and ctx 12. A column put in between would shift those after it.
constexpr const char* rowColumns = "SELECT seq,ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx FROM events";

// Limits each full-text part's subquery to entries after ?1.
std::string withRowidBound(std::string clause) {
    // The bound reuses ?1, the number the outer statement has already given to its own seq limit,
    // so no further value is bound and the numbers of the clause's other placeholders do not move.
    static constexpr std::string_view match = " MATCH ?";
    static constexpr std::string_view bounded = " MATCH ? AND rowid > ?1";
    // The new text begins with the text searched for, so the search resumes behind the whole
    // replacement; resuming at the same place would find it again and never end.
    for (size_t at = clause.find(match); at != std::string::npos; at = clause.find(match, at + bounded.size())) {
        clause.replace(at, match.size(), bounded);
    }
    return clause;
}

// ?1 stands before the clause on purpose: SQLite numbers a plain ? one above the highest number so
// far, so the clause's own values start at 2. Callers must bind `after` to 1 and the compiled
// binds from 2.
std::string matchingSeqsSql(const LogQuery::Compiled& compiled, int64_t after) {
    // With `after` at 0 or less the clause is left as compiled, as there are no earlier entries to
    // skip.
    const std::string clause = after >= 1 ? withRowidBound(compiled.clause) : compiled.clause;
    return "SELECT seq FROM events WHERE seq > ?1 AND " + clause + " ORDER BY seq";
}

// The slot reads use this as their gate before they put a column's name into SQL text or into the
// name of its index, i_ followed by the column.
bool isSlot(StoreColumn column) { return column.kind == StoreColumn::Kind::slot; }

// Whether the compiled query asks the full-text parts.
bool findsWords(const LogQuery::Compiled& compiled) { return compiled.clause.find(" MATCH ?") != std::string::npos; }

// A row whose entries are not in place would be missed by a word, and counted by a search for
// rows without it: a search with words sees the rows before the first such row.
void leaveOutUnseen(LogQuery::Compiled& compiled, std::optional<int64_t> awaited) {
    // The parentheses keep an OR inside the clause from escaping the limit. With 500 awaited, a OR
    // b becomes (a OR b) AND seq < 500, so row 500 and those after it are left out whichever side
    // matches. The number is written as text, which leaves the list of binds unchanged.
    if (awaited) compiled.clause = "(" + compiled.clause + ") AND seq < " + std::to_string(*awaited);
}

}  // namespace

LogQuery::Compiled StoreReader::compile(const LogQuery& query) const { return compile(query, unseenRows()); }

// Takes the notes as an argument so that a caller who has already decided something by them, as
// newestMatchingSeqs does, compiles by the same notes and not by a second, possibly newer,
// reading.
LogQuery::Compiled StoreReader::compile(const LogQuery& query, const Unseen& unseen) const {
    auto compiled = runnable(query);
    // Without full-text lookups the missing entries make no difference, so such a query sees rows
    // that a search with words would leave out or read by their text.
    if (!findsWords(compiled)) return compiled;
    // Rows whose entries could not be written are read by their text, as without full-text parts.
    if (unseen.unindexed) {
        const auto scanned = runnable(query.withFullTextAsSubstringScan());
        const auto [first, last] = *unseen.unindexed;
        // With rows 100 to 200 unindexed, rows below 100 or above 200 must match the full-text
        // clause and rows 100 to 200 the text scan. Each row falls on exactly one side, so none is
        // counted twice.
        compiled.clause = fmt::format("(((seq < {0} OR seq > {1}) AND ({2})) OR (seq BETWEEN {0} AND {1} AND ({3})))",
                                      first, last, compiled.clause, scanned.clause);
        // Placeholders are filled by position, and the scan's clause stands second in the text, so
        // its binds must follow those of the full-text clause.
        compiled.binds.insert(compiled.binds.end(), scanned.binds.begin(), scanned.binds.end());
    }
    // Comes last so that the limit encloses both halves of the split above.
    leaveOutUnseen(compiled, unseen.awaited);
    return compiled;
}

std::optional<int64_t> StoreReader::unseenFrom(const LogQuery& query) const {
    // Only awaited rows are reported: the unindexed ones are still found, by their text. The notes
    // are not read at all when the query has no words.
    return findsWords(runnable(query)) ? unseenRows().awaited : std::nullopt;
}

LogQuery::Compiled StoreReader::runnable(const LogQuery& query) const {
    if (connection_.ftsAvailable() && connection_.jsonAvailable()) return StorePlan::clause(query.root);
    // Works on a copy, as the caller's query must stay as it was. The two rewrites are
    // independent, and a connection lacking both features gets both, the second applied to the
    // result of the first.
    LogQuery runnable = query;
    if (!connection_.ftsAvailable()) runnable = runnable.withFullTextAsSubstringScan();
    if (!connection_.jsonAvailable()) runnable = runnable.withContextAsSubstringScan();
    return StorePlan::clause(runnable.root);
}

StoreReader::Unseen StoreReader::unseenRows() const {
    Unseen unseen;
    // Without FTS5 the queries are run as text scans, which need no entries, so no row counts as
    // unseen.
    if (!connection_.ftsAvailable()) return unseen;
    // A store made before the parts' rows were kept has no such table, nor any load that fills
    // them aside: every row has its entries.
    auto stmt = connection_.prepare(
        fmt::format("SELECT part, first, last FROM fts_part_rows WHERE part >= {}", StoreSchema::awaitedEntriesRow));
    if (!stmt) return unseen;
    (void)stmt->each([&] {
        const int64_t part = stmt->integer(0), first = stmt->integer(1);
        // A first row below 1 means that nothing is awaited. The statement selects upward from
        // this note's number, so the number of the unindexed note must not be lower, or that note
        // would never be read.
        if (part == StoreSchema::awaitedEntriesRow && first >= 1) unseen.awaited = first;
        if (part == StoreSchema::unindexedEntriesRow) unseen.unindexed.emplace(first, stmt->integer(2));
    });
    // Rows await entries only while their load runs: without it (its end could not be noted, or
    // it never came) no entry will come, and they are read by their text like rows noted so.
    if (unseen.awaited && !FullTextAside::loadRuns(connection_.path())) {
        // Only one range can be held, so the two are joined from the lower start to the highest
        // possible number. With 100 to 200 unindexed and 500 awaited, the range starts at 100;
        // rows 201 to 499 are then read by their text too, which costs time but leaves no row out.
        const int64_t from = unseen.unindexed ? std::min(unseen.unindexed->first, *unseen.awaited) : *unseen.awaited;
        unseen.unindexed.emplace(from, std::numeric_limits<int64_t>::max());
        // Must be cleared once its rows are in the range, or compile would still cut them off with
        // its seq limit.
        unseen.awaited.reset();
    }
    return unseen;
}

StoreRead<std::vector<int64_t>> StoreReader::seqsOf(StoreStatement& stmt) const {
    std::vector<int64_t> out;
    auto stepped = stmt.each([&] { out.push_back(stmt.integer(0)); });
    // A failed step drops the numbers gathered so far, so a caller cannot take a part of the list
    // for the whole.
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<int64_t> StoreReader::maxSeq() const { return connection_.readValue("SELECT max(seq) FROM events"); }

StoreRead<int64_t> StoreReader::minSeq() const { return connection_.readValue("SELECT min(seq) FROM events"); }

StoreRead<int64_t> StoreReader::count() const { return connection_.readValue("SELECT count(*) FROM events"); }

StoreRead<int64_t> StoreReader::storedBytes() const {
    if (!connection_.isOpen()) return 0;
    const auto pages = connection_.readValue("PRAGMA page_count");
    if (!pages) return pages;
    const auto size = connection_.readValue("PRAGMA page_size");
    if (!size) return size;
    // For example, 1000 pages of 4096 bytes give 4096000.
    return *pages * *size;
}

// The LIMIT sits in the inner query, where it stops the search itself: with `atMost` 100 and 5000
// rows holding a value, the answer is 100. SQLite takes a negative limit as no limit.
StoreRead<int64_t> StoreReader::countHolding(StoreColumn column, int64_t atMost) const {
    const Bind limit[] = {Bind::int_(atMost)};
    return connection_.readValue(
        fmt::format("SELECT count(*) FROM (SELECT 1 FROM events WHERE {} IS NOT NULL LIMIT ?)", column.sql()), limit);
}

StoreRead<int64_t> StoreReader::countPartNotes() const {
    return connection_.readValue("SELECT count(*) FROM fts_part_rows");
}

StoreRead<int64_t> StoreReader::generation() const { return connection_.readValue("PRAGMA user_version"); }

// The number has meaning only beside an earlier one from the same connection, and does not move
// for that connection's own commits.
StoreRead<int64_t> StoreReader::changes() const { return connection_.readValue("PRAGMA data_version"); }

StoreRead<std::optional<StoreReader::TimeSpan>> StoreReader::retainedTimes() const {
    if (!connection_.isOpen()) return std::nullopt;
    const auto kept = connection_.has("table", "event_time_blocks");
    if (!kept) return std::unexpected(kept.error());
    // A file made before the times were kept, and not opened by its owner since: one scan.
    auto stmt = connection_.prepare(*kept ? "SELECT min(oldest), max(newest) FROM event_time_blocks"
                                          : "SELECT min(ts), max(ts) FROM events",
                                    "the retained times");
    if (!stmt) return std::unexpected(stmt.error());
    std::optional<TimeSpan> span;
    auto stepped = stmt->each([&] {
        // An aggregate without GROUP BY gives one row even over an empty table, with NULL in it,
        // so the NULL and not a missing row tells that there are no times.
        if (!stmt->isNull(0)) span = TimeSpan{stmt->integer(0), stmt->integer(1)};
    });
    if (!stepped) return std::unexpected(stepped.error());
    return span;
}

StoreRead<int64_t> StoreReader::newestTimestamp() const {
    const auto span = retainedTimes();
    if (!span) return std::unexpected(span.error());
    // The outer value tells whether the read worked, the inner whether there is a row. An empty
    // store's 0 looks the same as a newest row stamped 0; oldestTimestampBound keeps the two
    // apart.
    return *span ? (*span)->newest : 0;
}

StoreRead<std::optional<int64_t>> StoreReader::oldestTimestampBound() const {
    const auto span = retainedTimes();
    if (!span) return std::unexpected(span.error());
    if (!*span) return std::nullopt;
    return (*span)->oldest;
}

StoreRead<int64_t> StoreReader::countMatching(const LogQuery& query) const {
    if (!connection_.isOpen()) return 0;
    const auto compiled = compile(query);
    return connection_.readValue("SELECT count(*) FROM events WHERE " + compiled.clause, compiled.binds);
}

StoreRead<std::vector<int64_t>> StoreReader::matchingSeqs(const LogQuery& query, int64_t after) const {
    if (!connection_.isOpen()) return std::vector<int64_t>{};
    const auto compiled = compile(query);
    auto stmt = connection_.prepare(matchingSeqsSql(compiled, after), "matching rows");
    if (!stmt) return std::unexpected(stmt.error());
    // Slot 1 also serves the bound inside each full-text lookup. A clause with two values of its
    // own takes 2 and 3.
    stmt->bind(1, after);
    stmt->bind(compiled.binds, 2);
    return seqsOf(*stmt);
}

StoreRead<std::vector<int64_t>> StoreReader::newestMatchingSeqs(const LogQuery& query, int64_t limit) const {
    // The check on the limit is needed because SQLite reads a negative LIMIT as no limit, which
    // would return every match.
    if (!connection_.isOpen() || limit < 1) return std::vector<int64_t>{};
    // The lists read every part's entries whole: not while some rows have none yet.
    const auto unseen = unseenRows();
    if (unseen.complete()) {
        auto listed = ListedMatches::find(connection_, query.root, limit, false);
        if (!listed) return std::unexpected(listed.error());
        // An empty result without an error means that the lists cannot answer this query, and the
        // compiled statement below does.
        if (*listed) return std::move((*listed)->newest);
    }
    return newestOf(compile(query, unseen), limit);
}

// Expects a limit of at least 1, which both callers see to.
StoreRead<std::vector<int64_t>> StoreReader::newestOf(const LogQuery::Compiled& compiled, int64_t limit) const {
    auto stmt = connection_.prepare("SELECT seq FROM events WHERE " + compiled.clause + " ORDER BY seq DESC LIMIT ?",
                                    "matching rows");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(compiled.binds, 1);
    // The LIMIT placeholder comes after the clause, so it takes the next number: 4 when the clause
    // has three values.
    stmt->bind(static_cast<int>(compiled.binds.size()) + 1, limit);
    return seqsOf(*stmt);
}

StoreRead<StoreReader::Matches> StoreReader::countAndNewest(const LogQuery& query, int64_t limit) const {
    Matches out;
    if (!connection_.isOpen()) return out;
    const auto unseen = unseenRows();
    if (unseen.complete()) {
        auto listed = ListedMatches::find(connection_, query.root, limit, true);
        if (!listed) return std::unexpected(listed.error());
        if (*listed) return std::move(**listed);
    }
    const auto compiled = compile(query, unseen);
    if (!findsWords(compiled)) {
        auto count = connection_.readValue("SELECT count(*) FROM events WHERE " + compiled.clause, compiled.binds);
        if (!count) return std::unexpected(count.error());
        // A default StoreRead holds an empty list and counts as a success, so with a limit below 1
        // the count is still given and no second statement runs.
        auto newest = limit < 1 ? StoreRead<std::vector<int64_t>>() : newestOf(compiled, limit);
        if (!newest) return std::unexpected(newest.error());
        out.count = *count;
        out.newest = std::move(*newest);
        return out;
    }
    // Walks the matches from the highest number down (SQLite reads the gathered numbers in
    // order, without sorting): the first `limit` are the newest, and the walk counts them all.
    auto stmt = connection_.prepare("SELECT seq FROM events WHERE " + compiled.clause + " ORDER BY seq DESC",
                                    "matching rows");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(compiled.binds, 1);
    auto stepped = stmt->each([&] {
        // The count is compared before it is raised: with a limit of 2 and five matches, the first
        // two numbers are kept and the count ends at 5. A limit of 0 keeps none but still counts.
        if (out.count < limit) out.newest.push_back(stmt->integer(0));
        ++out.count;
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

std::vector<std::string> StoreReader::matchingSeqsQueryPlan(const LogQuery& query, int64_t after) const {
    std::vector<std::string> out;
    if (!connection_.isOpen()) return out;
    const auto compiled = compile(query);
    // Built by the same function and from the same compiled query as the real read, so the plan
    // shown is that of the statement matchingSeqs runs.
    auto stmt = connection_.prepare("EXPLAIN QUERY PLAN " + matchingSeqsSql(compiled, after));
    if (!stmt) return out;
    stmt->bind(1, after);
    stmt->bind(compiled.binds, 2);
    while (stmt->step().value_or(false)) {
        // SQLite gives the description of a step in the fourth column of a plan row.
        if (auto text = stmt->copiedText(3)) out.push_back(std::move(*text));
    }
    return out;
}

StoreRead<bool> StoreReader::scan(int64_t after, const LogQuery& matching,
                                  const std::function<bool(const StoredRow&)>& body) const {
    // A closed store answers false, as a stopped scan does, while columnValues answers true for
    // one.
    if (!connection_.isOpen()) return false;
    const auto compiled = compile(matching);
    auto stmt = connection_.prepare(
        std::string(rowColumns) + " WHERE seq > ?1 AND " + withRowidBound(compiled.clause) + " ORDER BY seq", "rows");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, after);
    stmt->bind(compiled.binds, 2);
    // One object serves the whole scan: made before the first step, it shows whichever row the
    // statement stands on. The body must take what it needs during its call.
    const StoredRow row(*stmt);
    for (;;) {
        const auto stepped = stmt->step();
        if (!stepped) return std::unexpected(stepped.error());
        if (!*stepped) return true;
        if (!body(row)) return false;
    }
}

StoreRead<std::vector<StoreReader::Entry>> StoreReader::readRows(StoreStatement& stmt) const {
    std::vector<Entry> out;
    auto stepped = stmt.each([&] {
        Entry entry;
        entry.seq = stmt.integer(0);
        LogRow& row = entry.row;
        row.timestamp = UnixTime::seconds(UnixTime::fromMicros(stmt.integer(1)));
        // A stored level that is no known one is read as Info, so an odd value does not cost the
        // row.
        row.level = LogLevel::fromRaw(stmt.integer(2)).value_or(LumivaneLogLevel::Info);
        // Slots are copied because the entry outlives the step that produced the text. A slot
        // without text stays unset, whereas a message without text becomes empty.
        for (int slot = 0; slot < 8; ++slot) row.slot(slot) = stmt.copiedText(3 + slot);
        row.message = stmt.copiedText(11).value_or("");
        // The context is parsed before the next step, so the statement's own text can be used
        // without a copy.
        if (const auto ctx = stmt.text(12)) row.ctx = RowContexts::parse(*ctx);
        out.push_back(std::move(entry));
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<std::vector<StoreReader::Entry>> StoreReader::fetchRange(int64_t from, int64_t to) const {
    if (!connection_.isOpen()) return std::vector<Entry>{};
    // Numbers in the range that no longer exist are simply absent, and a `from` above `to` gives
    // no rows.
    auto stmt = connection_.prepare(std::string(rowColumns) + " WHERE seq BETWEEN ? AND ? ORDER BY seq", "rows");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, from);
    stmt->bind(2, to);
    return readRows(*stmt);
}

StoreRead<std::vector<StoreReader::Entry>> StoreReader::fetch(std::span<const int64_t> seqs) const {
    if (seqs.empty() || !connection_.isOpen()) return std::vector<Entry>{};
    // More numbers than one statement may bind are asked for in several statements.
    const auto perStatement = static_cast<size_t>(
        std::max(1, sqlite3_limit(connection_.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    std::vector<Entry> out;
    for (size_t start = 0; start < seqs.size(); start += perStatement) {
        const auto part = seqs.subspan(start, std::min(perStatement, seqs.size() - start));
        std::string sql = std::string(rowColumns) + " WHERE seq IN (";
        for (size_t i = 0; i < part.size(); ++i) sql += i ? ",?" : "?";
        sql += ") ORDER BY seq";
        auto stmt = connection_.prepare(sql, "rows");
        if (!stmt) return std::unexpected(stmt.error());
        for (size_t i = 0; i < part.size(); ++i) stmt->bind(static_cast<int>(i + 1), part[i]);
        auto rows = readRows(*stmt);
        if (!rows) return std::unexpected(rows.error());
        out.insert(out.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
    }
    // One statement already gives its rows sorted and each once, but a number repeated in two
    // batches is read twice, and batches follow the input's order. Sorting must come first, as
    // unique removes only neighbours.
    if (seqs.size() > perStatement) {
        std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
        out.erase(std::unique(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.seq == b.seq; }),
                  out.end());
    }
    return out;
}

StoreRead<std::vector<std::string>> StoreReader::distinctValues(StoreColumn column,
                                                                const std::optional<LogQuery>& matching,
                                                                const std::optional<std::string>& prefix,
                                                                int limit) const {
    std::vector<std::string> out;
    if (!isSlot(column) || !connection_.isOpen()) return out;
    const std::string c = column.sql();
    // The conditions are joined in the order they are added, and the binds must be added in that
    // same order: the query's values, then the prefix, then the limit. A query with two values
    // leaves 3 for the prefix and 4 for the limit.
    std::vector<std::string> conditions = {c + " IS NOT NULL", c + " <> ''"};
    std::vector<Bind> binds;
    if (matching && !matching->isEmpty()) {
        auto compiled = compile(*matching);
        // Parenthesised so that an OR in the query cannot let through rows without a value or
        // outside the prefix.
        conditions.push_back("(" + compiled.clause + ")");
        binds = std::move(compiled.binds);
    }
    if (prefix && !prefix->empty()) {
        conditions.push_back(c + " LIKE ? ESCAPE '\\'");
        // Escaping makes a % or _ in the prefix stand for itself; only the % added here is a
        // wildcard.
        binds.push_back(Bind::text(LogQuery::escapeLike(*prefix) + "%"));
    }
    std::string sql = "SELECT " + c + " FROM events WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : "") + conditions[i];
    sql += " GROUP BY " + c + " ORDER BY count(*) DESC, " + c + " ASC LIMIT ?";
    auto stmt = connection_.prepare(sql, "field values");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(binds, 1);
    stmt->bind(static_cast<int>(binds.size()) + 1, int64_t{limit});
    auto stepped = stmt->each([&] {
        if (auto text = stmt->copiedText(0)) out.push_back(std::move(*text));
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<std::vector<StoreReader::ValueCount>> StoreReader::distinctValuesWithCounts(StoreColumn column,
                                                                                      int limit) const {
    std::vector<ValueCount> out;
    if (!isSlot(column) || !connection_.isOpen()) return out;
    const std::string c = column.sql();
    auto stmt = connection_.prepare("SELECT " + c + ", count(*) FROM events WHERE " + c + " IS NOT NULL AND " + c +
                                        " <> '' GROUP BY " + c + " ORDER BY count(*) DESC, " + c + " ASC LIMIT ?",
                                    "field values");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, int64_t{limit});
    auto stepped = stmt->each([&] {
        if (auto text = stmt->copiedText(0)) out.push_back({std::move(*text), stmt->integer(1)});
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

namespace {

// Plain ranges, free of the locale, match NOCASE, which folds ASCII letters alone. Bytes of a
// longer UTF-8 character are not letters here and are compared as they are.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Flips the one bit in which the two cases differ: a is 0x61 and A is 0x41. It holds for ASCII
// letters only, so callers test for one first.
char otherCase(char c) { return static_cast<char>(c ^ 0x20); }

}  // namespace

StoreRead<std::vector<StoreReader::ValueCount>> StoreReader::spellings(StoreColumn column, std::string_view value,
                                                                       int limit, int64_t countUpTo) const {
    std::vector<ValueCount> out;
    if (!isSlot(column) || !connection_.isOpen() || value.empty() || limit < 1) return out;
    const std::string c = column.sql();
    const std::string reading = "the spellings of a value of " + c;
    // Asked beforehand because INDEXED BY makes a statement fail to prepare when the index is not
    // there.
    const auto indexed = StoreSchema::hasFieldIndex(connection_, column);
    if (!indexed) return std::unexpected(indexed.error());
    if (!*indexed) {
        // One pass: NOCASE cannot use the field index, whose order is that of the bytes.
        auto stmt = connection_.prepare("SELECT " + c + ", count(*) FROM events WHERE " + c +
                                            " = ?1 COLLATE NOCASE GROUP BY " + c + " ORDER BY count(*) DESC, " + c +
                                            " LIMIT ?2",
                                        reading);
        if (!stmt) return std::unexpected(stmt.error());
        stmt->bind(1, std::string(value));
        stmt->bind(2, int64_t{limit});
        auto stepped = stmt->each([&] {
            if (auto text = stmt->copiedText(0))
                out.push_back({std::move(*text), std::min(stmt->integer(1), countUpTo)});
        });
        if (!stepped) return std::unexpected(stepped.error());
        return out;
    }
    // In the index's byte order every spelling of a start lies in one range: letter by letter,
    // each case of the next letter is kept only when some value begins so, so the seeks follow
    // the spellings the store holds, not all 2^letters of them.
    auto probe = connection_.prepare(
        "SELECT 1 FROM events INDEXED BY i_" + c + " WHERE " + c + " >= ?1 AND " + c + " < ?2 LIMIT 1", reading);
    if (!probe) return std::unexpected(probe.error());
    auto count = connection_.prepare(
        "SELECT count(*) FROM (SELECT 1 FROM events INDEXED BY i_" + c + " WHERE " + c + " = ?1 LIMIT ?2)", reading);
    if (!count) return std::unexpected(count.error());
    int seeks = 0;
    std::optional<StoreError> failed;
    // Tells whether a stored value lies from `start` up to, but not including, the same text with
    // its last letter raised by one: err is looked for from err to before ers. A failed step also
    // answers false and is kept in `failed`, which ends the search.
    const auto begins = [&](const std::string& start) {
        std::string next = start;
        ++next.back();  // an ASCII letter: no carry
        probe->clear();
        probe->bind(1, start);
        probe->bind(2, next);
        ++seeks;
        const auto stepped = probe->step();
        if (!stepped) failed = stepped.error();
        return stepped.value_or(false);
    };
    // Every spelling is gathered (as far as the seeks go), for the most frequent to come first.
    constexpr size_t gathered = 64;
    const auto search = [&](const auto& self, std::string start, size_t at) -> void {
        while (at < value.size() && !isAsciiLetter(value[at])) start += value[at++];
        if (failed || out.size() >= gathered) return;
        if (at == value.size()) {
            count->clear();
            // The seeks confirm only the text up to the last letter. For ab-1, a stored ab-2 is
            // enough to get here, and the count of 0 then drops the value.
            count->bind(1, start);
            count->bind(2, countUpTo);
            const auto stepped = count->step();
            if (!stepped) failed = stepped.error();
            else if (*stepped && count->integer(0) > 0) out.push_back({start, count->integer(0)});
            return;
        }
        // The case as given is tried first, so the value's own spelling is reached before the
        // seeks run out on others. With ok and OK stored, looking for ok takes six seeks: o, ok,
        // oK, O, Ok and OK.
        for (const char letter : {value[at], otherCase(value[at])}) {
            if (seeks >= spellingSeeks) return;
            if (begins(start + letter)) self(self, start + letter, at + 1);
            if (failed) return;
        }
    };
    search(search, std::string(), 0);
    if (failed) return std::unexpected(*failed);
    // As the pass orders them: most rows first, ties by their bytes.
    std::ranges::sort(out, [](const ValueCount& a, const ValueCount& b) {
        // Counts stop at `countUpTo`, so values above it tie: with 100, values held by 5000 and
        // 200 rows both count 100 and are ordered by their bytes.
        return a.count != b.count ? a.count > b.count : a.value < b.value;
    });
    // Cut only after sorting, so the limit drops the least frequent of the values gathered.
    if (out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
    return out;
}

StoreRead<std::vector<StoreReader::ContextCount>> StoreReader::contextSpellings(std::string_view key,
                                                                                std::string_view value,
                                                                                int limit) const {
    std::vector<ContextCount> out;
    if (!connection_.isOpen() || !connection_.jsonAvailable() || key.empty() || limit < 1) return out;
    // json_each gives one row for each key of a context, and the type test leaves out numbers, so
    // a search for 5 finds the text 5 but not the number. Contexts with User as bob and user as
    // Bob give two results, as the grouping keeps the case of both key and value.
    auto stmt = connection_.prepare(
        "SELECT pair.key, pair.value, count(*) FROM events, json_each(events.ctx) AS pair WHERE events.ctx IS NOT "
        "NULL AND pair.type = 'text' AND pair.key = ?1 COLLATE NOCASE AND pair.value = ?2 COLLATE NOCASE GROUP BY "
        "pair.key, pair.value ORDER BY count(*) DESC, pair.key, pair.value LIMIT ?3",
        "the spellings of a context value");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, std::string(key));
    stmt->bind(2, std::string(value));
    stmt->bind(3, int64_t{limit});
    auto stepped = stmt->each([&] {
        auto k = stmt->copiedText(0);
        auto v = stmt->copiedText(1);
        if (k && v) out.push_back({std::move(*k), std::move(*v), stmt->integer(2)});
    });
    if (!stepped) return std::unexpected(stepped.error());
    return out;
}

StoreRead<bool> StoreReader::columnValues(StoreColumn column, int64_t from, int64_t through, bool fromIndex,
                                          const std::function<bool(int64_t seq, std::string_view value)>& body) const {
    if (!isSlot(column) || !connection_.isOpen()) return true;
    const std::string c = column.sql();
    const std::string reading = "the values of " + c;
    // The whole of an indexed column is read from its index: it holds far fewer bytes than the
    // rows, and the rows of one value come together. During a file load it has none.
    StoreStatement stmt;
    if (fromIndex) {
        // For text, the single test against the empty string leaves out NULL as well, and gives
        // the index one range to read. No order is asked for, so callers must not expect ascending
        // row numbers.
        auto indexed = connection_.prepare("SELECT seq, " + c + " FROM events INDEXED BY i_" + c + " WHERE " + c +
                                               " > '' AND seq BETWEEN ?1 AND ?2",
                                           reading);
        // A failure to prepare is not reported: the statement stays empty, and the plain read of
        // the rows below takes its place.
        if (indexed) stmt = std::move(*indexed);
    }
    if (!stmt) {
        auto plain = connection_.prepare("SELECT seq, " + c + " FROM events WHERE seq BETWEEN ?1 AND ?2 AND " + c +
                                             " IS NOT NULL AND " + c + " <> ''",
                                         reading);
        if (!plain) return std::unexpected(plain.error());
        stmt = std::move(*plain);
    }
    stmt.bind(1, from);
    stmt.bind(2, through);
    for (;;) {
        const auto stepped = stmt.step();
        if (!stepped) return std::unexpected(stepped.error());
        if (!*stepped) return true;
        const auto text = stmt.text(1);
        if (!text) continue;
        // Text is read up to its first NUL, as the store's other readers read it.
        const std::string_view value(text->data());
        // A value that starts with a NUL passes the SQL test for non-empty text but is empty once
        // cut, so it is skipped here.
        if (value.empty()) continue;
        // The text belongs to the statement and lasts only until the next step, so a body that
        // keeps it must copy it.
        if (!body(stmt.integer(0), value)) return false;
    }
}
