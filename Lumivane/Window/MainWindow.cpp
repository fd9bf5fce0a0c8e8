/*
 * Builds the widgets of a main window over one WindowModel and keeps them in step with it. Clicks
 * leave through callbacks that call the model or its log; changes come back as signals to the show
 * methods, which read the model afresh rather than trust what a signal carried. Connections to the
 * store and the sources hang on the objects held at that moment, so a signal that one of them was
 * replaced runs watchSources before anything is shown. The constructor makes the widgets,
 * connects, then does a first watch and a full showing. The destructor takes the widgets down
 * before the model they read.
 */
#include "Window/MainWindow.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Instances/AttachedInstance.hpp"
#include "LogView/LogStore.hpp"
#include "Search/FileAppPicker.hpp"
#include "Search/FileAppPickerModel.hpp"
#include "Search/ChipTextField.hpp"
#include "Search/SearchBar.hpp"
#include "Search/SearchBarModel.hpp"
#include "Search/WatchAppPicker.hpp"
#include "Shell/ProductStore.hpp"
#include "Shell/SetupHelpDialog.hpp"
#include "Shell/WelcomeView.hpp"
#include "Shell/WindowManager.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/AutomotiveSourcePicker.hpp"
#include "Sources/AutomotiveSourcePickerModel.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DevicePicker.hpp"
#include "Sources/DevicePickerModel.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Window/LogColumn.hpp"
#include "Window/StatusBar.hpp"
#include "Window/WindowBars.hpp"
#include "Window/WindowSheetViews.hpp"
#include "Window/WindowToolbar.hpp"

