#pragma once
// A plain window over one LogStore, to look at the log view's pieces while the real window is
// being built: the store's path and its counts as they change.
#include <QWidget>

#include "rows/SourceDescriptor.hpp"

class LogStore;
class QLabel;

class LogWindowHarness : public QWidget {
    Q_OBJECT
public:
    /// Makes a LogStore on a new session path with the given descriptor, polling every 50 ms.
    explicit LogWindowHarness(const SourceDescriptor& descriptor = SourceDescriptor::console(), QWidget* parent = nullptr);
    /// Discards the store: its poll loop ends and its files go.
    ~LogWindowHarness() override;

    LogStore& store() const { return *store_; }

private:
    void showCounts();

    LogStore* store_;
    QLabel* path_;
    QLabel* rows_;
    QLabel* total_;
    QLabel* generation_;
    QLabel* size_;
    QLabel* status_;
};
