/*
 * Explains in plain sentences why a log query was read or answered in a way its writer may not
 * expect. Both entry points parse the query against the source's descriptor, walk the resulting
 * tree and join their notes with blanks, or return nothing when there is none to give. `about`
 * works from the query and the number of rows it matched, looking at words that resemble filters
 * and at filters that hold a star. `otherCase` also asks the store which other spellings of a
 * filter's value it holds. No state outlives a call: the list of words already told is local to
 * each, so the two do not know of each other's notes.
 */
#include "engine/QueryNotes.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "Platform/Text.hpp"
#include "store/QueryParser.hpp"
#include "store/StoreReader.hpp"

namespace QueryNotes {

// Describes behaviour that is carried out by the parser and the store, so a change to how words or
// values match has to be repeated in this text.
const char* const rules =
    "Query rules: words, field names and level names ignore letter case, while field and context values "
    "(name:value, ctx.key:value) are compared exactly, letter case included: tag:camx does not find tag CamX (file: "
    "and function: also match, in any case, the end of a path and a function's name before its argument list); each "
    "word must be found in the message as a whole word or, from 3 characters on, as the start of one (time finds "
    "timeout), never inside a longer word (Exception does not find NullPointerException); word* finds the words "
    "that begin with word, while a field or context value takes no * (tag:Quest* finds only a tag written Quest*); "
    "double quotes keep spaces inside one word "
    "or value (process:\"My App\") and make AND, OR and NOT plain words, but quoted words are still searched as "
    "words, each anywhere in the message, not as a phrase; words side by side must all match, OR, NOT and "
    "parentheses combine them; name:value filters a field of the source; an empty query matches every row.";

// Added to a note about a level at most once per answer; `levelsTold` in `about` keeps track.
const char* const levelNames =
    "The levels are trace, debug, info, warning, error and fault (also written warn, err, fatal or critical), and "
    "level:<name> keeps that level and the ones above it.";

namespace {

// Plain range tests do not depend on the locale and take a negative char without harm, which
// std::isalpha does not.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

/// A word in which the index finds no token: ASCII without a letter or digit. (Other characters
/// may be letters; such a word is left alone.)
bool holdsNothingToSearch(std::string_view word) {
    // The cast is needed where char is signed: the first byte of "é" would be negative there and
    // fall below 0x80. So "***" holds nothing to search, while "é*" is left alone.
    return std::ranges::none_of(
        word, [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || static_cast<unsigned char>(c) >= 0x80; });
}

/// A word written as a field filter: a name that starts with a letter and holds letters, digits,
/// "_", "-" or "." only, a colon, and a value (not "//", as in an address).
std::optional<std::pair<std::string_view, std::string_view>> asFilter(std::string_view word) {
    // The first colon divides the word, so "a:b:c" is the name a with the value b:c. A word that
    // ends at its first colon, such as "tag:", is refused here and left to emptyFilter.
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == word.size()) return std::nullopt;
    const std::string_view name = word.substr(0, colon), value = word.substr(colon + 1);
    if (!isAsciiLetter(name.front()) || value.starts_with("//")) return std::nullopt;
    if (!std::ranges::all_of(
            name, [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '-' || c == '.'; }))
        return std::nullopt;
    // Context filters have no entry among the descriptor's fields; without this test a word such
    // as ctx.user:42 would be reported as an unknown field.
    if (Text::asciiLower(name.substr(0, std::min<size_t>(4, name.size()))) == "ctx.") return std::nullopt;
    return std::pair{name, value};
}

/// The words of the query's full-text terms, each with whether it stands under a NOT.
void collectWords(const QueryNode& node, bool negated, std::vector<std::pair<std::string, bool>>& words) {
    // One term may hold several words, so its raw text is split and each word can get a note of
    // its own.
    if (const auto* term = node.asFullText()) {
        for (const auto word : Text::splitAtWhitespace(term->raw)) words.emplace_back(std::string(word), negated);
        return;
    }
    // Once set, the mark stays for everything below: a word under two nested NOTs still counts as
    // negated.
    const bool under = negated || node.kind() == QueryNode::Kind::not_;
    for (const auto& child : node.children()) collectWords(child, under, words);
}

/// What to write for a level word that names no level: the level logcat's letter or word stands
/// for ("E is logcat's letter for error"), or the level it is a slip of the keyboard from.
std::string levelInstead(std::string_view value) {
    static constexpr std::pair<const char*, const char*> logcat[] = {
        {"v", "trace"}, {"verbose", "trace"}, {"d", "debug"}, {"i", "info"},       {"w", "warning"},
        {"e", "error"}, {"f", "fault"},       {"a", "fault"}, {"assert", "fault"},
    };
    const std::string lower = Text::asciiLower(value);
    // Exact logcat names come before the search by distance, which could not help with the
    // letters: a one-letter word needs a distance below 1 there.
    for (const auto& [word, level] : logcat)
        if (lower == word)
            return " Write level:" + std::string(level) + " instead (" + std::string(value) + " is logcat's " +
                   (lower.size() == 1 ? "letter" : "word") + " for " + level + ").";
    // Each name QueryParser::levelValue takes, by the level it names.
    static constexpr std::pair<const char*, const char*> names[] = {
        {"trace", "trace"}, {"debug", "debug"}, {"info", "info"},   {"warning", "warning"}, {"warn", "warning"},
        {"error", "error"}, {"err", "error"},   {"fatal", "fault"}, {"fault", "fault"},     {"critical", "fault"},
    };
    // The nearest name wins, the earlier one on a tie. The distance must also be smaller than the
    // word's length, so that a short word is not replaced wholesale: "in" is 2 edits from "info"
    // and gets no suggestion, while "critcal" is 1 from "critical" and suggests level:fault.
    std::optional<std::string> best;
    size_t bestDistance = 3;  // two edits at most
    for (const auto& [name, level] : names) {
        const size_t distance = editDistance(lower, name);
        if (distance < bestDistance && distance < lower.size()) {
            bestDistance = distance;
            best = level;
        }
    }
    return best ? " Did you mean level:" + *best + "?" : std::string();
}

/// The queryable field nearest to `name`, when it is near enough to be a slip of the keyboard.
std::optional<std::string> nearestField(std::string_view name, const SourceDescriptor& descriptor) {
    // Keeps the limits of levelInstead, over the fields of this source. "tga" is 2 edits from
    // "tag" and also 2 from "tid"; the strict comparison keeps whichever the descriptor lists
    // first.
    const std::string lower = Text::asciiLower(name);
    std::optional<std::string> best;
    size_t bestDistance = 3;  // two edits at most
    for (const auto& field : descriptor.queryableFields()) {
        const size_t distance = editDistance(lower, field.name);
        if (distance < bestDistance && distance < lower.size()) {
            bestDistance = distance;
            best = field.name;
        }
    }
    return best;
}

/// The field and context filters of a query that stand under no NOT: what the note on letter case
/// looks at.
void collectFilters(const QueryNode& node, bool negated, std::vector<const QueryNode*>& filters) {
    // The walk stops at a NOT, since a filter that finds nothing is no surprise there. `negated`
    // is therefore handed down unchanged.
    if (node.kind() == QueryNode::Kind::not_) return;
    // The list holds pointers into the tree, so the parsed query must outlive it.
    if (!negated && (node.asField() || node.asContext())) filters.push_back(&node);
    for (const auto& child : node.children()) collectFilters(child, negated, filters);
}

// A value without an ASCII letter, such as 1234, has no other letter case worth looking up.
bool holdsAsciiLetter(std::string_view text) { return std::ranges::any_of(text, isAsciiLetter); }

std::string rows(int64_t count, int64_t bound) {
    // A count that reached the bound may have been cut off there, so it is told as a minimum:
    // 100,000 with that bound reads "100,000 rows or more".
    if (count >= bound) return grouped(bound) + " rows or more";
    return grouped(count) + (count == 1 ? " row" : " rows");
}

/// The searchable field a word names when it is a field name and a colon with nothing after it
/// (as tag: or tag:"" is, the quotes not being kept); none for any other word.
const FieldDescriptor* emptyFilter(std::string_view word, const SourceDescriptor& descriptor) {
    // At least one character must stand before the colon; a lone ":" names no field.
    if (word.size() < 2 || !word.ends_with(':')) return nullptr;
    const FieldDescriptor* field = descriptor.field(Text::asciiLower(word.substr(0, word.size() - 1)));
    return field && field->queryable ? field : nullptr;
}

/// What an empty field value was read as, and what finds the rows it may have been meant for.
std::string emptyValueNote(std::string_view word, const FieldDescriptor& field, const SourceDescriptor& descriptor,
                           bool levelsTold) {
    std::string note = "'" + std::string(word) + "' gives " + field.name + " no value (nor does " + field.name +
                       ":\"\"), and a filter needs one: it was read as a word and searched as message text.";
    // The level field gets its own advice. The names are left out when an earlier note of the same
    // answer already listed them.
    if (field.column.kind == StoreColumn::Kind::level)
        return note + " Write level:<name>." + (levelsTold ? "" : std::string(" ") + levelNames);
    std::string others;
    for (const auto& other : descriptor.queryableFields())
        if (other.name != field.name) others += (others.empty() ? "" : ", ") + other.name;
    // When the source has no other searchable field, the part about other fields is dropped and
    // only the words of the message are offered.
    return note + " No filter finds the rows whose " + field.name + " is empty; find them by " +
           (others.empty() ? std::string() : "their other fields (" + others + ") or by ") +
           "words of their message. A filter's value follows its colon without a space, as " + field.name + ":<value>.";
}

/// What a `*` in the value of a filter (`word` as the filter reads, of a `thing`: "tag", "ctx.user
/// value") does there, and what finds the rows it may have been meant for.
std::string starNote(const std::string& word, const std::string& thing, const std::string& value) {
    // For tag:Quest* the note says that only the tag written Quest* is found. A value that is just
    // "*" gets one more sentence, as it was probably meant to match any value.
    std::string note = word +
                       " matched nothing: a filter's value is compared whole, its * included, so it finds only "
                       "the " +
                       thing + " written " + value +
                       " exactly; * ends words of the message only (time* finds timeout), not field or context "
                       "values. No filter finds a " +
                       thing + " by a part of it: write the whole " + thing + ", or several joined by OR.";
    if (value == "*") note += " To keep rows of any " + thing + ", leave the filter out.";
    return note;
}

/// "a (1 row)", "a (2 rows) and b (1 row)", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    // The test for the first item comes before the one for the last, so a single item gets neither
    // a comma nor "and".
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

}  // namespace

