/*
 * Shows one search token as a SearchChip or as a plain label, chosen once in the constructor from
 * the token's classification. A chip's edit and remove requests are passed on through this
 * widget's own signals. A label offers only editing, which the mouse handlers here turn from a
 * left click into editRequested.
 */
#include "Search/CommittedTokenView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "Search/SearchChip.hpp"
#include "Search/SearchPalette.hpp"
#include "Support/PaletteFollow.hpp"
#include "rows/SourceDescriptor.hpp"

CommittedTokenView::CommittedTokenView(const std::string& token, const SourceDescriptor& descriptor, QWidget* parent)
    : QWidget(parent), kind_(classifySearchToken(token, descriptor)) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (kind_.kind == SearchTokenKind::Kind::chip) {
        chip_ = new SearchChip(QString::fromStdString(kind_.field), QString::fromStdString(kind_.value), false, true);
        connect(chip_, &SearchChip::editRequested, this, &CommittedTokenView::editRequested);
        connect(chip_, &SearchChip::removeRequested, this, &CommittedTokenView::removeRequested);
        row->addWidget(chip_);
        return;
    }
    const bool isOperator = kind_.kind != SearchTokenKind::Kind::term;
    label_ = new QLabel(QString::fromStdString(kind_.token));
    label_->setTextFormat(Qt::PlainText);
    label_->setContentsMargins(2, 0, 2, 0);
    QFont f = label_->font();
    f.setPointSizeF(f.pointSizeF() * 12.0 / 13.0);  // the callout size beside a 13-point body
    f.setWeight(isOperator ? QFont::DemiBold : QFont::Normal);
    label_->setFont(f);
    PaletteFollow::colour(label_, isOperator ? PaletteFollow::secondary() : PaletteFollow::text());
    setToolTip(isOperator ? "Boolean operator — tap to edit" : "Search term — tap to edit");
    // Lets the mouse through to this widget, whose handlers decide what a click is.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label_);
}

// Accepting the press makes this widget the mouse grabber, so the release comes here even after
// the pointer has moved off.
void CommittedTokenView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CommittedTokenView::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget does nothing, so a press can be called off by dragging away.
    if (label_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT editRequested();
    event->accept();
}