// The path is only handed to the model here; withFileOpened is the step that opens the file. Many
// callbacks below capture a reference to the model instead of the window, which holds because the
// destructor resets model_ after the widgets that keep those callbacks.
MainWindow::MainWindow(WindowParts setup, std::optional<std::string> initialFilePath, Services services,
                       QWidget* parent)
    : QMainWindow(parent),
      model_(std::make_unique<WindowModel>(std::move(setup), std::move(initialFilePath))),
      services_(std::move(services)) {
    setMinimumSize(smallestWidth, smallestHeight);
    setAcceptDrops(true);
    model_->setDialogParent(this);
    WindowModel& model = *model_;

    toolbar_ = new WindowToolbar({
                                     .goHome = [&model] { model.goHome(); },
                                     .openNewWindow = [&model] { model.openNewWindow(); },
                                     .togglePause = [&model] { model.log().togglePause(); },
                                     .clearWindow = [&model] { model.clearWindow(); },
                                     .toggleInspector = [&model] { model.toggleInspector(); },
                                 },
                                 this);
    toolbar_->setObjectName(QStringLiteral("window-toolbar"));
    addToolBar(Qt::TopToolBarArea, toolbar_);
    // Home, Pause and the source bar live there: the toolbar cannot be hidden.
    toolbar_->toggleViewAction()->setEnabled(false);
    {
        // The toolbar's items in the menu bar too, with their keys (New window is File's).
        using Id = ToolbarItem::Id;
        const std::pair<Id, const char*> menus[] = {
            {Id::home, "&View"}, {Id::inspector, "&View"}, {Id::pauseResume, "&Capture"}, {Id::clear, "&Capture"}};
        // One QAction serves both the toolbar and the window, so its key and enabled state cannot
        // differ between the two. The property carries the title of its menu: pauseResume, for
        // instance, is tagged "&Capture".
        for (const auto& [id, menu] : menus) {
            QAction& action = toolbar_->action(id);
            action.setProperty(WindowManager::menuProperty, QString::fromLatin1(menu));
            addAction(&action);
        }
    }
    // QMainWindow would otherwise answer a right click with its own menu of toolbars to show or
    // hide.
    setContextMenuPolicy(Qt::NoContextMenu);
    // The factory is only stored now. SourceBar::setInputs calls it, first from the showAll that
    // ends this constructor, when the other widgets exist.
    sourceBar_ = new SourceBar(
        [this](SourceBarContent::Picker picker, QWidget* parent) { return makePicker(picker, parent); });
    toolbar_->setSourceBar(sourceBar_);

    // A stacked widget makes the first page added its current one. A window that starts at home
    // therefore has no page to turn in its first showAll, and showEvent sets the focus instead.
    pages_ = new QStackedWidget(this);
    home_ = new QWidget(pages_);
    auto* homeStack = new QVBoxLayout(home_);
    homeStack->setContentsMargins(0, 0, 0, 0);
    homeStack->setSpacing(0);
    WelcomeModel::Setup welcome;
    welcome.config = model.product().config();
    welcome.recents = model.recents();
    welcome.onCard = [&model](HomeAction action) { model.performHomeAction(action); };
    welcome.onOpenRecent = [&model](const std::string& path) { model.openFile(path); };
    welcome.onClearRecents = [&model] { model.clearRecents(); };
    welcome.onOpenInstance = [&model](const InstanceAttachment& attachment) { model.openInstance(attachment); };
    welcome.makerWebsite = services_.makerWebsite;
    welcome_ = new WelcomeView(std::move(welcome),
                               {services_.instances, services_.clipboard, services_.opener, services_.toolPath}, home_);
    homeStack->addWidget(welcome_, 1);
    homeStatus_ = new StatusBar(home_);
    homeStack->addWidget(homeStatus_);
    pages_->addWidget(home_);

    // The first callback gets true to apply the search at once and false to schedule it.
    column_ = new LogColumn(
        {model.settings(), services_.clipboard, services_.opener},
        [&model](bool now) { now ? model.log().applySearchNow() : model.log().scheduleSearchApply(); },
        [&model](const QString& term, bool shift) { model.log().pivotSearch(term.toStdString(), shift); }, pages_);
    pages_->addWidget(column_);
    setCentralWidget(pages_);

    // Each change the model, its log and its sheets tell of is read back into the parts that show it.
    WindowLog& log = model.log();
    connect(&model, &WindowModel::modeChanged, this, &MainWindow::showAll);
    // The old store's connections are replaced before the column and status bar read the new one.
    // The toolbar and pickers are left alone.
    connect(&log, &WindowLog::storeChanged, this, [this] {
        watchSources();
        showColumn();
        showStatus();
    });
    for (auto signal :
         {&WindowLog::sourceChanged, &WindowLog::dltSourceChanged, &WindowLog::androidSourceChanged,
          &WindowLog::remoteSourceChanged, &WindowLog::fileControllerChanged, &WindowLog::attachedChanged})
        connect(&log, signal, this, [this] {
            watchSources();
            showAll();
        });
    // watchSources connects to none of these objects, so a full showing is enough here.
    for (auto signal : {&WindowLog::searchModelChanged, &WindowLog::remoteWatchModelChanged,
                        &WindowLog::fileAppModelChanged, &WindowLog::activeSourceChanged})
        connect(&log, signal, this, &MainWindow::showAll);
    connect(&model, &WindowModel::inspectorShownChanged, this, &MainWindow::showColumn);
    connect(&log, &WindowLog::isCapturingChanged, this, &MainWindow::showBars);
    connect(&log, &WindowLog::sourceOfflineChanged, this, &MainWindow::showStatus);
    connect(&log, &WindowLog::maxSizeGBChanged, this, &MainWindow::showStatus);
    // The welcome view got its recents in the setup above; later lists have to be pushed into its
    // model.
    connect(&model, &WindowModel::recentsChanged, this, [this] { welcome_->model().setRecents(model_->recents()); });
    sheetViews_ = std::make_unique<WindowSheetViews>(model, *this);

    // Signals tell only of later changes, so what the model already holds is read once here.
    watchSources();
    showAll();
}