std::string grouped(int64_t number) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    // Commas go in from the right, so an insertion does not shift the places still to come:
    // 1234567 has 7 digits and gets them at 4 and 1, giving 1,234,567. The position is signed
    // because it runs below zero; three digits start at 0 and get none.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return (number < 0 ? "-" : "") + digits;
}

// Looks for filters that found nothing because of letter case alone. It takes no row count: a
// filter gets a note only when the store holds other spellings and the exact one is not among
// those returned.
std::optional<std::string> otherCase(std::string_view query, const SourceDescriptor& descriptor,
                                     const StoreReader& reader) {
    // Bounds the work on the store: filters skipped before a lookup do not use up the eight.
    constexpr size_t lookedUp = 8;  // filters looked up at most
    constexpr int spellingsTold = 3;
    constexpr int64_t countedUpTo = 100'000;
    const LogQuery parsed = QueryParser::parse(query, descriptor, false);
    std::vector<const QueryNode*> filters;
    collectFilters(parsed.root, false, filters);
    std::vector<std::string> notes, told;
    size_t looked = 0;
    for (const QueryNode* filter : filters) {
        if (looked >= lookedUp) break;
        std::string word, tail;
        std::vector<std::string> held;
        if (const auto* field = filter->asField()) {
            // Only an equality with a text value can fail by letter case; other operators and
            // values leave `text` null and are skipped below.
            const auto* text = field->op == FieldOp::equals && field->value ? field->value->asText() : nullptr;
            // The parsed filter knows its column, so the field's name is found again through the
            // descriptor. Fields that are not compared whole are skipped, as their matching
            // follows other rules.
            const auto named = std::ranges::find(descriptor.fields, field->column, &FieldDescriptor::column);
            if (!text || named == descriptor.fields.end() || named->match != FieldMatch::whole ||
                !holdsAsciiLetter(*text))
                continue;
            word = named->name + ":" + *text;
            if (std::ranges::find(told, word) != told.end()) continue;
            ++looked;
            // Asks for one spelling more than a note prints, and the exact value is looked for
            // among all of them.
            const auto spellings = reader.spellings(field->column, *text, spellingsTold + 1, countedUpTo);
            if (!spellings) continue;
            // The value is stored exactly as written, so letter case is not why the query found
            // too little.
            if (std::ranges::any_of(*spellings, [&](const auto& s) { return s.value == *text; })) continue;
            for (const auto& s : *spellings)
                if (held.size() < static_cast<size_t>(spellingsTold))
                    held.push_back(named->name + " " + s.value + " (" + rows(s.count, countedUpTo) + ")");
            tail = "field values keep their letter case";
        } else if (const auto* context = filter->asContext()) {
            // Key and value are tested together, because a context filter can miss by the case of
            // either: ctx.User:42 has a letter in its key only.
            if (!holdsAsciiLetter(context->key + context->value)) continue;
            word = "ctx." + context->key + ":" + context->value;
            if (std::ranges::find(told, word) != told.end()) continue;
            ++looked;
            const auto spellings = reader.contextSpellings(context->key, context->value, spellingsTold + 1);
            if (!spellings) continue;
            if (std::ranges::any_of(*spellings,
                                    [&](const auto& s) { return s.key == context->key && s.value == context->value; }))
                continue;
            for (const auto& s : *spellings)
                if (held.size() < static_cast<size_t>(spellingsTold))
                    held.push_back("ctx." + s.key + ":" + s.value + " (" + rows(s.count, countedUpTo) + ")");
            tail = "context keys and values keep their letter case";
        }
        // Recorded even when no spelling was found, so the same filter written again costs no
        // second lookup.
        told.push_back(word);
        // The value is held in no letter case at all, and there is nothing to suggest.
        if (held.empty()) continue;
        // For tag:camx, with two rows stored under CamX, this reads "tag:camx matched nothing; the
        // store holds tag CamX (2 rows): field values keep their letter case."
        notes.push_back(word + " matched nothing; the store holds " + listed(held) + ": " + tail + ".");
    }
    if (notes.empty()) return std::nullopt;
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : " ") + note;
    return joined;
}

