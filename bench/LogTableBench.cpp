// App: the log table following a growing store, offscreen.
// A table over a 1,000,000-row console store that a writer thread grows by 50,000 rows/s (1,000
// rows every 20 ms) for 10 s, polled every 50 ms: the time of one poll's update and repaint
// (refresh, the table's update, a synchronous repaint of the viewport), median and p99, and the
// RSS. Then the byte-capped steady state: the writer trims the oldest rows after every insert,
// so nearly every poll brings a new generation. Beside both, the same QTableView over a trivial
// in-memory model of the same size, growing the same way, as the floor.
// Aim: p99 within 16 ms per 50-ms poll; RSS flat (only the visible pages are read).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <fmt/format.h>

#include "BenchSupport.hpp"
#include "Platform/Directories.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableView.hpp"
#include "Support/Clipboard.hpp"
#include "store/EventStore.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t startRows = 1'000'000;
constexpr int rowsPerBatch = 1000;  // every 20 ms: 50,000 rows/s
constexpr auto batchEvery = 20ms;
constexpr auto pollEvery = 50ms;
constexpr auto phase = 10s;
constexpr int trimChunk = 10'000;  // as the capture reader trims

double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using BenchSupport::resetPeak;
using BenchSupport::statusMiB;

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

Stats stats(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)], values.back()};
}

LogRow consoleRow(int64_t n) {
    static const char* const processes[] = {"kernel_task", "WindowServer", "mDNSResponder", "daemon", "launchd"};
    LogRow row;
    row.timestamp = 1'765'000'000.0 + static_cast<double>(n) / 1000.0;
    row.level = static_cast<LumivaneLogLevel>(n % 6);
    row.s0 = processes[n % 5];
    row.s1 = "com.example.app" + std::to_string(n % 7);
    row.s2 = "network";
    row.message = fmt::format("request {} finished with status {} after {} ms for user{}", n, 200 + n % 3, n % 997,
                              n % 101);
    return row;
}

std::vector<LogRow> batch(int64_t from, int count) {
    std::vector<LogRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int64_t n = from; n < from + count; ++n) rows.push_back(consoleRow(n));
    return rows;
}

/// Adds 1,000 rows every 20 ms until stopped; with `capBytes` above 0 trims the oldest rows
/// after each insert, as a capped capture does.
class Writer {
public:
    Writer(const std::string& path, int64_t next, int64_t capBytes)
        : thread_([this, path, next, capBytes] {
              auto db = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
              if (!db) std::abort();
              int64_t n = next;
              auto due = Steady::now();
              while (!stop_) {
                  db->writer().insert(batch(n, rowsPerBatch));
                  n += rowsPerBatch;
                  if (capBytes > 0) (void)db->trimmer().trimOldest(capBytes, trimChunk);
                  due += batchEvery;
                  std::this_thread::sleep_until(due);
              }
              written_ = n;
          }) {}
    int64_t stop() {
        stop_ = true;
        thread_.join();
        return written_;
    }

private:
    std::atomic<bool> stop_{false};
    int64_t written_ = 0;
    std::thread thread_;
};

struct Phase {
    Stats poll;
    Stats refresh;  // the store's part of a poll, where measured
    double startRss = 0, peakRss = 0, endRss = 0;
    int polls = 0;
};

/// Polls every 50 ms for `phase`: `step` is one poll's update and repaint.
template <class Step>
Phase pollFor(Step step) {
    Phase result;
    resetPeak();
    result.startRss = statusMiB("VmRSS");
    std::vector<double> times;
    const auto end = Steady::now() + phase;
    auto due = Steady::now();
    while (Steady::now() < end) {
        due += pollEvery;
        std::this_thread::sleep_until(due);
        const auto t = Steady::now();
        step();
        times.push_back(millis(Steady::now() - t));
    }
    result.poll = stats(times);
    result.polls = static_cast<int>(times.size());
    result.peakRss = statusMiB("VmHWM");
    result.endRss = statusMiB("VmRSS");
    return result;
}

/// The floor: a model that makes its cells from the row number, and grows or shifts like the store.
class TrivialModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const int64_t n = first_ + index.row();
        switch (index.column()) {
        case 0: return QString::number(n);
        case 1: return QStringLiteral("12:34:56");
        case 2: return QStringLiteral("INFO");
        case 3: return QStringLiteral("request %1 finished with status 200").arg(n);
        default: return QStringLiteral("daemon");
        }
    }
    void grow(int count) {
        beginInsertRows({}, rows_, rows_ + count - 1);
        rows_ += count;
        endInsertRows();
    }
    /// The oldest rows went: a reset, as the table does for a new generation.
    void shift(int count) {
        beginResetModel();
        first_ += count;
        endResetModel();
    }
    void setRows(int rows) { rows_ = rows; }

