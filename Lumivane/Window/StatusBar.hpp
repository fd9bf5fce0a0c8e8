#pragma once
// The line along the bottom of a main window: what it captures and in what state, the visible
// and total row counts, and the store's size against the storage limit. It only shows
// statusBarContent() of the values its window hands it; it has no controls.
#include <optional>

#include <QWidget>

#include "Window/StatusBarContent.hpp"

class QHBoxLayout;
class QLabel;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);

    /// Shows the bar for `inputs`. Cheap when little changed: the leading segment is rebuilt
    /// only when it differs, the counts and size are set in place.
    void setInputs(const StatusBarInputs& inputs);
    const StatusBarContent& content() const { return content_; }

    /// The colour of a tone in `palette`.
    static QColor colour(StatusItem::Tone tone, const QPalette& palette);

    // For suites: the parts as drawn.
    QWidget& segment() const { return *segment_; }
    QLabel& counts() const { return *counts_; }
    QWidget& sizeBlock() const { return *sizeBlock_; }
    QLabel& sizeText() const { return *sizeText_; }
    /// The object name of the segment's text that gives way (an end reason).
    static constexpr const char* elidedName = "status-elided";
    /// That text as drawn at its width now, its lines joined by line feeds; empty when the
    /// segment has none.
    QString elidedShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildSegment();

    StatusBarContent content_;
    bool shown_ = false;
    QWidget* segment_;
    QHBoxLayout* segmentLayout_;
    QLabel* counts_;
    QLabel* lines_;
    QWidget* countsSeparator_;
    QWidget* sizeBlock_;
    /// The colour the size block was last painted in; none before the first size.
    std::optional<bool> sizeNear_;
    QLabel* sizeIcon_;
    QLabel* sizeText_;
};
