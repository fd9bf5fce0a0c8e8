/*
 * Arranges the log view: header, search row, table and status bar stacked in the left pane of a
 * splitter, the inspector in the right one. New inputs are compared with those held, and only the
 * parts that differ are rebuilt or pointed at the new object. The descriptor, taken from the
 * search model or else the store, decides by its id whether the table can stay. Store, models and
 * instance belong to others and are held through QPointer, which turns null when they are
 * destroyed.
 */
#include "Window/LogColumn.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceHeader.hpp"
#include "LogView/LogInspectorView.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableView.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBar.hpp"
#include "Search/SearchBarModel.hpp"
#include "Widgets/DividerSplitter.hpp"
#include "Window/StatusBar.hpp"

// The services are held as references, so the settings, clipboard and opener must outlive the
// column.
LogColumn::LogColumn(Services services, ApplySearch onApply, Pivot onPivot, QWidget* parent)
    : QWidget(parent), services_(services), onApply_(std::move(onApply)), onPivot_(std::move(onPivot)) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    split_ = new DividerSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(false);
    outer->addWidget(split_);

    column_ = new QWidget(split_);
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    searchRow_ = new QWidget(column_);
    searchRow_->setObjectName(QStringLiteral("search-row"));
    auto* row = new QHBoxLayout(searchRow_);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    stack->addWidget(searchRow_);

    auto* divider = new QFrame(column_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedHeight(1);
    stack->addWidget(divider);

    // The table's place until a store comes.
    stack->addStretch(1);

    statusBar_ = new StatusBar(column_);
    stack->addWidget(statusBar_);

    inspector_ = new LogInspectorView(services_.settings, services_.clipboard, services_.opener, split_);
    inspector_->setMinimumWidth(inspectorMinWidth);
    inspector_->setMaximumWidth(inspectorMaxWidth);
    inspector_->setRow(std::nullopt, SourceDescriptor::console());
    connect(inspector_, &LogInspectorView::pivot, this, [this](const QString& term, bool shift) {
        if (onPivot_) onPivot_(term, shift);
    });

    // The order counts: the stretch factors below go by index, giving extra width to the column at
    // 0 while the inspector at 1 keeps its own.
    split_->addWidget(column_);
    split_->addWidget(inspector_);
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
}

LogColumn::~LogColumn() {
    disconnect(headerConnection_);
    disconnect(selectionConnection_);
    disconnect(descriptorConnection_);
    // The search bar's controller holds the model and the filter store; it goes first.
    delete searchBar_;
    searchBar_ = nullptr;
}

SourceDescriptor LogColumn::descriptor() const {
    if (searchModel_) return searchModel_->descriptor();
    if (store_) return store_->descriptor();
    return SourceDescriptor::console();
}

void LogColumn::setInputs(const Inputs& inputs) {
    if (inputs.attached != attached_.data()) showHeader(inputs.attached);
    // Comes before the table step, because descriptor() reads the search model first and would
    // otherwise still answer for the old one.
    if (inputs.searchModel != searchModel_.data() || inputs.filterStore != filterStore_.data())
        showSearch(inputs.searchModel, inputs.filterStore);
    // Worked out before the store is replaced below, since both the table and the inspector step
    // need the answer afterwards.
    const bool storeChanged = inputs.store != store_.data();
    if (storeChanged) {
        disconnect(selectionConnection_);
        store_ = inputs.store;
        if (store_)
            selectionConnection_ = connect(store_.data(), &LogStore::selectionChanged, this,
                                           &LogColumn::showInspectorRow);
    }
    const bool followChanged = inputs.followsTail != followsTail_;
    followsTail_ = inputs.followsTail;
    if (storeChanged || followChanged || descriptor().id != descriptorId_ || !table_) showTable();
    if (storeChanged) showInspectorRow();
    inspector_->setHidden(!inputs.inspectorShown);
}

void LogColumn::descriptorMayHaveChanged() {
    // The same id means the same kind of rows, so the table, with its current state, is left
    // alone.
    if (descriptor().id == descriptorId_) return;
    showTable();
    showInspectorRow();
}

