#include "store/ListedMatches.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/StorePlan.hpp"
#include "store/StoreSchema.hpp"

namespace {

using Matches = StoreReader::Matches;
constexpr const auto& fullTextParts = LogQuery::fullTextParts;

// A part's count of a prefix word from which naming its terms in the next parts pays: each term
// is a lookup of 40-70 us into a part's vocabulary, and a named term saves about 25 ns an entry.
constexpr int64_t manyEntriesInAPart = 20'000;

/// One list of row numbers in order (ascending, or descending), read from statements one after
/// another: the full-text parts, oldest first when ascending, whose row numbers never overlap,
/// or one field index.
class SeqList {
public:
    void add(StoreStatement stmt) { stmts_.push_back(std::move(stmt)); }
    /// Moves to the next number; false at the end or on a failed step (then failed()).
    bool next() {
        while (at_ < stmts_.size()) {
            const auto step = stmts_[at_].step();
            if (!step) {
                failed_ = true;
                return false;
            }
            if (*step) {
                head_ = stmts_[at_].integer(0);
                return true;
            }
            ++at_;
        }
        return false;
    }
    int64_t head() const { return head_; }
    bool failed() const { return failed_; }

private:
    std::vector<StoreStatement> stmts_;
    size_t at_ = 0;
    int64_t head_ = 0;
    bool failed_ = false;
};

/// A text value compared with `equals`: a field filter that a field index lists in order.
const FieldPredicate* listedField(const QueryNode& node) {
    const auto* field = node.asField();
    if (field == nullptr || field->op != FieldOp::equals || !field->value || field->value->asText() == nullptr)
        return nullptr;
    return field;
}

/// The exact terms of one full-text part that begin with a token, read from the part's
/// vocabulary at most once per token and limit.
class PartTerms {
public:
    PartTerms(const StoreConnection& connection, const char* part) : connection_(connection), part_(part) {}

    /// `match`, or `words` (the node `match` comes from) with each prefix word that has at most
    /// `limit` terms in the part named as them.
    std::string expression(const std::string& match, const QueryNode* words, size_t limit) {
        if (words == nullptr) return match;
        const StorePlan::PrefixTerms named = [this, limit](std::string_view token) { return lookUp(token, limit); };
        return StorePlan::fullTextExpression(*words, named).value_or(match);
    }

private:
    struct Known {
        std::optional<std::vector<std::string>> terms;  // none: more than `limit`, or unread
        size_t limit = 0;
    };

    std::optional<std::vector<std::string>> lookUp(std::string_view token, size_t limit) {
        auto known = known_.find(token);
        if (known != known_.end()) {
            const Known& k = known->second;
            if (k.terms) return k.terms->size() <= limit ? k.terms : std::nullopt;
            if (k.limit >= limit) return std::nullopt;
        } else {
            known = known_.emplace(std::string(token), Known{}).first;
        }
        known->second = Known{read(token, limit), limit};
        return known->second.terms;
    }

    std::optional<std::vector<std::string>> read(std::string_view token, size_t limit) {
        if (!first_) {
            auto made = connection_.prepare(StorePlan::vocabularyTable(part_), "terms");
            if (!made || !made->step()) return std::nullopt;
            auto stmt = connection_.prepare(StorePlan::firstTermSql(part_), "terms");
            if (!stmt) return std::nullopt;
            first_ = std::move(*stmt);
        }
        const auto firstTerm = [&](const std::string& from, const std::string& to) {
            first_.clear();
            first_.bind(1, from);
            first_.bind(2, to);
            const auto step = first_.step();
            if (!step) return StorePlan::TermLook{std::nullopt, true};
            if (!*step) return StorePlan::TermLook{};
            return StorePlan::TermLook{first_.copiedText(0)};
        };
        return StorePlan::termsWithPrefix(token, limit, firstTerm);
    }

    const StoreConnection& connection_;
    const char* part_;
    StoreStatement first_;
    std::map<std::string, Known, std::less<>> known_;
};

/// The entries matching `match` (an FTS5 expression) numbered `from` to `to`, over every
/// full-text part the file has, ascending or descending; with `words` (the node `match` comes
/// from), prefix words named as their terms where that reads faster (see StorePlan).
StoreRead<SeqList> fullTextList(const StoreConnection& connection, const std::string& match, int64_t from, int64_t to,
                                bool descending, const QueryNode* words = nullptr) {
    SeqList list;
    std::vector<const char*> parts(fullTextParts.begin(), fullTextParts.end());  // newest first
    if (!descending) std::ranges::reverse(parts);
    for (const char* part : parts) {
        const auto exists = connection.has("table", part);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        auto stmt = connection.prepare(
            fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?1 AND rowid BETWEEN ?2 AND ?3 "
                        "ORDER BY rowid{1}",
                        part, descending ? " DESC" : ""),
            "matching rows");
        if (!stmt) return std::unexpected(stmt.error());
        // Descending, the list is mostly read only to its first numbers; ascending, to its end.
        PartTerms terms(connection, part);
        stmt->bind(1, terms.expression(match, words,
                                       descending ? StorePlan::mostNamedTerms : StorePlan::mostNamedTermsReadWhole));
        stmt->bind(2, from);
        stmt->bind(3, to);
        list.add(std::move(*stmt));
    }
    return list;
}

