/*
 * Shows the committed search tokens as a wrapping row of chips with the text field among them, and
 * a suggestion list floating below. Input goes to the controller; the bar redraws when the model,
 * the controller or the filter store signals a change. Chips are rebuilt as a whole, since their
 * place, their index and their look depend on shared state. The suggestion list belongs to the
 * window rather than the bar, so the bar has to place it, move it along and delete it.
 */
#include "Search/SearchBar.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "LogView/LogStore.hpp"
#include "Search/ChipTextField.hpp"
#include "Search/CommittedTokenView.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchChip.hpp"
#include "Search/SearchPalette.hpp"
#include "Search/SearchSuggestionsView.hpp"
#include "Search/ValueCounts.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/FlowLayout.hpp"
#include "Widgets/FocusRing.hpp"
#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"

// The unavailable store is ruled out first, before its connection is used. A failed read is logged
// and looks to the caller like no matches.
std::vector<std::string> SearchBar::distinctValues(LogStore& store, StoreColumn column, const std::string& prefix) {
    if (store.storeUnavailable()) return {};
    auto values = ValueCounts::of(store)->values(store.db(), column, prefix, suggestionLimit);
    if (values) return std::move(*values);
    // No suggestion then; the table's own failed read is in the status bar.
    AppLog::store().error("search suggestions: " + values.error().message());
    return {};
}

SearchBarModel::ValueProvider SearchBar::storeValues(LogStore& store) {
    // The provider may outlive the store; the guard turns null when the store is destroyed, and
    // the provider then answers with an empty list.
    QPointer<LogStore> guard(&store);
    return [guard](StoreColumn column, const std::string& prefix) -> std::vector<std::string> {
        if (!guard) return {};
        return distinctValues(*guard, column, prefix);
    };
}

