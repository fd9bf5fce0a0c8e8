#pragma once
// How the log table draws its cells: every cell shows a text its column cuts whole in its
// tooltip and leaves out the style's focus frame (the table rings the whole row the keys act
// on); the payload's cell marks the search terms and carries the LumivaneKit badge.
#include <QStyledItemDelegate>

class LogTableView;

class LogCellDelegate : public QStyledItemDelegate {
public:
    explicit LogCellDelegate(LogTableView* table);

    /// The payload's text inset on either side, and the badge's room when it shows.
    static constexpr int payloadInset = 6;
    static constexpr int badgeRoom = 16;
    /// The room the style leaves on either side of a cell's text.
    static int textMargin(const QWidget* widget);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    LogTableView* table_;
};

/// The payload cell: the message on one line with every occurrence of each search term marked
/// (case ignored), elided at the end, and the curly-braces badge for LumivaneKit rows.
class PayloadCellDelegate final : public LogCellDelegate {
public:
    using LogCellDelegate::LogCellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