// The order is spelled out because C++ destroys the members, model_ among them, before the QWidget
// base deletes its children. Left to that, the widgets would outlive the model they point into.
// Signals are cut first so that no show method runs while the widgets are being deleted.
MainWindow::~MainWindow() {
    // The widgets show the model's store and models: they go before it does.
    disconnect(model_.get(), nullptr, this, nullptr);
    disconnect(&model_->log(), nullptr, this, nullptr);
    for (auto& connection : watched_) disconnect(connection);
    sheetViews_.reset();
    delete toolbar_;
    // takeCentralWidget hands ownership to the caller, so this delete takes both pages with it.
    delete takeCentralWidget();
    // The picker widgets are built on these two models, and the models on the window model's
    // discovery and devices, which fixes their place between the toolbar and model_. Either is
    // null when its picker was never asked for; deleting null does nothing.
    delete devicePicker_;
    delete automotivePicker_;
    model_.reset();
}

// On failure the parameter still owns the window, so returning the refusal also destroys it. On
// success ownership passes to the caller as a QMainWindow.
std::expected<std::unique_ptr<QMainWindow>, WindowManager::Refusal> MainWindow::withFileOpened(
    std::unique_ptr<MainWindow> window) {
    if (const auto failed = window->model().openInitialFile())
        return std::unexpected(WindowManager::Refusal{failed->title, failed->message});
    return window;
}

QDialog* MainWindow::dltSheet() const { return sheetViews_->dltSheet(); }
AndroidConnectView* MainWindow::androidSheet() const { return sheetViews_->androidSheet(); }
QDialog* MainWindow::remoteSheet() const { return sheetViews_->remoteSheet(); }
QMessageBox* MainWindow::alertBox() const { return sheetViews_->alertBox(); }

// --- Coming on screen and going away.

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored, and
    // is left out before appeared_ is touched. The exchange gives false the first time and true
    // from then on, so the rest runs once per window.
    if (event->spontaneous() || std::exchange(appeared_, true)) return;
    // The operation is a toggle, so the check that the inspector is shown keeps it from opening a
    // closed one. At 1279 pixels it closes, at 1280 it stays. As this runs once, a user can open
    // it again in a narrow window.
    if (width() < inspectorRoomWidth && model_->inspectorShown()) model_->toggleInspector();
    // Return and Space act where the page starts, not on the toolbar's first item (New
    // Window), where Qt puts a window's focus that has none when it becomes active.
    if (QWidget* focus = focusWidget(); !focus || toolbar_->isAncestorOf(focus)) focusPageStart();
    model_->windowAppeared();
}

namespace {

/// The local files and folders a drag carries, in its order.
std::vector<std::string> droppedPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    // Missing data and a drag without URLs both give an empty list, which the two drag handlers
    // read as nothing to take.
    if (!data || !data->hasUrls()) return paths;
    // A drag of /tmp/a.log together with a web link gives just /tmp/a.log.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

}  // namespace

// Qt delivers a drop only to a widget that accepted the drag, so one local path among the URLs is
// enough to let dropEvent run.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = droppedPaths(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    model_->openDropped(paths);
}

// ActivationChange arrives both when the window gains activation and when it loses it;
// isActiveWindow picks out the gain.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // An active window has a control focused (the home screen's first card, a log's search
    // field) that Return or Space acts on: its mark shows from the start, not from the first
    // Tab, which is when Qt would begin to draw it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) setAttribute(Qt::WA_KeyboardFocusChange);
}

// The event's verdict is read after the base handler: if the close is refused, the window stays
// and neither the sheets nor the model may be told otherwise.
void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    sheetViews_->dropSheets();
    model_->windowClosed();
}

// --- Following the model.

