#pragma once
// Two panes one above the other with a draggable divider. The top pane's height is remembered
// (a double in Settings under the pane's key), placed at the first resize with a usable height,
// kept when the pane is resized (only the bottom pane grows or shrinks) and held within the
// minimum heights while dragging. The panes are rebuilt only for a new content key. The divider
// is DividerSplitter's: a line inside a band a few pixels high that takes the drag.
#include <cstdint>
#include <functional>
#include <string>

#include "Widgets/DividerSplitter.hpp"

class Settings;

class VSplitPane : public DividerSplitter {
    Q_OBJECT
public:
    VSplitPane(Settings& settings, std::string storageKey, double initialTopFraction, int minTop, int minBottom,
               QWidget* parent = nullptr);

    /// Builds both panes anew with `top` and `bottom`, unless `contentKey` is the key they were
    /// built for.
    void setContent(uint64_t contentKey, const std::function<QWidget*()>& top, const std::function<QWidget*()>& bottom);

    QWidget* topPane() const { return widget(0); }
    QWidget* bottomPane() const { return widget(1); }
    /// The divider position the limits allow for a wanted one.
    int clampedTop(int wanted) const;
    /// Moves the divider as a drag would (held within the limits); for keyboard and tests.
    void dragDividerTo(int top);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeOrStore();
    void storeTopHeight();

    Settings& settings_;
    const std::string storageKey_;
    const double initialTopFraction_;
    const int minTop_;
    const int minBottom_;
    bool hasContent_ = false;
    uint64_t lastContentKey_ = 0;
    bool didApplyInitial_ = false;
};
