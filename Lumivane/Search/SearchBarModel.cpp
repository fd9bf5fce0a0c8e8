/*
 * Keeps the query in two parts, the committed tokens and the text being typed, and joins them
 * again in queryText. While editingIndex_ is set, the token it points at stays in committed_ and
 * the typed text stands in for it, so cancelling only has to drop the text and the index. The
 * setters emit their signal only on a real change. Operations made of several setters emit between
 * the steps, so a directly connected slot can see the new tokens together with the old text or
 * index. Suggestions are derived from the typed text and are emptied whenever a token is committed
 * or an edit begins or ends.
 */
#include "Search/SearchBarModel.hpp"

#include <algorithm>

#include "Search/SearchText.hpp"
#include "Support/Observed.hpp"
#include "store/QueryParser.hpp"

namespace {

// Not looked up in the descriptor: fieldChoices adds it after the descriptor's own fields, and
// isKnownField accepts it for every source.
constexpr const char* bundleField = "bundle";
constexpr const char* bundleIcon = "shippingbox";

// These spellings must match the ones tokens() writes, because committed_ holds operators as plain
// strings and this test is what keeps them unquoted.
bool isOperatorToken(std::string_view token) {
    return token == "(" || token == ")" || token == "AND" || token == "OR" || token == "NOT";
}

}  // namespace

const std::vector<std::string>& SearchBarModel::levelNames() {
    static const std::vector<std::string> names{"trace", "debug", "info", "warning", "error", "fatal"};
    return names;
}

SearchBarModel::SearchBarModel(const SourceDescriptor& descriptor, QObject* parent)
    : QObject(parent), descriptor_(descriptor) {}

void SearchBarModel::setDescriptor(const SourceDescriptor& descriptor) {
    // Compared before the assignment overwrites the old id. The descriptor is stored even when the
    // id is equal, so other differences are taken over without a signal.
    const bool changed = descriptor.id != descriptor_.id;
    descriptor_ = descriptor;
    if (changed) Q_EMIT descriptorChanged();
}

void SearchBarModel::setCommitted(std::vector<std::string> tokens) {
    if (Observed::assign(committed_, std::move(tokens))) Q_EMIT committedChanged();
}

bool SearchBarModel::setEditing(std::string text) {
    if (!Observed::assign(editing_, std::move(text))) return false;
    Q_EMIT editingChanged();
    return true;
}

void SearchBarModel::setEditingIndex(std::optional<int> index) {
    if (Observed::assign(editingIndex_, index)) Q_EMIT editingIndexChanged();
}

void SearchBarModel::setSuggestions(std::vector<Suggestion> list) {
    if (Observed::assign(suggestions_, std::move(list))) Q_EMIT suggestionsChanged();
}

void SearchBarModel::setSelected(std::optional<int> index) {
    if (Observed::assign(selected_, index)) Q_EMIT selectedChanged();
}

// Highlights the first row of a fresh list. The list is set before the index, so that a listener
// to selectedChanged finds the row in the new list; if row 0 was highlighted already, only
// suggestionsChanged is emitted.
void SearchBarModel::setComputedSuggestions(std::vector<Suggestion> list) {
    const bool any = !list.empty();
    setSuggestions(std::move(list));
    setSelected(any ? std::optional<int>(0) : std::nullopt);
}

void SearchBarModel::emptySuggestions() {
    setSuggestions({});
    setSelected(std::nullopt);
}

std::vector<Suggestion> SearchBarModel::fieldChoices() const {
    std::vector<Suggestion> choices;
    for (const auto& field : descriptor_.queryableFields())
        choices.push_back(Suggestion::fieldName(field.name, field.icon));
    choices.push_back(Suggestion::fieldName(bundleField, bundleIcon));
    return choices;
}

std::vector<std::string> SearchBarModel::tokens(std::string_view text) {
    std::vector<std::string> out;
    for (auto& tok : QueryParser::lex(text)) {
        switch (tok.kind) {
        case QueryParser::Tok::Kind::lparen: out.emplace_back("("); break;
        case QueryParser::Tok::Kind::rparen: out.emplace_back(")"); break;
        case QueryParser::Tok::Kind::and_: out.emplace_back("AND"); break;
        case QueryParser::Tok::Kind::or_: out.emplace_back("OR"); break;
        case QueryParser::Tok::Kind::not_: out.emplace_back("NOT"); break;
        case QueryParser::Tok::Kind::word: out.push_back(std::move(tok.text)); break;
        }
    }
    return out;
}

