#pragma once
// The floating list of suggestions under the search bar: a child overlay of the window (never a
// popup window, never focused, so typing stays in the field). Rows report clicks and hovering;
// the list does not scroll to follow the selection.
#include <optional>
#include <vector>

#include <QWidget>

#include "Search/Suggestion.hpp"

class QScrollArea;
class QVBoxLayout;
class SuggestionRow;

class SearchSuggestionsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minWidth = 240;
    static constexpr int maxWidth = 340;
    static constexpr int maxHeight = 260;

    explicit SearchSuggestionsView(QWidget* parent = nullptr);

    /// Rebuilds the rows when the list changed and highlights `selected`; resizes to fit.
    void setSuggestions(const std::vector<Suggestion>& suggestions, std::optional<int> selected);
    const std::vector<SuggestionRow*>& rows() const { return rows_; }
    QScrollArea* scrollArea() const { return scroll_; }

Q_SIGNALS:
    void picked(const Suggestion& suggestion);
    void hovered(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Suggestion> shown_;
    std::vector<SuggestionRow*> rows_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* column_;
};
