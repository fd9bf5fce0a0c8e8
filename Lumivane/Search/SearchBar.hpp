#pragma once
// The search bar at the top of a log window: the app-filter chip, one view per committed token,
// the text field, the match-case toggle and the clear button, with the suggestion list dropping
// down below it as a child overlay of the window. All logic is in SearchBarController.
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Search/SearchBarController.hpp"
#include "Search/SearchSuggestionsView.hpp"

class ChipTextField;
class CommittedTokenView;
class FilterStore;
class FlowLayout;
class LogStore;
class QToolButton;
class SearchChip;
class SearchSuggestionsView;

class SearchBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int suggestionLimit = 8;

    SearchBar(SearchBarModel& model, FilterStore& filterStore, SearchBarModel::ValueProvider values,
              SearchBarController::ApplyAction onApply, QWidget* parent = nullptr);
    ~SearchBar() override;

    /// Up to 8 distinct values of `column` in the window's store that begin with `prefix`, most
    /// frequent first; read on the GUI thread.
    static std::vector<std::string> distinctValues(LogStore& store, StoreColumn column, const std::string& prefix);
    static SearchBarModel::ValueProvider storeValues(LogStore& store);

    SearchBarController& controller() { return controller_; }
    ChipTextField& field() const { return *field_; }
    SearchSuggestionsView& suggestionsView() const { return *suggestions_; }
    QToolButton& matchCaseButton() const { return *matchCase_; }
    QToolButton& clearButton() const { return *clear_; }
    /// The app-filter chip while shown, else null.
    SearchChip* appChip() const { return appChip_; }
    const std::vector<CommittedTokenView*>& tokenViews() const { return tokens_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildChips();
    void updateTrailing();
    void updateSuggestions();
    void placeSuggestions();

    SearchBarModel& model_;
    FilterStore& filterStore_;
    SearchBarController controller_;
    QWidget* chipArea_;
    FlowLayout* flow_;
    ChipTextField* field_;
    QToolButton* matchCase_;
    QToolButton* clear_;
    SearchChip* appChip_ = nullptr;
    std::vector<CommittedTokenView*> tokens_;
    QPointer<SearchSuggestionsView> suggestions_;
    QPointer<QWidget> overlayHost_;
};