/// countAndNewest for a search of full-text words alone (an FTS5 expression), from the index;
/// without `counted`, only the newest. With `words` (the node `match` comes from), prefix words
/// named as their terms where that reads faster (see StorePlan).
StoreRead<Matches> wordMatches(const StoreConnection& connection, const std::string& match, int64_t limit, bool counted,
                               const QueryNode* words = nullptr) {
    // Rows go only from the oldest end (trimming) or all at once (clear), and numbers are never
    // reused, so the rows are exactly the numbers from min(seq) to max(seq), and an entry at or
    // above min(seq) always has its row. The index alone then answers, without a visit to
    // each matching row: the count over the parts (inside SQLite, which counts an entry far
    // faster than it hands one out), and the newest from the newest part on.
    Matches out;
    const auto oldest = connection.readValue("SELECT min(seq) FROM events");
    if (!oldest) return std::unexpected(oldest.error());
    if (*oldest < 1) return out;
    // A part's prefix words are counted as their terms once a part before it has had many
    // entries: their lookups cost more than they save on a few.
    bool manyEntries = false;
    for (const char* part : fullTextParts) {
        const auto exists = connection.has("table", part);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        PartTerms terms(connection, part);
        std::optional<int64_t> partCount;
        if (counted) {
            const std::array<Bind, 2> binds = {
                Bind::text(manyEntries ? terms.expression(match, words, StorePlan::mostNamedTermsReadWhole) : match),
                Bind::int_(*oldest)};
            const auto count = connection.readValue(
                fmt::format("SELECT count(*) FROM {0} WHERE {0} MATCH ?1 AND rowid >= ?2", part), binds);
            if (!count) return std::unexpected(count.error());
            out.count += *count;
            partCount = *count;
            manyEntries = manyEntries || *count >= manyEntriesInAPart;
        }
        if (std::ssize(out.newest) >= limit) {
            if (counted) continue;
            break;
        }
        const int64_t wanted = limit - std::ssize(out.newest);
        auto stmt = connection.prepare(
            fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?1 AND rowid >= ?2 ORDER BY rowid DESC LIMIT ?3", part),
            "matching rows");
        if (!stmt) return std::unexpected(stmt.error());
        // A part with no more matches than are wanted is read whole either way: naming its prefix
        // words' terms would only add their lookups.
        const bool readWhole = partCount && *partCount <= wanted;
        stmt->bind(1, readWhole ? match : terms.expression(match, words, StorePlan::mostNamedTerms));
        stmt->bind(2, *oldest);
        stmt->bind(3, wanted);
        auto stepped = stmt->each([&] { out.newest.push_back(stmt->integer(0)); });
        if (!stepped) return std::unexpected(stepped.error());
    }
    return out;
}

/// The rows that lack every match of `match` (an FTS5 expression).
StoreRead<Matches> wordlessMatches(const StoreConnection& connection, const std::string& match, int64_t limit,
                                   bool counted, const QueryNode* words) {
    // The rows are the numbers from min(seq) to max(seq) (see wordMatches): those without the
    // words are all of them but the words' matches, and the newest are found by walking down
    // from the newest row past the matches, read newest first.
    Matches out;
    const auto oldest = connection.readValue("SELECT min(seq) FROM events");
    if (!oldest) return std::unexpected(oldest.error());
    if (*oldest < 1) return out;
    const auto newest = connection.readValue("SELECT max(seq) FROM events");
    if (!newest) return std::unexpected(newest.error());
    auto listed = fullTextList(connection, match, *oldest, *newest, true, words);
    if (!listed) return std::unexpected(listed.error());
    SeqList& matches = *listed;
    bool matchesLeft = matches.next();
    for (int64_t seq = *newest; seq >= *oldest && std::ssize(out.newest) < limit; --seq) {
        if (matchesLeft && matches.head() == seq) {
            matchesLeft = matches.next();
            continue;
        }
        out.newest.push_back(seq);
    }
    if (counted) {
        auto found = wordMatches(connection, match, 0, true, words);
        if (!found) return std::unexpected(found.error());
        out.count = *newest - *oldest + 1 - found->count;
    }
    if (matches.failed()) return std::unexpected(connection.error("matching rows"));
    return out;
}

}  // namespace