void LogColumn::showHeader(AttachedInstance* attached) {
    // Drops the link to the former instance first, so its later text changes cannot overwrite the
    // new header text. An existing header is reused for the next instance.
    disconnect(headerConnection_);
    attached_ = attached;
    if (!attached) {
        delete header_;
        header_ = nullptr;
        return;
    }
    if (!header_) {
        header_ = new InstanceHeader(column_);
        header_->setObjectName(QStringLiteral("instance-header"));
        static_cast<QVBoxLayout*>(column_->layout())->insertWidget(0, header_);
    }
    header_->setText(attached->headerText());
    // The header is the connection's context object, so deleting the header also ends the
    // connection.
    headerConnection_ = connect(attached, &AttachedInstance::headerTextChanged, header_, [this] {
        if (attached_ && header_) header_->setText(attached_->headerText());
    });
}

void LogColumn::showSearch(SearchBarModel* model, FilterStore* filters) {
    // The old bar was built on the former model and filter store, so it goes before they are
    // replaced.
    delete searchBar_;
    searchBar_ = nullptr;
    disconnect(descriptorConnection_);
    disconnect(searchTextConnection_);
    searchModel_ = model;
    filterStore_ = filters;
    // The descriptor depends on the model alone, so it is followed even without a filter store;
    // the search bar needs both.
    if (model)
        descriptorConnection_ = connect(model, &SearchBarModel::descriptorChanged, this,
                                        &LogColumn::descriptorMayHaveChanged);
    if (!model || !filters) return;
    searchTextConnection_ = connect(filters, &FilterStore::searchTextChanged, this, [this] {
        if (table_ && filterStore_) table_->setSearchText(filterStore_->searchText());
    });
    // Values are read from whichever store the column shows when the user types.
    SearchBarModel::ValueProvider values = [column = QPointer<LogColumn>(this)](StoreColumn field,
                                                                                const std::string& prefix) {
        // The provider holds the column weakly and finds the store at each call; with either gone
        // it returns an empty list.
        if (!column || !column->store_) return std::vector<std::string>{};
        return SearchBar::distinctValues(*column->store_, field, prefix);
    };
    searchBar_ = new SearchBar(*model, *filters, std::move(values), [this](bool now) {
        if (onApply_) onApply_(now);
    });
    searchRow_->layout()->addWidget(searchBar_);
}

void LogColumn::showTable() {
    const SourceDescriptor shown = descriptor();
    auto* stack = static_cast<QVBoxLayout*>(column_->layout());
    // One slot above the status bar holds either the table or a stretch, never both. A table goes
    // when the descriptor id changes or the store is gone, and the stretch takes its index, which
    // must be read before the delete.
    if (table_ && (shown.id != descriptorId_ || !store_)) {
        // Another kind of rows: a table built afresh with its columns.
        const int at = stack->indexOf(table_);
        delete table_;
        table_ = nullptr;
        stack->insertStretch(at, 1);
    }
    descriptorId_ = shown.id;
    if (!store_) return;
    if (!table_) {
        table_ = new LogTableView(services_.clipboard, column_);
        table_->setObjectName(QStringLiteral("log-table"));
        // The divider above and the status bar below already draw its edges.
        table_->setFrameShape(QFrame::NoFrame);
        // The stretch that held the table's place.
        const int at = stack->indexOf(statusBar_) - 1;
        // takeAt() hands the layout item over to the caller, so it has to be deleted here.
        delete stack->takeAt(at);
        stack->insertWidget(at, table_, 1);
    }
    // Runs for a kept table as well as a new one: this is how another store or a changed tail
    // setting reaches it. The search text is then set again, empty without a filter store.
    table_->setStore(store_.data(), shown, followsTail_);
    table_->setSearchText(filterStore_ ? filterStore_->searchText() : std::string());
}

void LogColumn::showInspectorRow() { inspector_->setRow(store_ ? store_->selection() : std::nullopt, descriptor()); }

void LogColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The inspector starts at its ideal width once the column has room for it.
    if (placedInspector_ || event->size().width() < 2 * inspectorIdealWidth) return;
    placedInspector_ = true;
    split_->setSizes({event->size().width() - inspectorIdealWidth, inspectorIdealWidth});
}