std::string SearchBarModel::quotedToken(const std::string& token) {
    // Operators and parentheses stay bare so they keep their meaning. Any other token must read
    // back as this one word: bare "a)b" would lex as a, ")", b.
    if (isOperatorToken(token)) return token;
    bool bare = !SearchText::hasWhitespace(token);
    if (bare) {
        // Lexes the token on trial: it may stay bare only if it comes back as exactly one word
        // with the same text. `disk full` already fails the whitespace test and is written as
        // `"disk full"`.
        const auto read = QueryParser::lex(token);
        bare = read.size() == 1 && read.front() == QueryParser::Tok::word(token);
    }
    return bare ? token : "\"" + token + "\"";
}

void SearchBarModel::commitEditing() {
    auto added = tokens(editing_);
    auto list = committed_;
    // Without a valid index the new tokens go to the end. Otherwise they take the edited token's
    // place, however many there are: with a, b, c, index 1 and the text `x y`, the result is a, x,
    // y, c.
    if (!editingIndex_ || *editingIndex_ < 0 || *editingIndex_ >= static_cast<int>(list.size())) {
        list.insert(list.end(), added.begin(), added.end());
    } else {
        const auto at = list.begin() + *editingIndex_;
        // erase invalidates the old position, so the insert has to use the iterator it returns,
        // which is also valid when the last token was removed.
        const auto after = list.erase(at);
        list.insert(after, added.begin(), added.end());
    }
    // The list was changed as a copy, so observers get one signal for the finished list and none
    // for the state between erase and insert.
    setCommitted(std::move(list));
    setEditing("");
    setEditingIndex(std::nullopt);
    emptySuggestions();
}

std::string SearchBarModel::queryText() const {
    const bool present = !SearchText::trimHorizontal(editing_).empty();
    std::vector<std::string> parts;
    for (size_t i = 0; i < committed_.size(); ++i) {
        if (editingIndex_ && static_cast<size_t>(*editingIndex_) == i) {
            // The typed text goes in as it stands, since the user's own quotes and operators must
            // reach the lexer; only committed tokens pass through quotedToken. With a, b, index 0
            // and the text `x`, the query is `x b`. Blank text adds no part, so no stray
            // separators appear.
            if (present) parts.push_back(editing_);
        } else {
            parts.push_back(quotedToken(committed_[i]));
        }
    }
    if (!editingIndex_ && present) parts.push_back(editing_);
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) text += ' ';
        text += parts[i];
    }
    return text;
}

bool SearchBarModel::isKnownField(const std::string& name) const {
    return name == bundleField || descriptor_.field(name) != nullptr;
}

// The name is expected in lower case, as refreshSuggestions passes it. A field whose column is
// neither a level nor a queryable slot gets an empty list.
std::vector<Suggestion> SearchBarModel::valueSuggestions(const std::string& name, const std::string& value,
                                                         const ValueProvider& provider) const {
    std::vector<Suggestion> out;
    const FieldDescriptor* field = descriptor_.field(name);
    if (field && field->column.kind == StoreColumn::Kind::level) {
        // Levels come from the fixed list and need no provider: `level:E` is lowered to `e` and
        // offers `error`.
        const std::string typed = SearchText::lower(value);
        for (const auto& level : levelNames())
            if (SearchText::startsWith(level, typed)) out.push_back(Suggestion::fieldValue(name, field->icon, level));
        return out;
    }
    if (name == bundleField) {
        // Bundle values are read from the subsystem column, so a source without that field offers
        // none.
        const FieldDescriptor* subsystem = descriptor_.field("subsystem");
        if (!subsystem || !provider) return out;
        for (auto& v : provider(subsystem->column, value))
            out.push_back(Suggestion::fieldValue(bundleField, bundleIcon, v));
        return out;
    }
    if (field && field->queryable && field->column.kind == StoreColumn::Kind::slot && provider) {
        for (auto& v : provider(field->column, value)) out.push_back(Suggestion::fieldValue(name, field->icon, v));
    }
    return out;
}

