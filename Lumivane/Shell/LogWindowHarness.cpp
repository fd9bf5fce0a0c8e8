/*
 * Shows one LogStore's path, counts, size and status as a form of labels. The constructor makes
 * the store, connects its change signals to showCounts and then calls that once itself. Each later
 * signal makes showCounts read all the values again, so the labels agree with each other whichever
 * signal came.
 */
#include "Shell/LogWindowHarness.hpp"

#include <QFormLayout>
#include <QLabel>
#include <QLocale>

#include "LogView/LogStore.hpp"

LogWindowHarness::LogWindowHarness(const SourceDescriptor& descriptor, QWidget* parent)
    : QWidget(parent),
      store_(new LogStore(LogStore::sessionPath(), std::chrono::milliseconds(50), descriptor, Clock::system(), this)),
      path_(new QLabel(this)), rows_(new QLabel(this)), total_(new QLabel(this)), generation_(new QLabel(this)),
      size_(new QLabel(this)), status_(new QLabel(this)) {
    setWindowTitle("Lumivane");
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* form = new QFormLayout(this);
    form->addRow("Store", path_);
    form->addRow("Rows shown", rows_);
    form->addRow("Rows stored", total_);
    form->addRow("Generation", generation_);
    form->addRow("Size on disk", size_);
    form->addRow("Status", status_);
    // The braced list deduces a single element type, so a signal added here needs the same
    // signature as the others; one that differs needs its own connect.
    for (auto signal : {&LogStore::rowCountChanged, &LogStore::totalCountChanged, &LogStore::generationChanged,
                        &LogStore::databaseSizeChanged})
        connect(store_, signal, this, &LogWindowHarness::showCounts);
    connect(store_, &LogStore::storeUnavailableChanged, this, &LogWindowHarness::showCounts);
    // Fills the labels at once, without waiting for a first change.
    showCounts();
    resize(640, 220);
}

// The base classes delete child objects only after this body has run, so the store still exists
// here.
LogWindowHarness::~LogWindowHarness() { store_->discard(); }

void LogWindowHarness::showCounts() {
    const QLocale locale = QLocale::system();
    path_->setText(QString::fromStdString(store_->path()));
    rows_->setText(locale.toString(store_->rowCount()));
    total_->setText(locale.toString(store_->totalCount()));
    generation_->setText(locale.toString(store_->generation()));
    size_->setText(locale.formattedDataSize(store_->databaseSize()));
    status_->setText(store_->storeUnavailable() ? "The store could not be opened; nothing can be captured."
                                                : "Ready");
}