private:
    int rows_ = 0;
    int64_t first_ = 0;
};

void print(const char* name, const Phase& p) {
    fmt::print("{:<44} median {:6.2f} ms, p99 {:6.2f} ms, max {:6.2f} ms ({} polls); RSS {:.0f} MiB at the start, "
               "peak {:+.1f} MiB, end {:+.1f} MiB\n",
               name, p.poll.median, p.poll.p99, p.poll.max, p.polls, p.startRss, p.peakRss - p.startRss,
               p.endRss - p.startRss);
    if (p.refresh.max > 0)
        fmt::print("  of which LogStore::refresh: median {:.2f} ms, p99 {:.2f} ms\n", p.refresh.median, p.refresh.p99);
}

/// One poll of the log table: the store's refresh (timed on its own), the table's queued
/// update, a synchronous repaint.
struct TablePoll {
    LogStore& store;
    LogTableView& view;
    std::vector<double>& refreshes;
    void operator()() const {
        const auto t = Steady::now();
        store.refresh();
        refreshes.push_back(millis(Steady::now() - t));
        QApplication::processEvents();  // the table's queued update
        view.viewport()->repaint();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto tmp = Directories::privateTemporary();
    if (!tmp) return 1;
    const std::string path = *tmp + "logtable-bench.sqlite";

    // The store, created by the window's LogStore (its own poll loop kept out of the way: the
    // benchmark polls), filled with 1,000,000 rows.
    LogStore store(path, std::chrono::hours(1), SourceDescriptor::console());
    {
        auto db = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
        if (!db) return 1;
        for (int64_t n = 0; n < startRows; n += 10'000) db->writer().insert(batch(n, 10'000));
    }
    store.refresh();
    fmt::print("LogTableBench: {} rows to start, {} rows/s added, polled every {} ms for {} s, 1200x800 offscreen\n",
               store.totalCount(), rowsPerBatch * 1000 / batchEvery.count(), pollEvery.count(), phase.count());

    LogTableView view(Clipboard::system());
    view.resize(1200, 800);
    view.setStore(&store, SourceDescriptor::console(), true);
    view.show();
    QApplication::processEvents();
    view.viewport()->repaint();

    // 1. Following the growing store.
    std::vector<double> refreshes;
    Writer growing(path, startRows, 0);
    auto follow = pollFor(TablePoll{store, view, refreshes});
    follow.refresh = stats(std::exchange(refreshes, {}));
    int64_t written = growing.stop();
    const bool atEnd = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
    print("log table, growing:", follow);
    fmt::print("  rows shown {}, following the tail: {}\n", view.logModel()->rowCount(), atEnd ? "yes" : "no");

    // 2. Byte-capped: the file is held at its size now, so every insert trims the oldest rows.
    store.refresh();
    const int64_t cap = LogStore::onDiskSize(path);
    const int64_t generationBefore = store.generation();
    Writer capped(path, written, cap);
    auto steady = pollFor(TablePoll{store, view, refreshes});
    steady.refresh = stats(std::exchange(refreshes, {}));
    written = capped.stop();
    print("log table, byte-capped:", steady);
    fmt::print("  cap {:.0f} MB, new generations {} in {} polls, rows shown {}\n", static_cast<double>(cap) / 1e6,
               store.generation() - generationBefore, steady.polls, view.logModel()->rowCount());

    // 3. The floor: the same view class over a trivial model of the same size, growing and
    // shifting at the same rates.
    TrivialModel model;
    model.setRows(static_cast<int>(startRows));
    QTableView plain;
    plain.verticalHeader()->hide();
    plain.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    plain.verticalHeader()->setDefaultSectionSize(LogTableView::rowHeight);
    plain.setModel(&model);
    plain.resize(1200, 800);
    plain.show();
    QApplication::processEvents();
    plain.scrollToBottom();
    plain.viewport()->repaint();
    // What a 50-ms poll brings at 50,000 rows/s.
    constexpr int rowsPerPoll = 2500;
    const auto floorGrow = pollFor([&] {
        model.grow(rowsPerPoll);
        plain.scrollToBottom();
        QApplication::processEvents();
        plain.viewport()->repaint();
    });
    print("trivial model, growing:", floorGrow);
    const auto floorShift = pollFor([&] {
        model.shift(rowsPerPoll);
        plain.scrollToBottom();
        QApplication::processEvents();
        plain.viewport()->repaint();
    });
    print("trivial model, shifting (reset per poll):", floorShift);

    fmt::print("aim: p99 within 16 ms per 50-ms poll, RSS flat; rows written in all {}\n", written);
    store.discard();
    return 0;
}
