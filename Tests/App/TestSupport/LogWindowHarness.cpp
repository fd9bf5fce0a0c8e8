/*
 * Builds a window around one log store and wires the views to it. Typed text, pivots and app
 * choices change the filter store, whose query is then handed to the log store; the store's
 * signals in turn refresh the inspector and the counts. Rows come from a demo thread, this
 * computer's capture or an Android capture, each writing to the store's path. Opening an Android
 * capture ends the other writers first and then swaps in a new store, so handlers read the current
 * store through the member rather than keeping their own pointer.
 */
#include "TestSupport/LogWindowHarness.hpp"

#include <chrono>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "LogView/LogInspectorView.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableView.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBar.hpp"
#include "Search/SearchBarModel.hpp"
#include "Search/WatchAppPicker.hpp"
#include "Search/WatchAppPickerModel.hpp"
#include "Sources/AndroidConnectView.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/AutomotiveSourcePicker.hpp"
#include "Sources/AutomotiveSourcePickerModel.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/Clipboard.hpp"
#include "Support/DesktopAppCatalog.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/Settings.hpp"
#include "Support/StorageLimit.hpp"
#include "Support/UrlOpener.hpp"
#include "Platform/ThreadName.hpp"
#include "store/EventStore.hpp"

LogRow LogWindowHarness::demoRow(int64_t i) {
    static const char* processes[] = {"kernel", "WindowServer", "Demo", "cloudd", "bluetoothd"};
    static const char* words[] = {"request", "finished", "cache", "miss", "socket",
                                  "closed",  "frame",    "retry", "token"};
    LogRow row;
    // Whole microseconds divided by 1e6 give seconds since the epoch with a fraction.
    row.timestamp = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count()) /
                    1e6;
    // Levels repeat every 40 rows, with one error, one warning and one fatal row in each round.
    // The single cases come before the test for multiples of 3, since 33 is such a multiple and
    // would otherwise turn into a debug row. Row 47 has kind 7 and is an error.
    const int64_t kind = i % 40;
    row.level = kind == 7       ? LumivaneLogLevel::Error
                : kind == 19    ? LumivaneLogLevel::Warning
                : kind == 33    ? LumivaneLogLevel::Fatal
                : kind % 3 == 0 ? LumivaneLogLevel::Debug
                                : LumivaneLogLevel::Info;
    // The second word moves on once every nine rows, so the pairs repeat only after 81. Row 12
    // takes words 3 and 1 and reads "miss finished #12".
    row.message = std::string(words[i % 9]) + " " + words[(i / 9) % 9] + " #" + std::to_string(i);
    if (i % 17 == 0) row.message += "\nsecond line of a longer message";
    row.s0 = processes[i % 5];
    row.s1 = "com.example." + std::string(processes[i % 5]);
    row.s2 = i % 2 ? "network" : "ui";
    row.s6 = std::to_string(400 + i % 5);
    if (row.s0 == std::string("Demo")) {
        row.s3 = "/src/demo/Sources/Net/Client.swift";
        row.s4 = "fetch(_:)";
        row.s5 = "Log";
        row.s7 = std::to_string(10 + i % 90);
        row.ctx = RowContext{{"request", "/api/v1/items/" + std::to_string(i % 100)}, {"user", "ann"}};
    }
    // Rows 1, 1001, 2001 and so on become app starts. Their remainder by 5 is 1, so they come from
    // "WindowServer" and never carry the call site set above; the message and context replace what
    // was there.
    if (i % 1000 == 1) {
        row.s5 = "AppStarted";
        row.message = "Demo";
        row.ctx = RowContext{{"app", "Demo"}, {"ver", "2.1"}};
    }
    return row;
}

