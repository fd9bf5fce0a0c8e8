#include "LogView/LogTableView.hpp"

#include <algorithm>

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>

#include "LogView/JumpButton.hpp"
#include "LogView/LogCellDelegate.hpp"
#include "LogView/LogStore.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Clipboard.hpp"
#include "Support/SymbolIcons.hpp"

LogTableView::LogTableView(Clipboard& clipboard, QWidget* parent)
    : QTableView(parent),
      clipboard_(clipboard),
      jumpButton_(new JumpButton(this)),
      noMatchLabel_(new QLabel(this)),
      columns_(*this) {
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setMinimumSectionSize(rowHeight);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(40);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAlternatingRowColors(false);  // the model draws its own stripes under the tints
    // Tab leaves the table for the next control; the arrows move within it.
    setTabKeyNavigation(false);
    payloadDelegate_ = new PayloadCellDelegate(this);
    cellDelegate_ = new LogCellDelegate(this);
    setItemDelegate(cellDelegate_);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int width) { columns_.sectionResized(section, width); });

    noMatchLabel_->setObjectName(QStringLiteral("no-match"));
    noMatchLabel_->setAlignment(Qt::AlignCenter);
    noMatchLabel_->setWordWrap(true);
    noMatchLabel_->setTextFormat(Qt::PlainText);  // the search is the user's text
    noMatchLabel_->setForegroundRole(QPalette::PlaceholderText);
    noMatchLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    noMatchLabel_->hide();

    jumpButton_->setIcon(SymbolIcons::icon("arrow.down.circle.fill"));
    jumpButton_->setIconSize(QSize(26, 26));
    jumpButton_->setFixedSize(30, 30);
    jumpButton_->setAutoRaise(true);
    jumpButton_->setToolTip("Jump to latest (resume following)");
    jumpButton_->setAccessibleName("Jump to latest");
    jumpButton_->hide();
    connect(jumpButton_, &QToolButton::clicked, this, &LogTableView::showNewest);
    for (auto* bar : {verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            atEnd_ = isNearBottom();
            columns_.widenForDates();
            if (controller_) controller_->scrollContentChanged();
        });
        connect(bar, &QScrollBar::rangeChanged, this, [this] {
            keepFollowing();
            if (controller_) controller_->scrollContentChanged();
        });
    }
}

void LogTableView::setStore(LogStore* store, const SourceDescriptor& descriptor, bool followsTail) {
    if (store != store_ || descriptor.id != descriptorId_ || !controller_) {
        disconnect(rowCountConnection_);
        disconnect(generationConnection_);
        disconnect(termsConnection_);
        disconnect(totalConnection_);
        store_ = store;
        descriptorId_ = descriptor.id;
        auto controller = std::make_unique<LogTableController>(store, [this] { return isNearBottom(); });
        auto model = std::make_unique<LogTableModel>(store, controller.get(), descriptor);
        QItemSelectionModel* oldSelection = selectionModel();
        setModel(model.get());  // the old model goes only after the view has let go of it
        delete oldSelection;    // the view does not delete a selection model it replaces
        model_ = std::move(model);
        controller_ = std::move(controller);
        columns_.reset(model_.get(), store);
        for (int c = 0; c < static_cast<int>(model_->columns().size()); ++c) {
            const bool payload = model_->columns()[static_cast<size_t>(c)].kind == LogTableModel::ColumnKind::payload;
            setItemDelegateForColumn(c, payload ? payloadDelegate_ : nullptr);
        }
        connect(model_.get(), &QAbstractItemModel::rowsInserted, this, [this] { columns_.fitAfterRows(); });
        connect(model_.get(), &QAbstractItemModel::modelReset, this, [this] { columns_.rowsReset(); });
        connect(controller_.get(), &LogTableController::rowsAppended, model_.get(), &LogTableModel::appendRows);
        connect(controller_.get(), &LogTableController::reloadRequested, this, [this] {
            // The reload and the restored selection are not the user's: no selection signals.
            const QSignalBlocker blocker(selectionModel());
            model_->reload();
        });
        connect(controller_.get(), &LogTableController::selectRow, this, [this](qint64 row) {
            const QSignalBlocker blocker(selectionModel());
            selectionModel()->select(model_->index(static_cast<int>(row), 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            selectionModel()->setCurrentIndex(model_->index(static_cast<int>(row), 0), QItemSelectionModel::NoUpdate);
        });
        connect(controller_.get(), &LogTableController::scrollToRow, this, [this](qint64 row) {
            if (row >= model_->rowCount()) return;
            // The scroll range follows new rows only at the next layout; take it now.
            executeDelayedItemsLayout();
            updateGeometries();
            scrollTo(model_->index(static_cast<int>(row), 0), QAbstractItemView::EnsureVisible);
        });
        connect(controller_.get(), &LogTableController::jumpButtonVisibleChanged, jumpButton_, &QWidget::setVisible);
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &LogTableView::onSelectionChanged);
        // The view repaints only the current cell; the ring goes round the whole row.
        connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current, const QModelIndex& previous) {
                    for (const QModelIndex& index : {current, previous})
                        if (index.isValid())
                            viewport()->update(0, rowViewportPosition(index.row()), viewport()->width(),
                                               QTableView::rowHeight(index.row()));
                });
        if (store) {
            // A refresh changes the count and the generation one after the other; the table takes
            // both at once, after the refresh, as a redraw would.
            const auto queueUpdate = [this] {
                if (updateQueued_) return;
                updateQueued_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        updateQueued_ = false;
                        takeUpdate();
                    },
                    Qt::QueuedConnection);
            };
            rowCountConnection_ = connect(store, &LogStore::rowCountChanged, this, queueUpdate);
            generationConnection_ = connect(store, &LogStore::generationChanged, this, queueUpdate);
            totalConnection_ = connect(store, &LogStore::totalCountChanged, this, &LogTableView::updateNoMatch);
            termsConnection_ = connect(store, &LogStore::highlightTermsChanged, viewport(),
                                       qOverload<>(&QWidget::update));
        }
    }
    controller_->setFollowsTail(followsTail);
    takeUpdate();
}