void SearchBarModel::refreshSuggestions(const ValueProvider& provider) {
    if (editing_.empty()) {
        emptySuggestions();
        return;
    }
    const auto colon = editing_.find(':');
    if (colon == std::string::npos) {
        // Before a colon is typed, the whole text is taken as the start of a field name.
        const std::string prefix = SearchText::lower(editing_);
        std::vector<Suggestion> list;
        for (auto& choice : fieldChoices())
            if (SearchText::startsWith(choice.field, prefix)) list.push_back(std::move(choice));
        setComputedSuggestions(std::move(list));
        return;
    }
    const std::string name = SearchText::lower(std::string_view(editing_).substr(0, colon));
    const std::string value = editing_.substr(colon + 1);
    // Values are offered only from the first character after the colon on. A bare `process:`
    // therefore empties the list, which is also what accept gets right after it has put a field
    // name into the field.
    if (isKnownField(name) && !value.empty()) setComputedSuggestions(valueSuggestions(name, value, provider));
    else setComputedSuggestions({});
}

bool SearchBarModel::accept(const Suggestion& suggestion, const ValueProvider& provider) {
    if (suggestion.kind == Suggestion::Kind::value) {
        auto list = committed_;
        list.push_back(suggestion.field + ":" + suggestion.value);
        setCommitted(std::move(list));
        setEditing("");
        emptySuggestions();
        return true;
    }
    setEditing(suggestion.field + ":");
    refreshSuggestions(provider);
    return false;
}

void SearchBarModel::moveSelection(int step) {
    const int count = static_cast<int>(suggestions_.size());
    if (count == 0) return;
    if (!selected_) {
        setSelected(step < 0 ? count - 1 : 0);
        return;
    }
    // C++ keeps the sign of the dividend in a remainder, so count is added before the second one.
    // With three rows, going up from row 0 gives (-1 + 3) % 3 = 2, and going down from row 2 gives
    // 0.
    setSelected(((*selected_ + step) % count + count) % count);
}

void SearchBarModel::showAllFields() {
    setSuggestions(fieldChoices());
    // The list is never empty here, because fieldChoices always ends with the bundle entry, so row
    // 0 is valid.
    setSelected(0);
}

bool SearchBarModel::removeLastToken() {
    // Refuses while a token is being re-edited or text is present; the controller reads false as
    // leave to try the app filter instead.
    if (editingIndex_ || !editing_.empty() || committed_.empty()) return false;
    auto list = committed_;
    list.pop_back();
    setCommitted(std::move(list));
    emptySuggestions();
    return true;
}

void SearchBarModel::beginEditing(int index) {
    if (index < 0 || index >= static_cast<int>(committed_.size())) return;
    // Quoted again so that committing the text unchanged yields the same single token and not
    // several.
    setEditing(quotedToken(committed_[static_cast<size_t>(index)]));
    setEditingIndex(index);
    emptySuggestions();
}

void SearchBarModel::cancelEditing() {
    setEditing("");
    setEditingIndex(std::nullopt);
    emptySuggestions();
}

void SearchBarModel::removeToken(int index) {
    if (index < 0 || index >= static_cast<int>(committed_.size())) return;
    auto list = committed_;
    list.erase(list.begin() + index);
    setCommitted(std::move(list));
    if (!editingIndex_) return;
    // The index must follow its token: with a, b, c and c being edited at 2, removing a moves it
    // to 1. Removing the edited token itself ends the edit, and removing a later one needs no
    // change.
    if (index == *editingIndex_) cancelEditing();
    else if (index < *editingIndex_) setEditingIndex(*editingIndex_ - 1);
}

void SearchBarModel::clear() {
    setCommitted({});
    setEditing("");
    setEditingIndex(std::nullopt);
    emptySuggestions();
}

bool SearchBarModel::takeQueryIntoField() {
    if (committed_.empty()) return false;
    // Read before anything is cleared, because queryText builds its result from the tokens, the
    // index and the typed text reset below.
    std::string text = queryText();
    setCommitted({});
    setEditingIndex(std::nullopt);
    setEditing(std::move(text));
    emptySuggestions();
    return true;
}

void SearchBarModel::load(std::string_view query, bool replace) {
    auto added = tokens(query);
    if (replace) {
        setCommitted(std::move(added));
    } else {
        auto list = committed_;
        for (auto& token : added)
            if (std::find(list.begin(), list.end(), token) == list.end()) list.push_back(std::move(token));
        setCommitted(std::move(list));
    }
    setEditing("");
    // The index refers to a position in the list from before the load, so it is dropped together
    // with the text in both modes.
    setEditingIndex(std::nullopt);
    emptySuggestions();
}
