#pragma once
// A plain window over one LogStore, to look at the log view's pieces while the real window is
// being built: the log table beside the inspector, and the store's counts below. With a demo
// rate it feeds its own store with generated rows, as a live capture would; Start and Stop
// capture this computer's log into it, with the end reason and the loss warning shown.
#include <atomic>
#include <memory>
#include <thread>

#include <QWidget>

#include "rows/LogRow.hpp"
#include "rows/SourceDescriptor.hpp"

class AndroidConnectView;
class AndroidDeviceStore;
class AndroidLogcatSource;
class AutomotiveSourcePicker;
class AutomotiveSourcePickerModel;
class DesktopAppCatalog;
class DLTConnectionStore;
class QHBoxLayout;
class FilterStore;
class LogInspectorView;
class LogProcessSource;
class LogStore;
class QTimer;
class SearchBar;
class SearchBarModel;
class WatchAppPicker;
class WatchAppPickerModel;
class LogTableView;
class QLabel;
class QPushButton;
class Settings;

class LogWindowHarness : public QWidget {
    Q_OBJECT
public:
    /// Makes a LogStore on a new session path with the given descriptor, polling every 50 ms;
    /// `demoRowsPerSecond` above 0 starts a writer of generated rows at that rate.
    explicit LogWindowHarness(const SourceDescriptor& descriptor = SourceDescriptor::console(),
                              int demoRowsPerSecond = 0, QWidget* parent = nullptr);
    /// Stops the writer and discards the store: its poll loop ends and its files go.
    ~LogWindowHarness() override;

    LogStore& store() const { return *store_; }
    LogTableView& table() const { return *table_; }
    LogInspectorView& inspector() const { return *inspector_; }
    SearchBar& searchBar() const { return *searchBar_; }
    SearchBarModel& searchModel() const { return *searchModel_; }
    FilterStore& filters() const { return *filters_; }
    WatchAppPicker& watchAppPicker() const { return *watchPicker_; }

    /// The typing delay before a query is applied.
    static constexpr int applyDelayMs = 250;
    /// Hands the filter store's query to the store: at once, or after the typing delay (a
    /// newer request replaces a pending one).
    void applyQuery(bool now);
    /// A pivot from the inspector: the term replaces the search (adds to it with Shift) and
    /// applies at once.
    void pivot(const QString& term, bool shift);

    /// This computer's live capture into the window's store, once Start was pressed.
    LogProcessSource* liveSource() const { return live_; }
    /// Start or Stop of this computer's capture, as the button does.
    void toggleCapture();

    /// The head-unit picker beside the search bar, over the window's device store.
    AutomotiveSourcePicker& automotivePicker() const { return *automotivePicker_; }
    AutomotiveSourcePickerModel& automotiveModel() const { return *automotiveModel_; }
    /// The device store the sheet and the picker list (the shared one unless a suite hands in
    /// its own); captures ask the same adb server.
    void useDeviceStore(AndroidDeviceStore& store);
    /// Presents the Android connect sheet; a ready device's row opens its capture.
    void showAndroidSheet();
    /// The sheet while it is presented, else null.
    AndroidConnectView* androidSheet() const { return androidSheet_; }
    /// Opens an Android capture: the sheet closes, the window's store is replaced by a new one
    /// with the logcat descriptor, and a logcat source of `serial` starts writing into it.
    void openAndroidCapture(const std::string& serial);
    AndroidLogcatSource* androidSource() const { return android_; }

    /// The rows the demo writer makes: every level, LumivaneKit rows with a call site and
    /// context, and now and then an app start.
    static LogRow demoRow(int64_t i);

private:
    void showCounts();
    void showCapture();
    void showAndroid();
    /// A new store with `descriptor` in place of the window's: table, inspector, search bar and
    /// counts follow it, the old one is discarded.
    void replaceStore(const SourceDescriptor& descriptor);

    SourceDescriptor descriptor_;
    Settings* settings_;
    std::unique_ptr<DesktopAppCatalog> catalog_;
    std::unique_ptr<FilterStore> filters_;
    WatchAppPickerModel* watchModel_ = nullptr;
    WatchAppPicker* watchPicker_ = nullptr;
    SearchBarModel* searchModel_;
    QTimer* applyTimer_;
    SearchBar* searchBar_;
    LogStore* store_;
    LogTableView* table_;
    LogInspectorView* inspector_;
    QLabel* counts_;
    QLabel* lastPivot_;
    LogProcessSource* live_ = nullptr;
    QPushButton* capture_ = nullptr;
    QLabel* lossIcon_ = nullptr;
    QLabel* captureState_ = nullptr;
    QHBoxLayout* top_ = nullptr;
    std::unique_ptr<DLTConnectionStore> dltStore_;
    AndroidDeviceStore* deviceStore_ = nullptr;
    AutomotiveSourcePickerModel* automotiveModel_ = nullptr;
    AutomotiveSourcePicker* automotivePicker_ = nullptr;
    QPushButton* androidButton_ = nullptr;
    AndroidConnectView* androidSheet_ = nullptr;
    AndroidLogcatSource* android_ = nullptr;
    std::atomic<bool> stopDemo_{false};
    std::thread demo_;
};