void MainWindow::watchSources() {
    // Everything is cut and connected anew, so calling this again with the same objects does not
    // double a connection. Without it, two calls would make one new row run showStatus twice.
    for (auto& connection : watched_) disconnect(connection);
    watched_.clear();
    WindowModel& model = *model_;
    WindowLog& log = model.log();
    const auto status = [this] { showStatus(); };
    LogStore* store = &log.store();
    for (auto signal : {&LogStore::rowCountChanged, &LogStore::totalCountChanged, &LogStore::databaseSizeChanged})
        watched_.push_back(connect(store, signal, this, status));
    watched_.push_back(connect(store, &LogStore::readFailureChanged, this, status));
    // A source, socket, file controller or attached instance may be null and is then not watched.
    // Once the log gets one, its changed signal runs this method again.
    if (LogProcessSource* source = log.source()) {
        watched_.push_back(connect(source, &LogProcessSource::isRunningChanged, this, status));
        watched_.push_back(connect(source, &LogProcessSource::endReasonChanged, this, status));
        watched_.push_back(connect(source, &LogProcessSource::lossChanged, this, status));
    }
    // The automotive picker's dot follows the connections' states too.
    for (SocketSource* socket :
         std::initializer_list<SocketSource*>{log.dltSource(), log.androidSource(), log.remoteSource()})
        if (socket)
            watched_.push_back(connect(socket, &SocketSource::statusChanged, this, [this] {
                showStatus();
                showPickers();
            }));
    if (FileCaptureController* file = log.fileController()) {
        watched_.push_back(connect(file, &FileCaptureController::isRunningChanged, this, status));
        watched_.push_back(connect(file, &FileCaptureController::errorChanged, this, status));
    }
    if (AttachedInstance* attached = log.attached())
        watched_.push_back(connect(attached, &AttachedInstance::headerTextChanged, this, [this] {
            showStatus();
            showBars();
        }));
}

// The page turns first, then the column gets its inputs, and only then is focus placed, because
// focusSearchField asks the column for its search bar. Focus moves only when the page turned, so
// an ordinary change leaves the cursor where the user is typing.
void MainWindow::showAll() {
    const bool turned = showPage();
    showColumn();
    // The toolbar takes Tab too, and comes first: a log page still starts in its search field.
    QWidget* focus = focusWidget();
    if (turned && (!focus || toolbar_->isAncestorOf(focus) || !focus->isVisibleTo(this))) focusPageStart();
    showBars();
    showStatus();
    showPickers();
}

void MainWindow::showBars() {
    setWindowTitle(WindowBars::titleFor(*model_));
    // An instance's header changes with its counts; the toolbar's items only with these inputs.
    if (ToolbarInputs inputs = WindowBars::toolbarInputs(*model_); inputs != shownToolbar_) {
        // The optional starts empty, and an empty optional differs from any inputs, so the first
        // call always reaches the toolbar.
        shownToolbar_ = inputs;
        toolbar_->setInputs(inputs);
    }
    // No comparison is needed here: the source bar itself skips inputs that lead to the same
    // content.
    sourceBar_->setInputs(WindowBars::sourceBarInputs(*model_));
}

void MainWindow::showStatus() {
    const StatusBarInputs inputs = WindowBars::statusBarInputs(*model_);
    // Only the bar of the current mode is fed. The other keeps its old contents until a mode
    // change brings it round again through showAll.
    if (inputs.mode == WindowMode::chooser) homeStatus_->setInputs(inputs);
    else column_->statusBar().setInputs(inputs);
}

void MainWindow::focusPageStart() {
    if (!model_->atHome()) return focusSearchField();
    // With no cards the focus stays where it is.
    if (!welcome_->cards().empty()) welcome_->cards().front()->setFocus(Qt::TabFocusReason);
}

// The column exists behind the home screen too, so without the first check the focus could be sent
// to a field on a hidden page.
void MainWindow::focusSearchField() {
    if (model_->atHome()) return;
    if (SearchBar* bar = column_->searchBar()) bar->field().setFocus(Qt::ShortcutFocusReason);
}

// The result tells showAll whether to place the focus; a page that is already current gives false.
bool MainWindow::showPage() {
    const bool home = model_->atHome();
    QWidget* const page = home ? home_ : static_cast<QWidget*>(column_);
    if (pages_->currentWidget() == page) return false;
    pages_->setCurrentWidget(page);
    return true;
}

// The inputs hold pointers to the log's objects, not copies, so this has to run again whenever the
// log replaces its store, models or attached instance.
void MainWindow::showColumn() {
    WindowModel& model = *model_;
    WindowLog& log = model.log();
    LogColumn::Inputs in;
    in.store = &log.store();
    in.searchModel = &log.searchModel();
    in.filterStore = &log.filterStore();
    in.attached = log.attached();
    // File is the one kind of mode that does not follow the tail.
    in.followsTail = WindowModes::kindOf(model.mode()) != WindowMode::file;
    in.inspectorShown = model.inspectorShown();
    column_->setInputs(in);
}