std::string fieldNames(const SourceDescriptor& descriptor) {
    std::string names;
    for (const auto& field : descriptor.queryableFields()) names += (names.empty() ? "" : ", ") + field.name;
    return names;
}

// The Levenshtein distance, kept in one row instead of a whole table. It compares bytes and minds
// letter case, so callers lower the typed word first; a character of several bytes can count as
// several edits.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    // Turning an empty text into the first j characters of `b` takes j insertions, so the row
    // starts as 0, 1, 2 and so on.
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, because it is the diagonal of the next column.
            const size_t above = row[j];
            // The cheapest of dropping a character of `a`, adding one of `b`, or replacing one,
            // which is free when both are equal. For "tga" and "tag" the result is 2, as a swap
            // counts as two replacements.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// With rows matched, only a word that names an unknown level is told, because it silently became
// message text; the other notes explain an empty result and need `matched` to be 0.
std::optional<std::string> about(std::string_view query, const SourceDescriptor& descriptor, int64_t matched) {
    std::vector<std::pair<std::string, bool>> words;
    const LogQuery parsed = QueryParser::parse(query, descriptor, false);
    collectWords(parsed.root, false, words);

    std::vector<std::string> notes;
    bool levelsTold = false;
    std::vector<std::string> told;  // each word once
    for (const auto& [word, negated] : words) {
        if (std::ranges::find(told, word) != told.end()) continue;
        // Words come from full-text terms, so one shaped like a filter was not taken as one by the
        // parser.
        if (const auto filter = asFilter(word)) {
            const auto [name, value] = *filter;
            const FieldDescriptor* field = descriptor.field(Text::asciiLower(name));
            if (field && field->queryable && field->column.kind == StoreColumn::Kind::level) {
                // Known level names were read as the filter: only an unknown one is still a word.
                notes.push_back("'" + word + "' names no level, so it was searched as words of the message." +
                                levelInstead(value) + (levelsTold ? "" : std::string(" ") + levelNames));
                levelsTold = true;
                told.push_back(word);
            } else if (!field && matched == 0) {
                std::string note = "'" + word + "' matched nothing as written: " + std::string(name) +
                                   " is no field of this source, so the word was searched as message text.";
                // The suggestion keeps the value as typed: tga:CamX can become tag:CamX, with its
                // capitals intact.
                if (const auto near = nearestField(name, descriptor))
                    note += " Did you mean " + *near + ":" + std::string(value) + "?";
                note += " The fields of this source are " + fieldNames(descriptor) +
                        "; a word without a field name searches the message.";
                notes.push_back(std::move(note));
                told.push_back(word);
            }
        } else if (const FieldDescriptor* empty = emptyFilter(word, descriptor); empty && !negated && matched == 0) {
            const bool level = empty->column.kind == StoreColumn::Kind::level;
            notes.push_back(emptyValueNote(word, *empty, descriptor, levelsTold));
            // Updated after the note is built, which needs the old value to decide whether to list
            // the level names.
            levelsTold = levelsTold || level;
            told.push_back(word);
        } else if (!negated && matched == 0 && holdsNothingToSearch(word)) {
            notes.push_back("'" + word +
                            "' holds no letter or digit, and the index keeps only words made of letters and digits, "
                            "so it matches nothing. To see every row, leave the query empty; to find words by their "
                            "start, write the start before the star, as in time*.");
            told.push_back(word);
        }
    }
    // Words were looked at above; these are the filters the parser did accept. They share the
    // `told` list with the words, so nothing is explained twice.
    if (matched == 0) {
        // Field and context values are compared whole: a star in one is no wildcard.
        std::vector<const QueryNode*> filters;
        collectFilters(parsed.root, false, filters);
        for (const QueryNode* filter : filters) {
            // collectFilters passes on field and context filters only, so one of the two branches
            // below fills these in.
            std::string word, what, value;
            if (const auto* field = filter->asField()) {
                const auto* text = field->op == FieldOp::equals && field->value ? field->value->asText() : nullptr;
                const auto named = std::ranges::find(descriptor.fields, field->column, &FieldDescriptor::column);
                if (!text || named == descriptor.fields.end()) continue;
                word = named->name + ":" + *text;
                what = named->name;
                value = *text;
            } else if (const auto* context = filter->asContext()) {
                word = "ctx." + context->key + ":" + context->value;
                what = "ctx." + context->key + " value";
                value = context->value;
            }
            if (value.find('*') == std::string::npos || std::ranges::find(told, word) != told.end()) continue;
            notes.push_back(starNote(word, what, value));
            told.push_back(word);
        }
    }
    // No note is told apart from an empty text, so callers can test the result itself.
    if (notes.empty()) return std::nullopt;
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : " ") + note;
    return joined;
}

}  // namespace QueryNotes
