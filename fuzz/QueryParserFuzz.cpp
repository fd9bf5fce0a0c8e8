// Any text parses; its query compiles and runs on a store, with the index and with the
// substring-scan fallbacks, without an SQL error and with reads that agree with each other.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Directories.hpp"
#include "Support/EventStoreTesting.hpp"
#include "store/EventStore.hpp"
#include "store/LogQuery.hpp"
#include "store/QueryParser.hpp"

namespace {

struct Stores {
    std::string path;
    std::vector<std::shared_ptr<EventStore>> readers;

    Stores() {
        auto temporary = Directories::privateTemporary();
        if (!temporary) std::abort();
        path = *temporary + "query-fuzz-" + std::to_string(getpid()) + ".sqlite";
        auto writer = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
        if (!writer) std::abort();
        std::vector<LogRow> rows;
        const char* messages[] = {"disk full on volume Data",
                                  "Timeout while loading page",
                                  "100% done_ok",
                                  "user \"ann\" signed in",
                                  "r\xC3\xA9sum\xC3\xA9 uploaded",
                                  "a_b%c\\d",
                                  "",
                                  "ERROR: disk I/O error",
                                  "(paren) OR AND NOT"};
        for (int i = 0; i < 27; ++i) {
            LogRow row;
            row.timestamp = 1700000000 + i;
            row.level = static_cast<LumivaneLogLevel>(i % 6);
            row.message = messages[i % std::size(messages)];
            row.s0 = i % 3 ? "Safari" : "backupd";
            if (i % 4) row.s1 = "com.example.app";
            row.s3 = i % 2 ? "/src/main.c" : "main.c";
            row.s4 = i % 5 ? "run(int)" : "run";
            row.s6 = std::to_string(100 + i % 4);
            if (i % 3 == 1) row.ctx = RowContext{{"user", i % 2 ? "ann" : "bob"}, {"a.b", "x\"y"}, {"q\"k", "\\"}};
            rows.push_back(std::move(row));
        }
        if (!writer->writer().insert(rows)) std::abort();
        const EventStore::ForcedFallbacks configs[] = {
            {}, {.withoutFts = true}, {.withoutJson = true}, {.withoutFts = true, .withoutJson = true}};
        for (const auto& forced : configs) {
            readers.push_back(EventStore::open(path, false, SourceDescriptor::console(), forced).value_or(nullptr));
            if (!readers.back()) std::abort();
        }
    }
    ~Stores() {
        readers.clear();
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    }
};

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// Runs one statement to its end with the clause's binds after ?1; stops the fuzzer on any SQL
/// error, which the store's reads would answer as a failure.
void expectStatementRuns(EventStore& store, const std::string& sql, const std::vector<Bind>& binds) {
    std::vector<Bind> all = {Bind::int_(9)};
    all.insert(all.end(), binds.begin(), binds.end());
    if (const auto ran = EventStoreTesting::readValue(store, "SELECT count(*) FROM (" + sql + ")", all); !ran) {
        std::fprintf(stderr, "query failed: %s\nSQL: %s\n", ran.error().text.c_str(), sql.c_str());
        std::abort();
    }
}

/// The query as the store runs it, in the forms of its longest statements: the row numbers
/// after a row (each full-text part bounded by ?1) and the distinct values among matches.
void expectRuns(EventStore& store, LogQuery query) {
    if (!store.ftsAvailable()) query = query.withFullTextAsSubstringScan();
    if (!store.jsonAvailable()) query = query.withContextAsSubstringScan();
    auto [clause, binds] = query.compile();
    replaceAll(clause, " MATCH ?", " MATCH ? AND rowid > ?1");
    expectStatementRuns(store, "SELECT seq FROM events WHERE seq > ?1 AND " + clause + " ORDER BY seq", binds);
    expectStatementRuns(store,
                        "SELECT s0 FROM events WHERE ?1 > 0 AND s0 IS NOT NULL AND s0 <> '' AND (" + clause +
                            ") AND s0 LIKE 'S%' ESCAPE '\\' GROUP BY s0 ORDER BY count(*) DESC, s0 ASC LIMIT 5",
                        binds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An OR or AND of more than about a thousand operands exceeds SQLite's expression depth
    // (the read then returns its empty result); shorter texts cannot reach it.
    if (size > 2048) return 0;
    static Stores stores;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)QueryParser::lex(text);
    for (const bool matchCase : {false, true}) {
        const LogQuery query = QueryParser::parse(text, SourceDescriptor::console(), matchCase);
        (void)QueryParser::highlightTerms(query.root);
        // The tool adds level and time bounds around the parsed query.
        const LogQuery bounded{QueryNode::and_(
            {query.root, QueryNode::field({StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(1)}),
             QueryNode::field({StoreColumn::timestamp(), FieldOp::greaterOrEqual, Bind::int_(0)})})};
        for (const auto& store : stores.readers) {
            expectRuns(*store, query);
            expectRuns(*store, bounded);
            // A query that SQLite refuses must be refused by every read, never answered as empty.
            const auto seqs = store->reader().matchingSeqs(query, 0);
            const auto count = store->reader().countMatching(query);
            if (!seqs) {
                if (count) std::abort();
                continue;
            }
            if (!count || *count != static_cast<int64_t>(seqs->size())) std::abort();
            if (!std::is_sorted(seqs->begin(), seqs->end())) std::abort();
            std::vector<int64_t> later;
            std::copy_if(seqs->begin(), seqs->end(), std::back_inserter(later), [](int64_t s) { return s > 9; });
            const auto after = store->reader().matchingSeqs(query, 9);
            if (!after || *after != later) std::abort();
            std::vector<int64_t> scanned;
            const auto scan = store->reader().scan(9, query, [&](const StoredRow& row) {
                scanned.push_back(row.seq());
                return true;
            });
            if (!scan || scanned != later) std::abort();
            (void)store->reader().distinctValues(StoreColumn::slot(0), query, std::nullopt, 5);
        }
    }
    return 0;
}
