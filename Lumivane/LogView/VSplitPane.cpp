/*
 * Runs a two-pane vertical splitter whose top height is kept in Settings. The first resize with a
 * usable height places the divider; later resizes and drags store its position. Until that
 * placing, didApplyInitial_ blocks storing, so early layout sizes cannot overwrite the saved
 * height.
 */
#include "LogView/VSplitPane.hpp"

#include <algorithm>
#include <cmath>

#include <QResizeEvent>

#include "Support/Settings.hpp"

VSplitPane::VSplitPane(Settings& settings, std::string storageKey, double initialTopFraction, int minTop, int minBottom,
                       QWidget* parent)
    : DividerSplitter(Qt::Vertical, parent),
      settings_(settings),
      storageKey_(std::move(storageKey)),
      initialTopFraction_(initialTopFraction),
      minTop_(minTop),
      minBottom_(minBottom) {
    setChildrenCollapsible(false);
    addWidget(new QWidget);
    addWidget(new QWidget);
    // Only the bottom pane takes up a change of the pane's own height.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    connect(this, &QSplitter::splitterMoved, this, [this](int position) {
        const int allowed = clampedTop(position);
        if (allowed != position) moveSplitter(allowed, 1);
        storeTopHeight();
    });
}

int VSplitPane::clampedTop(int wanted) const {
    // When both minimums do not fit, the top one wins, and clamp's bounds stay in order. With
    // minimums 100 and 80, a handle of 8 and a height of 150, the 62 left is raised to 100.
    const int largest = std::max(minTop_, height() - handleWidth() - minBottom_);
    return std::clamp(wanted, minTop_, largest);
}

void VSplitPane::dragDividerTo(int top) {
    const int allowed = clampedTop(top);
    setSizes({allowed, std::max(0, height() - handleWidth() - allowed)});
    // setSizes does not emit splitterMoved, so the height is stored here.
    storeTopHeight();
}

void VSplitPane::setContent(uint64_t contentKey, const std::function<QWidget*()>& top,
                            const std::function<QWidget*()>& bottom) {
    if (hasContent_ && contentKey == lastContentKey_) return;
    hasContent_ = true;
    lastContentKey_ = contentKey;
    const QList<int> sizes = this->sizes();
    for (int i : {0, 1}) {
        QWidget* fresh = i == 0 ? top() : bottom();
        fresh->setMinimumHeight(0);  // the pane's limits are ours, not the contents'
        // replaceWidget hands the old widget back to the caller, who must delete it.
        delete replaceWidget(i, fresh);
    }
    // Stretch factors live in each widget's size policy, so the new widgets need them again.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    if (didApplyInitial_) setSizes(sizes);
}

void VSplitPane::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    placeOrStore();
}

void VSplitPane::placeOrStore() {
    if (height() <= 1) return;
    if (!didApplyInitial_) {
        didApplyInitial_ = true;
        const double stored = settings_.real(storageKey_, 0);
        // With a minimum of 100, a stored 240 is used, while 60 or the default 0 gives way to the
        // fraction: 0.4 of a height of 500 is 200.
        const int position = stored >= minTop_ ? static_cast<int>(std::lround(stored))
                                               : static_cast<int>(std::lround(height() * initialTopFraction_));
        // The stored height is restored as it was; the limits apply from the next drag on.
        setSizes({position, std::max(0, height() - handleWidth() - position)});
    }
    storeTopHeight();
}

void VSplitPane::storeTopHeight() {
    if (!didApplyInitial_) return;
    const int top = sizes().value(0);
    // A hidden pane has size zero, which must not replace the saved height.
    if (top > 0) settings_.setReal(storageKey_, top);
}
