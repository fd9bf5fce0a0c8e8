/*
 * Shows a list of suggestions as a column of rows inside a scroll area, on a rounded panel with a
 * shadow. setSuggestions() is the way in: it rebuilds the rows and the size only when the list
 * differs from the one kept, then marks the selected row. Clicks and hovering come back out as
 * signals; hovering does not move the highlight by itself, that takes another setSuggestions()
 * call.
 */
#include "Search/SearchSuggestionsView.hpp"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Search/SearchPalette.hpp"
#include "Search/SuggestionRow.hpp"

SearchSuggestionsView::SearchSuggestionsView(QWidget* parent)
    : QWidget(parent), scroll_(new QScrollArea(this)), content_(new QWidget), column_(new QVBoxLayout(content_)) {
    setFocusPolicy(Qt::NoFocus);
    // Mouse events that nothing here handles stop at the list instead of going on to the parent
    // widget.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    content_->setFocusPolicy(Qt::NoFocus);
    column_->setContentsMargins(4, 4, 4, 4);
    column_->setSpacing(1);
    // The stretch stays last and takes up spare height, so the rows keep to the top.
    column_->addStretch(1);
    scroll_->setWidget(content_);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(0.18 * 255)));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 5);
    setGraphicsEffect(shadow);
}

void SearchSuggestionsView::setSuggestions(const std::vector<Suggestion>& suggestions, std::optional<int> selected) {
    if (suggestions != shown_) {
        // Deletion is put off because the new list may be set in answer to a row's own signal: the
        // row is then still in its mouse handler, and picked() has handed out a reference to its
        // suggestion.
        for (auto* row : rows_) row->deleteLater();
        for (auto* row : rows_) column_->removeWidget(row);
        rows_.clear();
        shown_ = suggestions;
        for (size_t i = 0; i < shown_.size(); ++i) {
            auto* row = new SuggestionRow(shown_[i], content_);
            const int index = static_cast<int>(i);
            connect(row, &SuggestionRow::picked, this, [this, row] { Q_EMIT picked(row->suggestion()); });
            connect(row, &SuggestionRow::hovered, this, [this, index] { Q_EMIT hovered(index); });
            // Inserted by index, which places the row ahead of the trailing stretch.
            column_->insertWidget(index, row);
            rows_.push_back(row);
        }
        // The 8 is the column's margins, 4 on either side. Three rows 26 high give 8 + 78 + 2 for
        // the spacing = 88; twelve give 331, cut to 260, and the rest scrolls. The width leaves
        // room for the scroll bar even when it is hidden.
        int width = minWidth, height = 8;
        for (auto* row : rows_) {
            width = std::max(width, row->sizeHint().width() + 8 + scroll_->verticalScrollBar()->sizeHint().width());
            height += row->sizeHint().height();
        }
        height += std::max(0, static_cast<int>(rows_.size()) - 1);
        resize(std::min(width, maxWidth), std::min(height, maxHeight));
    }
    // Runs for an unchanged list too, so moving the selection keeps the rows. An index outside the
    // list leaves no row selected.
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(selected && *selected == static_cast<int>(i));
}

void SearchSuggestionsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette p = palette();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(path, p.color(QPalette::Base));
    painter.setPen(QPen(SearchPalette::primary(p, 0.1), 1));
    painter.drawPath(path);
}
