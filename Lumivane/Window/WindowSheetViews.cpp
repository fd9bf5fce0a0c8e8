/*
 * Puts the sheet flags and alerts of a window's model on screen and sends the user's input back.
 * Each model signal leads to a show method that compares the state with the widget at hand and
 * then builds one, drops one or does nothing. Closing a sheet takes the same path: the widget
 * clears the flag, the flag's signal comes back here, and the sheet is dropped. Alerts share one
 * box, and dismissing it clears the alert in the model, whose signal brings up the next.
 */
#include "Window/WindowSheetViews.hpp"

#include <algorithm>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "Sources/AndroidConnectView.hpp"
#include "Sources/DLTConnectView.hpp"
#include "Sources/RemoteMacConnectView.hpp"
#include "Support/AlertBox.hpp"
#include "Window/WindowModel.hpp"

namespace {

/// A sheet the model no longer asks for: hidden now, deleted once the click that led here has
/// returned (it may come from the sheet's own button).
template <class Sheet>
void dropSheet(QPointer<Sheet>& sheet) {
    // Also null when Qt has already deleted the sheet with its parent.
    if (!sheet) return;
    Sheet* going = sheet.data();
    // Cleared first, so the accessor gives null and a new sheet can be built while the old one
    // waits for its deletion.
    sheet = nullptr;
    // From here on the sheet's own signals reach nobody, so its going cannot set a flag in the
    // model.
    going->disconnect();
    going->hide();
    going->deleteLater();
}

/// A window-modal dialog around one of the connect views, which are plain widgets.
QDialog* sheetAround(QWidget* parent, const QString& title) {
    auto* sheet = new QDialog(parent);
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog follows the size its view asks for and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return sheet;
}

}  // namespace

WindowSheetViews::WindowSheetViews(WindowModel& model, QWidget& window) : model_(model), window_(window) {
    WindowSheets& sheets = model.sheets();
    connect(&sheets, &WindowSheets::showDLTConnectChanged, this, &WindowSheetViews::showDLTSheet);
    connect(&sheets, &WindowSheets::showAndroidConnectChanged, this, &WindowSheetViews::showAndroidSheet);
    connect(&sheets, &WindowSheets::showRemoteConnectChanged, this, &WindowSheetViews::showRemoteSheet);
    connect(&sheets, &WindowSheets::alertsChanged, this, &WindowSheetViews::showAlert);
}

WindowSheetViews::~WindowSheetViews() {
    // Comes first, so that no change in the model can build a new sheet or box during the
    // teardown.
    disconnect(&model_.sheets(), nullptr, this, nullptr);
    dropSheets();
    if (alertBox_) {
        // Keeps the finished handler from running on an object being destroyed; the alert stays
        // raised in the model.
        alertBox_->disconnect(this);
        delete alertBox_.data();
    }
}

QDialog* WindowSheetViews::dltSheet() const { return dltSheet_; }
AndroidConnectView* WindowSheetViews::androidSheet() const { return androidSheet_; }
QDialog* WindowSheetViews::remoteSheet() const { return remoteSheet_; }
QMessageBox* WindowSheetViews::alertBox() const { return alertBox_; }

void WindowSheetViews::dropSheets() {
    dropSheet(dltSheet_);
    dropSheet(androidSheet_);
    dropSheet(remoteSheet_);
}

void WindowSheetViews::showDLTSheet() {
    // The callbacks below capture these references instead of this object, so they hold for as
    // long as the model lives.
    WindowModel& model = model_;
    WindowSheets& sheets = model.sheets();
    if (!sheets.showDLTConnect()) return dropSheet(dltSheet_);
    // A sheet already open stays, with what has been typed in it.
    if (dltSheet_) return;
    QDialog* sheet = sheetAround(&window_, QStringLiteral("Connect to DLT server"));
    auto* view = new DLTConnectView(
        sheets.dltHost(), sheets.dltPort(),
        [&model](const std::string& host, uint16_t port) { model.connectDLT(host, port); },
        [&sheets] { sheets.setShowDLTConnect(false); }, sheet);
    sheet->layout()->addWidget(view);
    // The texts live in the window between showings.
    connect(&view->hostField(), &QLineEdit::textChanged, &model,
            [&sheets](const QString& text) { sheets.setDLTHost(text.toStdString()); });
    connect(&view->portField(), &QLineEdit::textChanged, &model,
            [&sheets](const QString& text) { sheets.setDLTPort(text.toStdString()); });
    // Escape and the window's close button end up here. Clearing the flag makes the model signal,
    // which calls this method again to drop the sheet.
    connect(sheet, &QDialog::rejected, &model, [&sheets] { sheets.setShowDLTConnect(false); });
    dltSheet_ = sheet;
    sheet->open();
}

