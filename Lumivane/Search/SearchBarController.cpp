/*
 * Typed text comes in through textEdited, keys through handleCommand, and both lead to submit once
 * a token is finished; list choices go through pick. A change to the query ends with the same two
 * steps in a fixed order: copySearchText writes the model's query text into the filter store, then
 * onApply_ runs, with true for a finished change and false while text is still being worked on.
 * The bundle filter lives in the store and not among the tokens, so submit and pick divert bundle
 * values there. Focus and selection are only recorded as requests, for the text field's owner to
 * carry out.
 */
#include "Search/SearchBarController.hpp"

#include <algorithm>

#include <QString>

#include "Search/FilterStore.hpp"
#include "Search/SearchText.hpp"
#include "Support/Observed.hpp"

// The model and the filter store are held by reference, so both must outlive the controller. The
// apply action may be empty, which is why each call tests it first.
SearchBarController::SearchBarController(SearchBarModel& model, FilterStore& filterStore,
                                         SearchBarModel::ValueProvider values, ApplyAction onApply, QObject* parent)
    : QObject(parent),
      model_(model),
      filterStore_(filterStore),
      values_(std::move(values)),
      onApply_(std::move(onApply)) {
    // The match-case toggle applies at once and leaves the search text alone.
    connect(&filterStore_, &FilterStore::matchCaseChanged, this, [this] {
        if (onApply_) onApply_(true);
    });
}

bool SearchBarController::listShown() const { return isFocused_ && !model_.suggestions().empty(); }

// Limited to the console source; clearShown has no such limit and counts a filter for any source.
bool SearchBarController::appFilterChipShown() const {
    return filterStore_.descriptor().id == SourceDescriptor::console().id && filterStore_.filter().has_value();
}

bool SearchBarController::clearShown() const {
    return filterStore_.filter().has_value() || !model_.committed().empty() || !model_.editing().empty();
}

std::string SearchBarController::emptyPlaceholder(const SourceDescriptor& descriptor) {
    std::string out = "Search — type text, or ";
    // Fields are skipped until the app field is reached. Without an app field this starts out
    // true, which also keeps the loop from dereferencing the empty optional. At most two indexed
    // fields are named, and level is passed over in the loop because it is added at the end.
    bool reached = !descriptor.appFieldName;
    int named = 0;
    for (const auto& field : descriptor.fields) {
        reached = reached || field.name == *descriptor.appFieldName;
        if (!reached || !field.indexed || field.column == StoreColumn::level() || named == 2) continue;
        out += field.name + ": ";
        ++named;
    }
    if (descriptor.field("level")) out += "level: ";
    return out + "…";
}

std::string SearchBarController::placeholder() const {
    return !filterStore_.filter() && model_.committed().empty() ? emptyPlaceholder(filterStore_.descriptor())
                                                                : filterPlaceholder;
}

// The request stays set until the owner passes false. Until then a second request changes nothing
// and emits no signal.
void SearchBarController::setFocusRequested(bool on) {
    if (Observed::assign(focusRequested_, on)) Q_EMIT focusRequestedChanged(on);
}

void SearchBarController::setSelectionRequest(std::optional<TextRange> range) {
    if (Observed::assign(selectionRequest_, range)) Q_EMIT selectionRequestChanged();
}

void SearchBarController::copySearchText() { filterStore_.setSearchText(model_.queryText()); }

void SearchBarController::emptySuggestions() {
    model_.setSuggestions({});
    model_.setSelected(std::nullopt);
}

void SearchBarController::textEdited(std::string text) {
    // Text equal to what the model already holds stops here, so it neither recomputes suggestions
    // nor restarts the typing delay.
    if (model_.setEditing(std::move(text))) editingChanged();
}

void SearchBarController::editingChanged() {
    if (suppressSuggestionsOnce_) {
        suppressSuggestionsOnce_ = false;
        emptySuggestions();
    } else if (model_.editing().ends_with(' ') && quotesBalanced(model_.editing())) {
        // A space ends the token only outside quotes: `"disk ` has one quote and stays in the
        // field, `"disk full" ` has two and is committed. submit copies the text and applies at
        // once, so the return keeps a delayed apply from following it.
        submit();
        return;
    } else {
        model_.refreshSuggestions(values_);
    }
    copySearchText();
    if (onApply_) onApply_(false);
}

void SearchBarController::submit() {
    const std::string trimmed = SearchText::trimHorizontal(model_.editing());
    const auto colon = trimmed.find(':');
    if (trimmed.empty()) {
        model_.setEditing("");
    } else if (colon != std::string::npos && SearchText::lower(trimmed.substr(0, colon)) == "bundle" &&
               colon + 1 < trimmed.size()) {
        // `Bundle:com.example` has its colon at 6, matches in lower case and selects `com.example`
        // with its case kept. A bare `bundle:` has no value and takes the ordinary commit below.
        filterStore_.selectBundleId(trimmed.substr(colon + 1));
        model_.setEditing("");
        emptySuggestions();
    } else {
        model_.commitEditing();
    }
    copySearchText();
    if (onApply_) onApply_(true);
}

