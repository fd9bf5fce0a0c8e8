#pragma once
// The line along the bottom of a main window: what it captures and in what state, the visible
// and total row counts, and the store's size against the storage limit. It only shows
// statusBarContent() of the values its window hands it; it has no controls.
#include <optional>
#include <vector>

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
    /// The most lines a text that gives way (an end reason, a warning) takes before it is cut.
    static constexpr int reasonLines = 2;
    /// The room, in average characters, a reason needs beside the segment's other items; with
    /// less, or when it does not read whole there, it goes on the lines under the bar's row.
    static constexpr int reasonBesideChars = 48;
    /// Whether the reasons are under the row of the segment's items, the counts and the size.
    bool reasonsUnder() const { return reasonsUnder_; }
    /// The text that gives way (an end reason, a warning), or null; its text joins the words of
    /// a path, its hover text is the whole text.
    QLabel* reason() const;
    /// Whether that text is cut at its width now (a click on it then shows the whole).
    bool reasonCut() const;
    /// Shows `text` whole in a popup by `from`, closed by a click elsewhere or Escape.
    static void showWhole(QWidget& from, const QString& text);
    /// The object name of that popup.
    static constexpr const char* wholeName = "status-whole";
    /// The object name of the segment's text that gives way (an end reason).
    static constexpr const char* elidedName = "status-elided";
    /// That text as drawn at its width now, its lines joined by line feeds; empty when the
    /// segment has none.
    QString elidedShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// A text that gives way, and its place among the segment's first line of items.
    struct Reason {
        QWidget* widget;
        int index;
    };

    void rebuildSegment();
    /// Puts the reasons beside the other items or under them, as the segment's width allows.
    void placeReasons();

    StatusBarContent content_;
    bool shown_ = false;
    QWidget* segment_;
    QHBoxLayout* segmentLayout_;
    QHBoxLayout* underLayout_;
    std::vector<Reason> reasons_;
    bool reasonsUnder_ = false;
    QLabel* counts_;
    QLabel* lines_;
    QWidget* countsSeparator_;
    QWidget* sizeBlock_;
    /// The colour the size block was last painted in; none before the first size.
    std::optional<bool> sizeNear_;
    QLabel* sizeIcon_;
    QLabel* sizeText_;
};