void WindowSheetViews::showAndroidSheet() {
    WindowModel& model = model_;
    WindowSheets& sheets = model.sheets();
    if (!sheets.showAndroidConnect()) return dropSheet(androidSheet_);
    if (androidSheet_) return;
    // This view has an open() of its own, so it needs no dialog around it.
    androidSheet_ = new AndroidConnectView(
        model.androidDevices(), [&model](const std::string& serial) { model.connectAndroid(serial); },
        [&sheets] { sheets.setShowAndroidConnect(false); }, &window_);
    androidSheet_->open();
}

void WindowSheetViews::showRemoteSheet() {
    WindowModel& model = model_;
    WindowSheets& sheets = model.sheets();
    if (!sheets.showRemoteConnect()) return dropSheet(remoteSheet_);
    if (remoteSheet_) return;
    QDialog* sheet = sheetAround(&window_, QStringLiteral("Connect to Another Computer"));
    auto* view = new RemoteMacConnectView(
        sheets.remoteHost(), sheets.remotePort(), sheets.remoteToken(), sheets.remoteLevel(),
        [&model, &sheets](const std::string& host, uint16_t port) {
            // Token and level are read when the user connects. They are up to date because the
            // fields below write each change to the model.
            model.connectRemoteMac(host, port, sheets.remoteToken(), sheets.remoteLevel());
        },
        [&sheets] { sheets.setShowRemoteConnect(false); }, sheet);
    sheet->layout()->addWidget(view);
    // Host, port and level are settings: what is typed is kept at once, also when cancelled.
    connect(&view->hostField(), &QLineEdit::textChanged, &model,
            [&sheets](const QString& text) { sheets.setRemoteHost(text.toStdString()); });
    connect(&view->portField(), &QLineEdit::textChanged, &model,
            [&sheets](const QString& text) { sheets.setRemotePort(text.toStdString()); });
    connect(&view->tokenField(), &QLineEdit::textChanged, &model,
            [&sheets](const QString& text) { sheets.setRemoteToken(text.toStdString()); });
    // The level is asked of the view, so the model never sees the combo box's index.
    connect(&view->levelPicker(), &QComboBox::currentIndexChanged, &model,
            [&sheets, view] { sheets.setRemoteLevel(view->level()); });
    connect(sheet, &QDialog::rejected, &model, [&sheets] { sheets.setShowRemoteConnect(false); });
    remoteSheet_ = sheet;
    sheet->open();
}

void WindowSheetViews::showAlert() {
    const std::vector<WindowModel::Alert> alerts = model_.sheets().alerts();
    if (alertBox_) {
        // The one on screen stays while it is raised; one cleared elsewhere goes.
        const bool stillRaised = std::any_of(alerts.begin(), alerts.end(), [this](const WindowModel::Alert& alert) {
            // Only the kind is compared: a new text for the kind on screen leaves the box as it
            // is.
            return alertShown_ && alert.kind == *alertShown_;
        });
        if (stillRaised) return;
        QMessageBox* going = alertBox_.data();
        alertBox_ = nullptr;
        alertShown_.reset();
        // Cut before hiding, so that the box's going is not taken for a dismissal by the user.
        going->disconnect(this);
        going->hide();
        going->deleteLater();
    }
    if (alerts.empty()) return;
    // With a load and a device error raised, the load error is first and gets the box. Dismissing
    // it clears it in the model, and the next call finds the device error in front.
    const WindowModel::Alert& alert = alerts.front();
    QMessageBox* box = AlertBox::make(alert.title, alert.message, &window_);
    alertBox_ = box;
    alertShown_ = alert.kind;
    // Dismissing it in any way clears what raised it; the next raised alert follows.
    connect(box, &QMessageBox::finished, this, [this, box, kind = alert.kind] {
        // A box that has been replaced must not dismiss the alert of its successor.
        if (alertBox_ != box) return;
        // Forgotten before dismissAlert, because that signals at once and runs showAlert inside
        // this call, which has to find the place empty to show the next alert.
        alertBox_ = nullptr;
        alertShown_.reset();
        model_.sheets().dismissAlert(kind);
    });
    box->open();
}