void LogTableView::takeUpdate() {
    if (!controller_) return;
    controller_->update();
    // Rows came in, or a search, a clear or a trim put others where they stood, whether or not
    // a scroll followed: the rows now in view may start a day.
    columns_.widenForDates();
    updateNoMatch();
}

void LogTableView::setSearchText(const std::string& text) {
    searchText_ = text;
    updateNoMatch();
}

void LogTableView::updateNoMatch() {
    // A store with no rows at all is a capture that waits for its first: no words for that.
    const bool none = store_ && store_->filter() && store_->rowCount() == 0 && store_->totalCount() > 0;
    if (none) {
        const QString search = searchText_.empty() ? QStringLiteral("the search")
                                                   : u'\u201C' + QString::fromStdString(searchText_) + u'\u201D';
        noMatchLabel_->setText(QStringLiteral("No rows match ") + search + u'.');
        placeJumpButton();
    }
    noMatchLabel_->setVisible(none);
}

QColor LogTableView::selectionFill() const {
    return emphasized() ? palette().color(QPalette::Highlight) : AppStyle::unemphasizedSelection(palette());
}

QColor LogTableView::focusRingColor(int row) const {
    const bool selected = selectionModel() && selectionModel()->isRowSelected(row, {});
    // The highlight itself reads too faintly on the dark base; the link's blue is its readable form.
    return palette().color(selected ? QPalette::HighlightedText : QPalette::Link);
}

void LogTableView::initViewItemOption(QStyleOptionViewItem* option) const {
    QTableView::initViewItemOption(option);
    if (emphasized()) return;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        option->palette.setColor(group, QPalette::Highlight, AppStyle::unemphasizedSelection(palette()));
        option->palette.setColor(group, QPalette::HighlightedText, palette().color(group, QPalette::Text));
    }
}

void LogTableView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    viewport()->update();  // the selection's fill and the ring follow the focus
}

void LogTableView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void LogTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    paintRowEnds(event->rect());
    paintDayLines(event->rect());
    paintFocusRing(event->rect());
}

void LogTableView::paintRowEnds(const QRect& dirty) {
    // A row is drawn across the table's whole width: past the last column its tint, stripe or
    // selection goes on to the edge, so a narrow window's warnings do not stop short of it.
    if (!model_ || model_->columnCount() == 0 || model_->rowCount() == 0) return;
    const int lastColumn = model_->columnCount() - 1;
    const int columnsEnd = columnViewportPosition(lastColumn) + columnWidth(lastColumn);
    const QRect strip = QRect(columnsEnd, 0, viewport()->width() - columnsEnd, viewport()->height()) & dirty;
    if (strip.isEmpty()) return;
    const int first = rowAt(strip.top());
    if (first < 0) return;
    int last = rowAt(strip.bottom());
    if (last < 0) last = model_->rowCount() - 1;
    QPainter painter(viewport());
    const QColor selected = selectionFill();
    for (int row = first; row <= last; ++row) {
        const QRect band(strip.left(), rowViewportPosition(row), strip.width(), QTableView::rowHeight(row));
        if (selectionModel() && selectionModel()->isRowSelected(row, {})) painter.fillRect(band, selected);
        else if (const QVariant fill = model_->index(row, lastColumn).data(Qt::BackgroundRole); fill.isValid())
            painter.fillRect(band, fill.value<QColor>());
    }
}