void SearchBarController::pick(const Suggestion& chosen) {
    const Suggestion suggestion = chosen;  // the list it came from is about to change
    bool committed = true;
    if (suggestion.kind == Suggestion::Kind::value && suggestion.field == "bundle") {
        filterStore_.selectBundleId(suggestion.value);
        model_.setEditing("");
        emptySuggestions();
    } else {
        committed = model_.accept(suggestion, values_);
        // Taking a field name leaves text such as `process:` in the field, so the caret is asked
        // for at its end, {8, 0}, ready for the value. As nothing was committed, the apply below
        // is the delayed one.
        if (!committed) setSelectionRequest(TextRange{SearchText::utf16Length(model_.editing()), 0});
    }
    copySearchText();
    if (onApply_) onApply_(committed);
    setFocusRequested(true);
}

void SearchBarController::pickSelected() {
    const auto selected = model_.selected();
    // The model stores whatever index hover passes on, so the range is checked here before the
    // list is read.
    if (!selected || *selected < 0 || *selected >= static_cast<int>(model_.suggestions().size())) return;
    pick(model_.suggestions()[static_cast<size_t>(*selected)]);
}

void SearchBarController::hover(int index) { model_.setSelected(index); }

void SearchBarController::focusChanged(bool focused) {
    if (Observed::assign(isFocused_, focused)) Q_EMIT isFocusedChanged(focused);
    // Leaving the field finishes the re-edit of a token. Newly typed text, which has no editing
    // index, stays uncommitted.
    if (!focused && model_.editingIndex()) submit();
}

void SearchBarController::editChip(int index) {
    const std::string before = model_.editing();
    model_.beginEditing(index);
    // Must follow beginEditing, since the range is measured on the token's text as it now stands
    // in the field.
    setSelectionRequest(valueRange(model_.editing()));
    suppressSuggestionsOnce_ = true;
    // The new text is the change the flag is for: it shows no suggestions, and the flag is spent.
    if (model_.editing() != before) {
        suppressSuggestionsOnce_ = false;
        emptySuggestions();
    }
    setFocusRequested(true);
    copySearchText();
    if (onApply_) onApply_(false);
}

void SearchBarController::removeChip(int index) {
    model_.removeToken(index);
    copySearchText();
    if (onApply_) onApply_(true);
}

void SearchBarController::clearAppFilter() {
    filterStore_.clearBundleFilter();
    copySearchText();
    if (onApply_) onApply_(true);
}

void SearchBarController::clearAll() {
    // The tokens go first, so that the copy made in clearAppFilter already sees an empty query and
    // one apply covers both.
    model_.clear();
    clearAppFilter();
}

void SearchBarController::windowDeactivated() { emptySuggestions(); }

bool SearchBarController::handleCommand(ChipKeyCommand command) {
    switch (command) {
    case ChipKeyCommand::up:
        if (!listShown()) return false;
        model_.moveSelection(-1);
        return true;
    case ChipKeyCommand::down:
        if (!listShown()) return false;
        model_.moveSelection(1);
        return true;
    case ChipKeyCommand::enter:
        // Without a highlighted row, Enter submits the typed text even while the list is open.
        if (listShown() && model_.selected()) pickSelected();
        else submit();
        return true;
    case ChipKeyCommand::escape:
        // Escape works in stages: the first press closes the list, the next abandons a token's
        // re-edit, and after that the key is left to the field.
        if (!model_.suggestions().empty()) {
            emptySuggestions();
            return true;
        }
        if (model_.editingIndex()) {
            model_.cancelEditing();
            copySearchText();
            if (onApply_) onApply_(true);
            return true;
        }
        return false;
    case ChipKeyCommand::tab:
        if (!listShown()) return false;
        // listShown guarantees at least one suggestion, so row 0 exists.
        if (!model_.selected()) model_.setSelected(0);
        pickSelected();
        return true;
    case ChipKeyCommand::backTab: return false;
    case ChipKeyCommand::backspaceWhenEmpty:
        // Tokens are removed from the last backwards; only when the model removes none does the
        // key clear the app filter.
        if (model_.removeLastToken()) {
            copySearchText();
            if (onApply_) onApply_(true);
            return true;
        }
        if (filterStore_.filter()) {
            clearAppFilter();
            return true;
        }
        return false;
    case ChipKeyCommand::showAllFields: model_.showAllFields(); return true;
    case ChipKeyCommand::selectAll:
        // The field holds only what is typed after the chips: Ctrl+A there would leave the rest
        // of the query to Backspace or a typed replacement. The query it shows stays the same.
        if (!model_.takeQueryIntoField()) return false;
        setSelectionRequest(TextRange{0, SearchText::utf16Length(model_.editing())});
        return true;
    }
    return false;
}

// Converted to QString first because the field counts UTF-16 units, not bytes: `é` is two bytes in
// UTF-8 but one unit. For `process:kernel` the colon is at 7, which gives {8, 6}.
SearchBarController::TextRange SearchBarController::valueRange(std::string_view text) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const auto colon = s.indexOf(u':');
    if (colon < 0) return {0, static_cast<int>(s.size())};
    return {static_cast<int>(colon + 1), static_cast<int>(s.size() - colon - 1)};
}

bool SearchBarController::quotesBalanced(std::string_view text) {
    return std::count(text.begin(), text.end(), '"') % 2 == 0;
}