LogWindowHarness::LogWindowHarness(const SourceDescriptor& descriptor, int demoRowsPerSecond, QWidget* parent)
    : QWidget(parent),
      descriptor_(descriptor),
      settings_(&Settings::shared()),
      store_(
          new LogStore(LogStore::sessionPath(), std::chrono::milliseconds(50), descriptor, Timekeeper::boot(), this)),
      table_(new LogTableView(Clipboard::system())),
      inspector_(new LogInspectorView(*settings_, Clipboard::system(), UrlOpener::system())),
      counts_(new QLabel),
      lastPivot_(new QLabel) {
    // This computer's apps: an installed app's filter scopes by its executable.
    catalog_ = std::make_unique<DesktopAppCatalog>();
    // The pick policy is built over the catalogue, so the catalogue has to exist first. The
    // descriptor is set before the search bar is built over this store.
    filters_ = std::make_unique<FilterStore>(*settings_, FilterStore::PickPolicy::local(*catalog_));
    filters_->setDescriptor(descriptor_);
    searchModel_ = new SearchBarModel(descriptor_, this);
    applyTimer_ = new QTimer(this);
    applyTimer_->setSingleShot(true);
    // The query is read when the timer fires, not when it was started, so the filter store's
    // latest state is what gets applied.
    connect(applyTimer_, &QTimer::timeout, this, [this] { store_->setFilter(filters_->query()); });
    searchBar_ = new SearchBar(*searchModel_, *filters_, SearchBar::storeValues(*store_),
                               [this](bool now) { applyQuery(now); });
    setWindowTitle("Lumivane");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top_ = top;
    top->setContentsMargins(8, 6, 8, 6);
    watchModel_ = new WatchAppPickerModel(*filters_, WatchAppPickerModel::localResolve(*catalog_),
                                          WatchAppPickerModel::localProvider(*catalog_), *catalog_, true, this);
    watchPicker_ = new WatchAppPicker(*watchModel_, [this] { applyQuery(true); });
    top->addWidget(watchPicker_);
    top->addWidget(searchBar_, 1);
    // The head-unit sources: the picker over the saved DLT servers and the Android devices, and
    // the Android connect sheet.
    deviceStore_ = &AndroidDeviceStore::shared();
    dltStore_ = std::make_unique<DLTConnectionStore>(*settings_);
    automotiveModel_ = new AutomotiveSourcePickerModel(*deviceStore_, 320, 440, this);
    automotiveModel_->follow(*dltStore_);
    automotiveModel_->setOnSelectAndroid([this](const std::string& serial) { openAndroidCapture(serial); });
    automotivePicker_ = new AutomotiveSourcePicker(*automotiveModel_);
    top->addWidget(automotivePicker_);
    androidButton_ = new QPushButton(QStringLiteral("Android…"));
    androidButton_->setObjectName(QStringLiteral("androidButton"));
    connect(androidButton_, &QPushButton::clicked, this, &LogWindowHarness::showAndroidSheet);
    top->addWidget(androidButton_);
    column->addLayout(top);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(table_);
    inspector_->setMinimumWidth(280);
    inspector_->setMaximumWidth(560);
    split->addWidget(inspector_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setChildrenCollapsible(false);
    column->addWidget(split, 1);
    auto* status = new QHBoxLayout;
    status->setContentsMargins(8, 2, 8, 4);
    capture_ = new QPushButton(QStringLiteral("Start"));
    capture_->setObjectName(QStringLiteral("captureButton"));
    capture_->setEnabled(!store_->storeUnavailable());
    connect(capture_, &QPushButton::clicked, this, &LogWindowHarness::toggleCapture);
    status->addWidget(capture_);
    status->addWidget(counts_);
    lossIcon_ = new QLabel;
    PaletteFollow::symbol(lossIcon_, "exclamationmark.triangle.fill", 14, PaletteFollow::text());
    lossIcon_->hide();
    status->addWidget(lossIcon_);
    captureState_ = new QLabel;
    captureState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long end reason must not widen the window; the whole text is in the help text.
    captureState_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(captureState_, 1);
    status->addStretch(1);
    status->addWidget(lastPivot_);
    column->addLayout(status);

    table_->setStore(store_, descriptor_, true);
    inspector_->setRow(std::nullopt, descriptor_);
    // The selection is read through the member at the time of the signal. The connection itself
    // belongs to this one store, so replacing the store means connecting again.
    connect(store_, &LogStore::selectionChanged, this,
            [this] { inspector_->setRow(store_->selection(), descriptor_); });
    connect(inspector_, &LogInspectorView::pivot, this, [this](const QString& term, bool shift) {
        lastPivot_->setText((shift ? "Add filter: " : "Filter: ") + term);
        pivot(term, shift);
    });
    for (auto signal : {&LogStore::rowCountChanged, &LogStore::totalCountChanged, &LogStore::databaseSizeChanged})
        connect(store_, signal, this, &LogWindowHarness::showCounts);
    connect(store_, &LogStore::storeUnavailableChanged, this, &LogWindowHarness::showCounts);
    // The signals report changes only, so the label needs its first text from here.
    showCounts();
    // A saved app filter narrows the table from the start, as its chip says.
    if (auto query = filters_->query()) store_->setFilter(std::move(query));
    resize(1280, 720);
    // The inspector's 340 lies within its limits of 280 and 560; the table gets the other 940 and,
    // by the stretch factors, the room gained when the window grows.
    split->setSizes({1280 - 340, 340});

    if (demoRowsPerSecond > 0 && !store_->storeUnavailable()) {
        // The path and descriptor are copied into the thread, because the window may change its
        // own members while the thread runs. Through the window itself the thread touches only the
        // atomic stop flag.
        demo_ = std::thread([this, rate = demoRowsPerSecond, path = store_->path(), descriptor = descriptor_] {
            ThreadName::set("lumivane.demo");
            auto writer = EventStore::open(path, false, descriptor).value_or(nullptr);
            // If the store cannot be opened for writing, the thread ends quietly and the window
            // stays without demo rows.
            if (!writer) return;
            constexpr auto tick = std::chrono::milliseconds(20);
            // A tick of 20 ms comes 50 times a second, so a rate of 500 gives 10 rows a tick. The
            // division rounds down, making 120 into 2 rows a tick or 100 a second, and a rate
            // below 50 still writes one row a tick.
            const int64_t perTick = std::max<int64_t>(1, rate / 50);
            int64_t next = 0;
            auto due = std::chrono::steady_clock::now();
            while (!stopDemo_) {
                std::vector<LogRow> rows;
                rows.reserve(static_cast<size_t>(perTick));
                for (int64_t i = 0; i < perTick; ++i) rows.push_back(demoRow(next++));
                writer->writer().insert(rows);
                // The due time advances by a fixed tick instead of starting from the present, so
                // time spent inserting does not slow the rate. After a slow insert the sleep
                // returns at once until the thread has caught up.
                due += tick;
                std::this_thread::sleep_until(due);
            }
        });
    }
}

void LogWindowHarness::applyQuery(bool now) {
    // Stopping first matters for the immediate case too: a pending delayed request would otherwise
    // apply the filter a second time.
    applyTimer_->stop();
    if (now) store_->setFilter(filters_->query());
    else applyTimer_->start(applyDelayMs);
}

void LogWindowHarness::pivot(const QString& term, bool shift) {
    searchModel_->load(term.toStdString(), !shift);
    // The filter store must receive the model's text before the query is applied, since the query
    // is taken from the filter store.
    filters_->setSearchText(searchModel_->queryText());
    applyQuery(true);
}

LogWindowHarness::~LogWindowHarness() {
    // The picker and its model use the catalogue and the filter store, which go before the
    // window's children do.
    delete watchPicker_;
    delete watchModel_;
    if (android_) {
        // Its last status change must not reach the picker, which goes next.
        disconnect(android_, nullptr, this, nullptr);
        android_->stop();
    }
    delete androidSheet_;
    delete automotivePicker_;
    delete automotiveModel_;
    stopDemo_ = true;
    // The thread reads the stop flag, a member of this window, and destroying a thread that is
    // still joinable would terminate the program. Waiting here takes about one tick at most beyond
    // an insert under way.
    if (demo_.joinable()) demo_.join();
    if (live_) {
        live_->stop();
        live_->discard();
    }
    // The store is discarded last, once the demo thread has ended and the captures writing to its
    // path have been told to stop.
    store_->discard();
}

void LogWindowHarness::showCounts() {
    const QLocale locale = QLocale::system();
    if (store_->storeUnavailable()) {
        counts_->setText("The store could not be opened; nothing can be captured.");
        return;
    }
    counts_->setText(locale.toString(store_->rowCount()) + " rows shown · " + locale.toString(store_->totalCount()) +
                     " stored · " + locale.formattedDataSize(store_->databaseSize()));
}

void LogWindowHarness::toggleCapture() {
    // The source is made on the first press and reused for later ones. It is bound to the path the
    // store has at that moment, which is why opening an Android capture deletes it along with the
    // old store.
    if (!live_) {
        live_ = new LogProcessSource(store_->path(), LiveSourceSpec::thisMac(), this);
        live_->setOnUnexpectedExit([this] { showCapture(); });
        connect(live_, &LogProcessSource::isRunningChanged, this, &LogWindowHarness::showCapture);
        connect(live_, &LogProcessSource::endReasonChanged, this, &LogWindowHarness::showCapture);
        connect(live_, &LogProcessSource::lossChanged, this, &LogWindowHarness::showCapture);
    }
    if (live_->isRunning()) live_->stop();
    else live_->start(CaptureLevel::debug);
    showCapture();
}

void LogWindowHarness::showCapture() {
    const bool running = live_ && live_->isRunning();
    capture_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    QString text;
    QString help;
    // An end reason is shown only while nothing runs. With an empty store the capture never
    // delivered a row, so the reason is introduced as a failure to capture; with rows stored it
    // stands alone.
    if (live_ && !running && live_->endReason()) {
        const QString reason = QString::fromStdString(*live_->endReason());
        text = store_->totalCount() == 0 ? QStringLiteral("Could not capture this computer: ") + reason : reason;
    }
    const auto warning = live_ ? live_->lossWarning() : std::nullopt;
    lossIcon_->setVisible(warning.has_value());
    if (warning) {
        // A loss warning can show during a capture as well as after it. When an end reason is
        // there too, both appear as "reason · summary", and the longer explanation goes to the
        // tooltips.
        text = text.isEmpty() ? warning->summary : text + QStringLiteral(" · ") + warning->summary;
        help = warning->explanation;
    }
    captureState_->setText(text);
    captureState_->setToolTip(help.isEmpty() ? text : text + QStringLiteral("\n\n") + help);
    lossIcon_->setToolTip(help);
}

// The picker is deleted before the model it was built over, and the old model's status colour is
// copied before that model goes. The new model needs its callback and the saved DLT servers again,
// and the new picker is inserted just before the Android button, where the old one was.
void LogWindowHarness::useDeviceStore(AndroidDeviceStore& store) {
    deviceStore_ = &store;
    delete automotivePicker_;
    auto* model = new AutomotiveSourcePickerModel(store, 320, 440, this);
    model->follow(*dltStore_);
    model->setOnSelectAndroid([this](const std::string& serial) { openAndroidCapture(serial); });
    model->setStatusColor(automotiveModel_->statusColor());
    delete automotiveModel_;
    automotiveModel_ = model;
    automotivePicker_ = new AutomotiveSourcePicker(*automotiveModel_);
    top_->insertWidget(top_->indexOf(androidButton_), automotivePicker_);
}

void LogWindowHarness::showAndroidSheet() {
    // One sheet at a time: a further call while it is presented does nothing.
    if (androidSheet_) return;
    androidSheet_ = new AndroidConnectView(
        *deviceStore_, [this](const std::string& serial) { openAndroidCapture(serial); },
        [this] {
            androidSheet_->hide();
            // The sheet calls this itself, so it is deleted later by the event loop and not in the
            // middle of its own call. Clearing the pointer at once lets a new sheet be opened
            // straight away.
            androidSheet_->deleteLater();
            androidSheet_ = nullptr;
        },
        this);
    androidSheet_->open();
}

// The order is the point here: close the sheet, end every writer into the present store, replace
// the store, then start the new source on the new path. Called again, it stops and deletes the
// previous Android source first.
void LogWindowHarness::openAndroidCapture(const std::string& serial) {
    if (androidSheet_) {
        androidSheet_->hide();
        androidSheet_->deleteLater();
        androidSheet_ = nullptr;
    }
    if (android_) {
        android_->stop();
        delete android_;
        android_ = nullptr;
    }
    if (live_) {
        // This computer's capture wrote into the store that goes now.
        live_->stop();
        live_->discard();
        delete live_;
        live_ = nullptr;
        showCapture();
    }
    // The demo rows belong to the store that goes.
    stopDemo_ = true;
    if (demo_.joinable()) demo_.join();
    replaceStore(SourceDescriptor::logcat());
    // The button would start this computer's capture into a store that now holds logcat rows.
    capture_->setEnabled(false);
    // The path is that of the new store, so this has to follow the replacement. Host and port come
    // from the device store, so the capture asks the same server that listed the device.
    android_ = new AndroidLogcatSource(serial, store_->path(), this, deviceStore_->host(), deviceStore_->port());
    android_->session().setMaxBytes(storageLimitBytes(*settings_));
    connect(android_, &AndroidLogcatSource::statusChanged, this, &LogWindowHarness::showAndroid);
    automotiveModel_->setActiveAndroidSerial(serial);
    android_->start();
    // Shows the status right after the start, without waiting for a change to be signalled.
    showAndroid();
}

void LogWindowHarness::showAndroid() {
    if (!android_) return;
    automotiveModel_->setStatusColor(android_->statusColour());
    const QString text = android_->statusText();
    captureState_->setText(QString::fromStdString(android_->serial()) + QStringLiteral(": ") + text);
    captureState_->setToolTip(text);
}

void LogWindowHarness::replaceStore(const SourceDescriptor& descriptor) {
    // The old store is kept until the table, search bar and filter have moved to the new one. A
    // late signal from it does no more than refresh from the new store, because the handlers read
    // the member.
    LogStore* old = store_;
    descriptor_ = descriptor;
    store_ = new LogStore(LogStore::sessionPath(), std::chrono::milliseconds(50), descriptor_, Timekeeper::boot(),
                          this);
    filters_->setDescriptor(descriptor_);
    // The search text and process scope were chosen for the former rows, so the new store starts
    // without them.
    filters_->setSearchText("");
    filters_->setProcessScope(std::nullopt);

    // A search bar for the new kind of rows, over the new store.
    const int at = top_->indexOf(searchBar_);
    delete searchBar_;
    delete searchModel_;
    searchModel_ = new SearchBarModel(descriptor_, this);
    searchBar_ = new SearchBar(*searchModel_, *filters_, SearchBar::storeValues(*store_),
                               [this](bool now) { applyQuery(now); });
    top_->insertWidget(at, searchBar_, 1);

    table_->setStore(store_, descriptor_, true);
    inspector_->setRow(std::nullopt, descriptor_);
    connect(store_, &LogStore::selectionChanged, this,
            [this] { inspector_->setRow(store_->selection(), descriptor_); });
    for (auto signal : {&LogStore::rowCountChanged, &LogStore::totalCountChanged, &LogStore::databaseSizeChanged})
        connect(store_, signal, this, &LogWindowHarness::showCounts);
    connect(store_, &LogStore::storeUnavailableChanged, this, &LogWindowHarness::showCounts);
    store_->setFilter(filters_->query());
    showCounts();
    old->discard();
    old->deleteLater();
}