void LogTableView::fitColumns() { columns_.fit(); }

int LogTableView::payloadFillWidth() const { return columns_.payloadFillWidth(); }

std::pair<int, int> LogTableView::rowsInView() const {
    if (!model_ || model_->rowCount() == 0) return {0, -1};
    const int first = std::max(rowAt(0), 0);
    // Past the last row (or before the rows are laid out) rowAt finds none: no more rows than
    // a viewport holds, never every row of the store.
    const int most = first + viewport()->height() / rowHeight + 1;
    const int last = rowAt(viewport()->height() - 1);
    return {first, std::min(last < 0 ? most : last, model_->rowCount() - 1)};
}

void LogTableView::paintDayLines(const QRect& dirty) {
    // A day begins above the row whose time shows its date: a line across the table says so.
    if (!model_) return;
    const int column = columns_.columnOf(LogTableModel::ColumnKind::timestamp);
    if (column < 0) return;
    QColor line = palette().color(QPalette::Text);
    line.setAlphaF(0.45f);
    QPainter painter(viewport());
    painter.setPen(QPen(line, 1));
    // Only the rows the repaint reaches: a line lies on a row's top edge, so the row just below
    // the dirty area counts too.
    const auto [shownFirst, shownLast] = rowsInView();
    const int below = rowAt(dirty.bottom() + 1);
    const int first = std::max(shownFirst, rowAt(std::max(dirty.top() - 1, 0)));
    const int last = below < 0 ? shownLast : std::min(shownLast, below);
    for (int r = first; r <= last; ++r) {
        if (!model_->index(r, column).data(LogTableModel::DayStartRole).toBool()) continue;
        const int y = rowViewportPosition(r);
        if (y >= dirty.top() - 1 && y <= dirty.bottom() + 1) painter.drawLine(0, y, viewport()->width(), y);
    }
}

void LogTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Rows are picked whole: going to one scrolls it into view up or down, never sideways to the
    // cell the pointer or the keys last stood on, which would push the row numbers and the times
    // out of a view that the inspector has just narrowed. Only Left, Right and Home go sideways.
    if (sideways_) return QTableView::scrollTo(index, hint);
    QScrollBar* bar = horizontalScrollBar();
    const int kept = bar->value();
    QTableView::scrollTo(index, hint);
    bar->setValue(kept);
}

std::optional<QString> LogTableView::cutText(const QModelIndex& index) const {
    if (!model_ || !index.isValid() || index.column() >= model_->columnCount()) return std::nullopt;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return std::nullopt;
    const auto kind = model_->columns()[static_cast<size_t>(index.column())].kind;
    const QFontMetrics metrics(LogTableModel::cellFont(kind).value_or(font()));
    int room = columnWidth(index.column());
    if (kind == LogTableModel::ColumnKind::payload) {
        room -= 2 * LogCellDelegate::payloadInset;
        if (index.data(LogTableModel::BadgeRole).toBool()) room -= LogCellDelegate::badgeRoom;
    } else {
        room -= 2 * LogCellDelegate::textMargin(this);
    }
    // The cell elides the same way, so this is exactly the text that shows with an ellipsis.
    if (metrics.elidedText(text, Qt::ElideRight, room) == text) return std::nullopt;
    return text;
}