namespace ListedMatches {

StoreRead<std::optional<Matches>> find(const StoreConnection& connection, const QueryNode& root, int64_t limit,
                                       bool counted) {
    const bool fts = connection.ftsAvailable();
    if (fts) {
        if (const auto match = StorePlan::fullTextExpression(root))
            return wordMatches(connection, *match, limit, counted, &root);
        if (root.kind() == QueryNode::Kind::not_) {
            const QueryNode& ruledOut = root.children().front();
            if (const auto match = StorePlan::fullTextExpression(ruledOut))
                return wordlessMatches(connection, *match, limit, counted, &ruledOut);
        }
    }
    if (root.kind() != QueryNode::Kind::and_) return std::nullopt;

    // Field values (each from its index) and words required together, less words ruled out.
    std::vector<const FieldPredicate*> fields;
    std::vector<QueryNode> words;
    std::vector<QueryNode> ruledOut;
    for (const auto& child : root.children()) {
        if (const auto* field = listedField(child)) {
            fields.push_back(field);
        } else if (fts && StorePlan::fullTextExpression(child)) {
            words.push_back(child);
        } else if (fts && child.kind() == QueryNode::Kind::not_ &&
                   StorePlan::fullTextExpression(child.children().front())) {
            ruledOut.push_back(child.children().front());
        } else {
            return std::nullopt;
        }
    }
    if (fields.empty()) return std::nullopt;
    for (const auto* field : fields) {
        const auto indexed = StoreSchema::hasFieldIndex(connection, field->column);
        if (!indexed) return std::unexpected(indexed.error());
        if (!*indexed) return std::nullopt;  // during a file load: the clause's scan answers
    }
    const auto oldest = connection.readValue("SELECT min(seq) FROM events");
    if (!oldest) return std::unexpected(oldest.error());
    if (*oldest < 1) return Matches{};

    // Ascending to count (the last `limit` seen are the newest), else descending to the limit.
    const char* order = counted ? "" : " DESC";
    const auto fieldList = [&](const FieldPredicate& field) -> StoreRead<SeqList> {
        const std::string c = field.column.sql();
        auto stmt = connection.prepare(
            fmt::format("SELECT seq FROM events INDEXED BY i_{0} WHERE {0} = ?1 AND seq >= ?2 "
                        "ORDER BY seq{1}",
                        c, order),
            "matching rows");
        if (!stmt) return std::unexpected(stmt.error());
        stmt->bind(1, *field.value->asText());
        stmt->bind(2, *oldest);
        SeqList list;
        list.add(std::move(*stmt));
        return list;
    };
    const auto wordList = [&](const QueryNode& words) {
        return fullTextList(connection, *StorePlan::fullTextExpression(words), *oldest,
                            std::numeric_limits<int64_t>::max(), !counted, &words);
    };
    std::vector<SeqList> required;
    for (const auto* field : fields) {
        auto list = fieldList(*field);
        if (!list) return std::unexpected(list.error());
        required.push_back(std::move(*list));
    }
    std::optional<SeqList> excluded;
    if (!words.empty()) {
        // The words ruled out go into the same expression.
        std::vector<QueryNode> together = words;
        for (const auto& node : ruledOut) together.push_back(QueryNode::not_(node));
        auto list = wordList(QueryNode::and_(std::move(together)));
        if (!list) return std::unexpected(list.error());
        required.push_back(std::move(*list));
    } else if (!ruledOut.empty()) {
        auto list = wordList(QueryNode::or_(std::move(ruledOut)));
        if (!list) return std::unexpected(list.error());
        excluded.emplace(std::move(*list));
    }

    // Leapfrog: every list moves up to the furthest head until all agree on a number.
    const auto before = [&](int64_t a, int64_t b) { return counted ? a < b : a > b; };
    Matches out;
    std::deque<int64_t> last;
    bool excludedLeft = excluded && excluded->next();
    bool more = true;
    for (auto& list : required) more = more && list.next();
    while (more) {
        int64_t target = required.front().head();
        for (const auto& list : required)
            if (before(target, list.head())) target = list.head();
        bool agreed = true;
        for (auto& list : required) {
            while (more && before(list.head(), target)) more = list.next();
            if (!more) break;
            if (list.head() != target) agreed = false;
        }
        if (!more) break;
        if (!agreed) continue;
        while (excludedLeft && before(excluded->head(), target)) excludedLeft = excluded->next();
        if (!(excludedLeft && excluded->head() == target)) {
            ++out.count;
            if (counted) {
                last.push_back(target);
                if (std::ssize(last) > limit) last.pop_front();
            } else {
                out.newest.push_back(target);
                if (std::ssize(out.newest) >= limit) break;
            }
        }
        more = required.front().next();
    }
    bool failed = excluded && excluded->failed();
    for (const auto& list : required) failed = failed || list.failed();
    if (failed) return std::unexpected(connection.error("matching rows"));
    if (counted) out.newest.assign(last.rbegin(), last.rend());
    else out.count = 0;
    return out;
}

}  // namespace ListedMatches
