#pragma once
// The search bar's state: the committed tokens (drawn as chips and words), the text being typed,
// which token is being re-edited, and the suggestions with the highlighted one. It turns text
// into tokens with the search language's lexer and writes the query text back; values for
// suggestions come only through the provider handed to the operations that need them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "Search/Suggestion.hpp"
#include "rows/SourceDescriptor.hpp"

class SearchBarModel : public QObject {
    Q_OBJECT
public:
    /// Distinct values of a column that begin with the typed text, in the order to show them.
    using ValueProvider = std::function<std::vector<std::string>(StoreColumn column, const std::string& prefix)>;

    /// The level names offered for a level field, in order.
    static const std::vector<std::string>& levelNames();

    explicit SearchBarModel(const SourceDescriptor& descriptor = SourceDescriptor::console(),
                            QObject* parent = nullptr);

    const std::vector<std::string>& committed() const { return committed_; }
    const std::string& editing() const { return editing_; }
    std::optional<int> editingIndex() const { return editingIndex_; }
    const std::vector<Suggestion>& suggestions() const { return suggestions_; }
    std::optional<int> selected() const { return selected_; }
    const SourceDescriptor& descriptor() const { return descriptor_; }

    void setCommitted(std::vector<std::string> tokens);
    /// True when the text changed.
    bool setEditing(std::string text);
    void setEditingIndex(std::optional<int> index);
    void setSuggestions(std::vector<Suggestion> list);
    void setSelected(std::optional<int> index);
    /// The window's source kind changed; observers hear of it only when the id differs.
    void setDescriptor(const SourceDescriptor& descriptor);

    /// The queryable fields' names and icons in the descriptor's order, then "bundle".
    std::vector<Suggestion> fieldChoices() const;

    /// The tokens of a text as the lexer reads it: "(", ")", "AND", "OR", "NOT" and words.
    static std::vector<std::string> tokens(std::string_view text);
    /// The token as it must be written for the lexer to read it back as the same one word.
    static std::string quotedToken(const std::string& token);

    void commitEditing();
    std::string queryText() const;
    void refreshSuggestions(const ValueProvider& provider);
    /// True when a token was committed (a value); false when a field name was taken.
    bool accept(const Suggestion& suggestion, const ValueProvider& provider);
    void moveSelection(int step);
    void showAllFields();
    /// Backspace in an empty field: true when the last token was removed.
    bool removeLastToken();
    void beginEditing(int index);
    void cancelEditing();
    void removeToken(int index);
    void clear();
    void load(std::string_view query, bool replace);
    /// The whole query as the field's text, the committed tokens taken back into it (a token
    /// being re-edited at its place), so that it can be selected and edited as one: false, and
    /// nothing changed, when no token is committed (the field's text is all of it already).
    bool takeQueryIntoField();

    bool isKnownField(const std::string& name) const;
    std::vector<Suggestion> valueSuggestions(const std::string& name, const std::string& value,
                                             const ValueProvider& provider) const;

Q_SIGNALS:
    void committedChanged();
    void editingChanged();
    void editingIndexChanged();
    void suggestionsChanged();
    void selectedChanged();
    void descriptorChanged();

private:
    void setComputedSuggestions(std::vector<Suggestion> list);
    void emptySuggestions();

    std::vector<std::string> committed_;
    std::string editing_;
    std::optional<int> editingIndex_;
    std::vector<Suggestion> suggestions_;
    std::optional<int> selected_;
    SourceDescriptor descriptor_;
};