void LogTableView::showNewest() {
    if (!controller_ || !model_ || model_->rowCount() == 0) return;
    // The keyboard's place moves to the newest row without picking it, which would pause again.
    selectionModel()->setCurrentIndex(model_->index(model_->rowCount() - 1, 0), QItemSelectionModel::NoUpdate);
    controller_->jumpToLatest();
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

void LogTableView::keepFollowing() {
    // The range grows when the view is made smaller as when rows come: a view that followed the
    // end goes on showing it, or the next rows would find it away from the end and stop there.
    QScrollBar* bar = verticalScrollBar();
    const bool following = controller_ && controller_->followsTail() && !controller_->tailingPaused();
    if (atEnd_ && following && bar->value() != bar->maximum()) bar->setValue(bar->maximum());
    atEnd_ = isNearBottom();
}

void LogTableView::paintFocusRing(const QRect& dirty) {
    if (!emphasized() || !model_ || !selectionModel()) return;
    const QModelIndex current = selectionModel()->currentIndex();
    if (!current.isValid()) return;
    const QRect band(0, rowViewportPosition(current.row()), viewport()->width(), QTableView::rowHeight(current.row()));
    if (!band.intersects(dirty)) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(focusRingColor(current.row()), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(band).adjusted(2, 2, -2, -2), 3, 3);
}

bool LogTableView::isNearBottom() const {
    // A table not on screen yet cannot have been scrolled away from the end.
    if (!isVisible() || viewport()->height() <= 0) return true;
    const QScrollBar* bar = verticalScrollBar();
    return bar->maximum() - bar->value() <= 1.5 * rowHeight;
}

std::vector<int64_t> LogTableView::selectedRowIndexes() const {
    std::vector<int64_t> rows;
    if (!selectionModel()) return rows;
    for (const auto& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LogTableView::onSelectionChanged() {
    if (!controller_) return;
    // The row the user picked last: the current row when it is selected, else the last selected.
    std::optional<int64_t> row;
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), {})) row = current.row();
    else if (const auto rows = selectedRowIndexes(); !rows.empty()) row = rows.back();
    controller_->selectionChanged(row);
}

std::optional<std::string> LogTableView::copyText(CopyFormat format) const {
    const auto indexes = selectedRowIndexes();
    if (!store_ || indexes.empty()) return std::nullopt;
    std::vector<LogRow> rows;
    for (auto& entry : store_->rows(indexes)) rows.push_back(std::move(entry.row));
    if (rows.empty()) return std::nullopt;
    std::string text = RowCopy::text(rows, format, model_->descriptor());
    if (text.empty()) return std::nullopt;
    return text;
}

void LogTableView::copySelection(CopyFormat format) {
    if (const auto text = copyText(format)) clipboard_.setText(*text);
}

void LogTableView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection(CopyFormat::ndjson);
        event->accept();
        return;
    }
    // End and Ctrl+End go where the jump button goes: the newest row, following again. The
    // table's own End moves to the last column and scrolls the row numbers away.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_End && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        showNewest();
        return event->accept();
    }
    if (modifiers == Qt::NoModifier &&
        (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right || event->key() == Qt::Key_Home)) {
        const QScopedValueRollback guard(sideways_, true);
        return QTableView::keyPressEvent(event);
    }
    // Ctrl+Tab (with Shift: backwards) leaves the table too, as it leaves a text view.
    const bool controlOnly = (event->modifiers() & ~Qt::ShiftModifier) == Qt::ControlModifier;
    if (controlOnly && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        const bool forward = event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier);
        if (focusNextPrevChild(forward)) return event->accept();
    }
    QTableView::keyPressEvent(event);
}

QMenu* LogTableView::rowMenuAt(const QPoint& position) {
    const int row = rowAt(position.y());
    if (row < 0 || !model_) return nullptr;
    if (!selectionModel()->isRowSelected(row, {})) {
        selectionModel()->setCurrentIndex(model_->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (!rowMenu_) {
        rowMenu_ = new QMenu(this);
        auto* ndjson = rowMenu_->addAction("Copy as NDJSON", this, [this] { copySelection(CopyFormat::ndjson); });
        ndjson->setShortcut(QKeySequence::Copy);
        rowMenu_->addAction("Copy as Plain Text", this, [this] { copySelection(CopyFormat::plainText); });
        rowMenu_->addAction("Copy as CSV", this, [this] { copySelection(CopyFormat::csv); });
    }
    const bool any = !selectedRowIndexes().empty();
    for (auto* action : rowMenu_->actions()) action->setEnabled(any);
    return rowMenu_;
}

void LogTableView::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = rowMenuAt(event->pos())) menu->popup(event->globalPos());
}

void LogTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    columns_.widenForDates();  // a taller view shows more rows
    columns_.fillWithPayload();
    placeJumpButton();
}

void LogTableView::placeJumpButton() {
    // 28 from the right and 30 from the bottom of the scrolled area, above the rows.
    const QRect area = viewport()->geometry();
    jumpButton_->move(area.right() - 28 - jumpButton_->width() + 1, area.bottom() - 30 - jumpButton_->height() + 1);
    jumpButton_->raise();
    noMatchLabel_->setGeometry(area.adjusted(24, 24, -24, -24));
}
