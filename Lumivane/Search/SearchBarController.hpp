#pragma once
// The search bar's logic without widgets: what typing, keys, clicks and focus do to the bar's
// model and the window's filter store, and when the window applies its query (at once, or
// after its typing delay). The bar never builds a query: after each change it copies the
// model's query text into the filter store and calls the apply action.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "Search/ChipKeyCommand.hpp"
#include "Search/SearchBarModel.hpp"

class FilterStore;

class SearchBarController : public QObject {
    Q_OBJECT
public:
    /// true: apply the window's query now; false: after the typing delay.
    using ApplyAction = std::function<void(bool now)>;

    /// A range of the field's text in UTF-16 units.
    struct TextRange {
        int location = 0;
        int length = 0;
        bool operator==(const TextRange&) const = default;
    };

    /// The empty field's placeholder names the fields a search of `descriptor`'s source most
    /// often uses: its app field (else its first indexed one), the indexed field after that, and
    /// level. For the console: "Search — type text, or process: subsystem: level: …".
    static std::string emptyPlaceholder(const SourceDescriptor& descriptor);
    static constexpr const char* filterPlaceholder = "Filter…";

    SearchBarController(SearchBarModel& model, FilterStore& filterStore, SearchBarModel::ValueProvider values,
                        ApplyAction onApply, QObject* parent = nullptr);

    SearchBarModel& model() const { return model_; }
    FilterStore& filterStore() const { return filterStore_; }
    const SearchBarModel::ValueProvider& values() const { return values_; }

    bool isFocused() const { return isFocused_; }
    bool focusRequested() const { return focusRequested_; }
    const std::optional<TextRange>& selectionRequest() const { return selectionRequest_; }
    bool suppressSuggestionsOnce() const { return suppressSuggestionsOnce_; }
    /// The suggestion list is on screen: focused, with suggestions.
    bool listShown() const;
    bool appFilterChipShown() const;
    bool clearShown() const;
    std::string placeholder() const;

    /// After the text field's owner carried a request out.
    void setFocusRequested(bool on);
    void setSelectionRequest(std::optional<TextRange> range);

    /// The user changed the field's text.
    void textEdited(std::string text);
    /// The field gained (true) or lost (false) keyboard focus.
    void focusChanged(bool focused);
    /// A key the field hands on; true when handled (the field then does nothing else with it).
    bool handleCommand(ChipKeyCommand command);
    void pick(const Suggestion& suggestion);
    void pickSelected();
    void hover(int index);
    void editChip(int index);
    void removeChip(int index);
    void clearAppFilter();
    void clearAll();
    void submit();
    /// The window stopped being the active one.
    void windowDeactivated();

    /// The text after the first ":" (the whole text without one), in UTF-16 units.
    static TextRange valueRange(std::string_view text);
    /// An even number of double quotes.
    static bool quotesBalanced(std::string_view text);

Q_SIGNALS:
    void isFocusedChanged(bool focused);
    void focusRequestedChanged(bool requested);
    void selectionRequestChanged();

private:
    void editingChanged();
    void copySearchText();
    void emptySuggestions();

    SearchBarModel& model_;
    FilterStore& filterStore_;
    SearchBarModel::ValueProvider values_;
    ApplyAction onApply_;
    bool isFocused_ = false;
    bool focusRequested_ = false;
    std::optional<TextRange> selectionRequest_;
    bool suppressSuggestionsOnce_ = false;
};