SearchBar::SearchBar(SearchBarModel& model, FilterStore& filterStore, SearchBarModel::ValueProvider values,
                     SearchBarController::ApplyAction onApply, QWidget* parent)
    : QWidget(parent),
      model_(model),
      filterStore_(filterStore),
      controller_(model, filterStore, std::move(values), std::move(onApply)),
      chipArea_(new QWidget),
      flow_(new FlowLayout(chipArea_)),
      field_(new ChipTextField),
      matchCase_(new QToolButton),
      clear_(new QToolButton) {
    setMinimumWidth(240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(8);

    flow_->setSpacings(6, 6);
    flow_->setMinLastWidth(140);
    flow_->setStretchLast(true);
    // Height for width lets the row ask how tall the chips are at the width given, so the bar can
    // grow when they wrap.
    QSizePolicy areaPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    areaPolicy.setHeightForWidth(true);
    chipArea_->setSizePolicy(areaPolicy);
    row->addWidget(chipArea_, 1);

    field_->setObjectName("searchInput");
    flow_->addWidget(field_);
    // The field hands its key commands and focus changes to the controller, and the controller's
    // answer to a command goes back to the field. The two "done" handlers withdraw a request once
    // the field has carried it out; the matching requests are passed on by the connections further
    // down.
    field_->onCommand = [this](ChipKeyCommand command) { return controller_.handleCommand(command); };
    field_->onFocusChange = [this](bool focused) { controller_.focusChanged(focused); };
    field_->onFocusDone = [this] { controller_.setFocusRequested(false); };
    field_->onSelectionDone = [this] { controller_.setSelectionRequest(std::nullopt); };
    // textEdited is sent for a person's edits only, not for setText, so text put in from the model
    // does not come back here as typing.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { controller_.textEdited(text.toStdString()); });

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(6);
    matchCase_->setText("Aa");
    matchCase_->setCheckable(true);
    matchCase_->setToolTip("Match case");
    // Reached by Tab after the field (a click leaves the focus where the typing is).
    matchCase_->setFocusPolicy(Qt::TabFocus);
    QFont small = matchCase_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    matchCase_->setFont(small);
    // Set before the connection below, so showing the stored state does not write the setting
    // again.
    matchCase_->setChecked(filterStore_.matchCase());
    connect(matchCase_, &QToolButton::toggled, this, [this](bool on) { filterStore_.setMatchCase(on); });
    connect(&filterStore_, &FilterStore::matchCaseChanged, matchCase_, [this](bool on) {
        // Ends the round trip: a click sets the store, the store signals, and the button already
        // agrees. The other direction matters when the switch is changed elsewhere.
        if (matchCase_->isChecked() != on) matchCase_->setChecked(on);
    });
    trailing->addWidget(matchCase_);
    clear_->setIcon(SymbolIcons::icon("xmark.circle.fill"));
    clear_->setAutoRaise(true);
    clear_->setToolTip("Clear search");
    clear_->setAccessibleName("Clear search");
    clear_->setFocusPolicy(Qt::TabFocus);
    PaletteFollow::follow(this, QStringLiteral("clear-focus"), [this](const QPalette& palette) {
        clear_->setStyleSheet(FocusRing::sheet("QToolButton", palette, 4));
    });
    connect(clear_, &QToolButton::clicked, this, [this] { controller_.clearAll(); });
    trailing->addWidget(clear_);
    row->addLayout(trailing);
    // Comes after the layouts have taken the widgets in, since setTabOrder needs both of them in
    // the same window.
    setTabOrder(field_, matchCase_);
    setTabOrder(matchCase_, clear_);

    connect(&model_, &SearchBarModel::committedChanged, this, &SearchBar::rebuildChips);
    connect(&model_, &SearchBarModel::editingIndexChanged, this, &SearchBar::rebuildChips);
    connect(&model_, &SearchBarModel::descriptorChanged, this, &SearchBar::rebuildChips);
    connect(&filterStore_, &FilterStore::filterChanged, this, &SearchBar::rebuildChips);
    connect(&filterStore_, &FilterStore::descriptorChanged, this, &SearchBar::rebuildChips);
    connect(&model_, &SearchBarModel::editingChanged, this, [this] {
        const QString text = QString::fromStdString(model_.editing());
        // While typing, the texts already agree and the field is left alone; setText would throw
        // the cursor to the end and drop the undo history.
        if (field_->text() != text) field_->setText(text);
        updateTrailing();
    });
    connect(&model_, &SearchBarModel::suggestionsChanged, this, &SearchBar::updateSuggestions);
    connect(&model_, &SearchBarModel::selectedChanged, this, &SearchBar::updateSuggestions);
    connect(&controller_, &SearchBarController::isFocusedChanged, this, [this] {
        updateSuggestions();
        // The border's colour depends on the focus, so it has to be painted again.
        update();
    });
    connect(&controller_, &SearchBarController::focusRequestedChanged, this, [this](bool on) {
        if (on) field_->requestFocus();
    });
    connect(&controller_, &SearchBarController::selectionRequestChanged, this, [this] {
        if (auto range = controller_.selectionRequest()) field_->requestSelection({range->location, range->length});
    });

    // The model may hold text and tokens already, and its signals tell only of later changes.
    field_->setText(QString::fromStdString(model_.editing()));
    rebuildChips();
}

SearchBar::~SearchBar() {
    // The list was made for the window, so it would otherwise stay behind when the bar goes. The
    // window may also have destroyed it first, hence the test.
    if (suggestions_) delete suggestions_.data();
}

void SearchBar::rebuildChips() {
    // Remembered because rearranging the row can cost the field its focus; it is given back at the
    // end so typing can go on.
    const bool hadFocus = field_->hasFocus();
    // Take every item out but the field, then put chips and the field back in order.
    // deleteLater: the view may be inside its own click handler.
    for (auto* view : tokens_) {
        flow_->removeWidget(view);
        // Deletion waits for the event loop, so the old view is hidden to leave the screen at
        // once.
        view->hide();
        view->deleteLater();
    }
    tokens_.clear();
    if (appChip_) {
        flow_->removeWidget(appChip_);
        appChip_->hide();
        appChip_->deleteLater();
        appChip_ = nullptr;
    }
    int at = 0;
    if (controller_.appFilterChipShown()) {
        // Relies on the controller showing this chip only while the store has an app filter;
        // without one the dereference would be invalid.
        appChip_ = new SearchChip("bundle", QString::fromStdString(filterStore_.filter()->bundleId), true, false);
        connect(appChip_, &SearchChip::removeRequested, this, [this] { controller_.clearAppFilter(); });
        flow_->insertWidget(at++, appChip_);
    }
    const auto& committed = model_.committed();
    // The field takes the place of the token being edited. With an app chip and tokens a, b, c,
    // editing index 1 gives app, a, field, c; with no editing the field comes last, after c.
    const auto editingIndex = model_.editingIndex();
    bool fieldPlaced = false;
    for (size_t i = 0; i < committed.size(); ++i) {
        const int index = static_cast<int>(i);
        if (editingIndex && *editingIndex == index) {
            flow_->insertWidget(at++, field_);
            fieldPlaced = true;
            continue;
        }
        auto* view = new CommittedTokenView(committed[i], model_.descriptor());
        // The captured index is the token's position in the committed list, not in the layout,
        // where the app chip shifts it by one. It holds until the list changes, and that change
        // rebuilds the chips with new indexes.
        connect(view, &CommittedTokenView::editRequested, this, [this, index] { controller_.editChip(index); });
        connect(view, &CommittedTokenView::removeRequested, this, [this, index] { controller_.removeChip(index); });
        flow_->insertWidget(at++, view);
        tokens_.push_back(view);
    }
    if (!fieldPlaced) flow_->insertWidget(at, field_);
    // The field fills the rest of the row only while adding a token, not while it stands in for
    // one.
    flow_->setStretchLast(!editingIndex.has_value());
    // While re-editing, the field stands at its token's width, never narrower than 60.
    field_->setMinimumWidth(editingIndex ? std::max(60, field_->fontMetrics().horizontalAdvance(field_->text()) + 12)
                                         : 60);
    // Children added to a parent that is already visible stay hidden until they are shown.
    for (auto* view : tokens_) view->show();
    if (appChip_) appChip_->show();
    if (hadFocus && !field_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
    updateTrailing();
    // The number of lines may have changed, so the surrounding layout has to ask for the size
    // again.
    updateGeometry();
}

void SearchBar::updateTrailing() {
    field_->setPlaceholderText(QString::fromStdString(controller_.placeholder()));
    clear_->setVisible(controller_.clearShown());
    // Repeated on each edit so the field widens with its text: an advance of 100 gives 112, while
    // 40 gives 52 and is raised to 60.
    if (model_.editingIndex())
        field_->setMinimumWidth(std::max(60, field_->fontMetrics().horizontalAdvance(field_->text()) + 12));
}

// Creates the list on first use, and again when the bar has moved to another window, as the old
// one is tied to the former host. After that it shows the model's suggestions or hides, as the
// controller says.
void SearchBar::updateSuggestions() {
    QWidget* host = window();
    if (!suggestions_ || overlayHost_ != host) {
        if (suggestions_) delete suggestions_.data();
        suggestions_ = new SearchSuggestionsView(host);
        overlayHost_ = host;
        connect(suggestions_, &SearchSuggestionsView::picked, this,
                [this](const Suggestion& s) { controller_.pick(s); });
        connect(suggestions_, &SearchSuggestionsView::hovered, this, [this](int index) { controller_.hover(index); });
        // The window's own events tell when the list must move. A bar that is itself the window
        // already gets them in its own handlers.
        if (host != this) host->installEventFilter(this);
    }
    if (!controller_.listShown()) {
        suggestions_->hide();
        return;
    }
    // Content and place are set before showing, so the list does not appear with old rows or in an
    // old spot; raise puts it above the window's other children.
    suggestions_->setSuggestions(model_.suggestions(), model_.selected());
    placeSuggestions();
    suggestions_->show();
    suggestions_->raise();
}

// Works in the host's coordinates, where the list lives. A bar at (10, 6) that is 32 high puts it
// at (10, 42), four pixels below its edge. When the bar is the window, its own origin serves.
void SearchBar::placeSuggestions() {
    if (!suggestions_) return;
    const QPoint origin = overlayHost_ && overlayHost_ != this ? mapTo(overlayHost_, QPoint(0, 0)) : QPoint(0, 0);
    suggestions_->move(origin + QPoint(0, height() + 4));
}

void SearchBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette p = palette();
    QPainterPath path;
    // The half-pixel inset centres the one-pixel line on the pixels, so it stays sharp and inside
    // the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, p.color(QPalette::Base));
    painter.setPen(QPen(controller_.isFocused() ? SearchPalette::accent(p, 0.6) : SearchPalette::primary(p, 0.3), 1));
    painter.drawPath(path);
}

void SearchBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) controller_.windowDeactivated();
    // A new parent can mean a new window, and the list must then be made again there.
    if (event->type() == QEvent::ParentChange) updateSuggestions();
}

void SearchBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSuggestions();
}

void SearchBar::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeSuggestions();
}

bool SearchBar::eventFilter(QObject* watched, QEvent* event) {
    // An ancestor's layout can shift the bar within the window without a move event of its own, so
    // the host's resizes and layout requests are followed too. Comparing with overlayHost_ ignores
    // events from a former host. The event is passed on, not consumed.
    if (watched == overlayHost_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        placeSuggestions();
    return QWidget::eventFilter(watched, event);
}