// The picker models are made on first use in makePicker; until then there is nothing to update.
void MainWindow::showPickers() {
    const WindowModel& model = *model_;
    const WindowLog& log = model.log();
    if (devicePicker_) devicePicker_->setActive(log.activeSource());
    if (automotivePicker_) {
        const auto& mode = model.mode();
        // get_if gives null for any other mode, so leaving a server or device sends nullopt and
        // clears the old choice. In Server mode the picker gets that host and port, and no Android
        // serial.
        const auto* server = std::get_if<WindowModes::Server>(&mode);
        automotivePicker_->setActiveDLT(server ? std::optional(DLTConnection{server->host, server->port})
                                               : std::nullopt);
        const auto* android = std::get_if<WindowModes::Android>(&mode);
        automotivePicker_->setActiveAndroidSerial(android ? std::optional(android->serial) : std::nullopt);
        // The Android source is asked first, then the DLT one; with neither, the colour stays
        // empty.
        std::optional<QColor> colour;
        if (AndroidLogcatSource* android = log.androidSource())
            colour = AndroidLogcatSource::statusColour(&android->status());
        else if (DLTConnectionSource* dlt = log.dltSource()) colour = AndroidLogcatSource::statusColour(&dlt->status());
        automotivePicker_->setStatusColor(colour);
    }
}

// Called by SourceBar while it lays out its parts. The bar owns the returned widget and deletes it
// on the next rebuild, while the device and automotive models stay with the window. Null means
// that what the picker needs does not exist, and the bar leaves it out.
QWidget* MainWindow::makePicker(SourceBarContent::Picker picker, QWidget* parent) {
    WindowModel& model = *model_;
    WindowLog& log = model.log();
    using Picker = SourceBarContent::Picker;
    switch (picker) {
    case Picker::device:
        if (!model.discovery()) return nullptr;
        // The model keeps the list's filter for as long as the window lives.
        if (!devicePicker_)
            devicePicker_ = new DevicePickerModel(*model.discovery(), log.activeSource(),
                                                  [&model](const SourceRef& picked) { model.switchSource(picked); });
        return new DevicePicker(*devicePicker_, DevicePicker::defaultPopoverSize, parent);
    case Picker::watchApp:
        return new WatchAppPicker(
            log.watchModel(), [&log] { log.applySearchNow(); }, WatchAppPicker::defaultPopoverSize, parent);
    case Picker::remoteWatchApp:
        if (!log.remoteWatchModel()) return nullptr;
        return new WatchAppPicker(
            *log.remoteWatchModel(), [&log] { log.applySearchNow(); }, WatchAppPicker::defaultPopoverSize, parent);
    case Picker::fileApp:
        if (!log.fileAppModel()) return nullptr;
        return new FileAppPicker(
            *log.fileAppModel(), [&log] { log.applySearchNow(); }, FileAppPicker::defaultPopoverSize, parent);
    case Picker::automotive:
        if (!automotivePicker_) {
            automotivePicker_ = new AutomotiveSourcePickerModel(model.androidDevices(), 320, 440);
            automotivePicker_->follow(model.dltConnections());
            automotivePicker_->setOnSelectDLT(
                [&model](const DLTConnection& server) { model.connectDLT(server.host, server.port); });
            // This only raises the flag; the sheet itself is not made here.
            automotivePicker_->setOnAddDLT([&model] { model.sheets().setShowDLTConnect(true); });
            automotivePicker_->setOnSelectAndroid(
                [&model](const std::string& serial) { model.connectAndroid(serial); });
            // A picker made during showBars alone, as after a capture change, would otherwise
            // start without the active connection and its colour.
            showPickers();
        }
        return new AutomotiveSourcePicker(*automotivePicker_, parent);
    }
    return nullptr;
}
