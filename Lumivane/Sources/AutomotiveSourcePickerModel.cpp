/*
 * Holds the picker's state and turns the user's picks into callbacks. Each setter assigns through
 * Observed::assign and emits its signal only when that reports a change. toggle() opens the popup
 * and asks the shared device store for a fresh list; selectDLT, addDLT and selectAndroid close it
 * and hand the choice to the window. The Android rows and the note are worked out from the device
 * and the store at each call, so nothing here has to be kept in step with them.
 */
#include "Sources/AutomotiveSourcePickerModel.hpp"

#include <algorithm>
#include <cmath>

#include "Sources/AndroidDeviceStore.hpp"
#include "Support/Observed.hpp"
#include "Support/ShownText.hpp"

AutomotiveSourcePickerModel::AutomotiveSourcePickerModel(AndroidDeviceStore& androidStore, int popoverWidth,
                                                         int maxPopoverHeight, QObject* parent)
    : QObject(parent), androidStore_(androidStore), popoverWidth_(popoverWidth), maxPopoverHeight_(maxPopoverHeight) {}

void AutomotiveSourcePickerModel::setDltConnections(std::vector<DLTConnection> connections) {
    if (Observed::assign(dltConnections_, std::move(connections))) Q_EMIT dltConnectionsChanged();
}

// Copies the list right away, because the signal tells only of later changes. With this model as
// the connection's context, the lambda is dropped when either object goes, so its reference to the
// store does not outlive the store.
void AutomotiveSourcePickerModel::follow(DLTConnectionStore& store) {
    setDltConnections(store.connections());
    connect(&store, &DLTConnectionStore::connectionsChanged, this,
            [this, &store] { setDltConnections(store.connections()); });
}

void AutomotiveSourcePickerModel::setActiveDLT(std::optional<DLTConnection> active) {
    if (Observed::assign(activeDLT_, std::move(active))) Q_EMIT activeChanged();
}

void AutomotiveSourcePickerModel::setActiveAndroidSerial(std::optional<std::string> serial) {
    if (Observed::assign(activeAndroidSerial_, std::move(serial))) Q_EMIT activeChanged();
}

void AutomotiveSourcePickerModel::setStatusColor(std::optional<QColor> colour) {
    if (Observed::assign(statusColor_, std::move(colour))) Q_EMIT statusColorChanged();
}

void AutomotiveSourcePickerModel::setPresented(bool presented) {
    if (Observed::assign(presented_, presented)) Q_EMIT presentedChanged();
}

void AutomotiveSourcePickerModel::toggle() {
    setPresented(!presented_);
    // Read after the flag has changed, so only an opening refreshes; a closing asks for nothing.
    if (presented_) androidStore_.refresh();
}

void AutomotiveSourcePickerModel::setContentHeight(double height) {
    if (Observed::assign(contentHeight_, height)) Q_EMIT contentHeightChanged();
}

int AutomotiveSourcePickerModel::popupHeight() const {
    // Rounds up so that a fraction of a pixel is not cut off: 200.3 becomes 201, while 612.5 under
    // the default limit becomes 440.
    return static_cast<int>(std::ceil(std::min<double>(maxPopoverHeight_, contentHeight_)));
}

QString AutomotiveSourcePickerModel::dltTitle(const DLTConnection& connection) {
    return QString::fromStdString(connection.id());
}

bool AutomotiveSourcePickerModel::isActive(const DLTConnection& connection) const {
    // Compares the "host:port" ids, so two names of one machine count as different servers.
    return activeDLT_ && activeDLT_->id() == connection.id();
}

void AutomotiveSourcePickerModel::selectDLT(const DLTConnection& connection) {
    if (onSelectDLT_) onSelectDLT_(connection);
    setPresented(false);
}

void AutomotiveSourcePickerModel::addDLT() {
    // Closes first, the reverse of selectDLT, so the popup's flag is already false when the
    // callback runs.
    setPresented(false);
    if (onAddDLT_) onAddDLT_();
}

AutomotiveSourcePickerModel::AndroidRow AutomotiveSourcePickerModel::androidRow(
    const ADBTransport::Device& device) const {
    AndroidRow row;
    row.title = QString::fromStdString(device.model.value_or(device.serial));
    // An empty optional equals no serial, so without an active device no row is selected.
    row.isSelected = activeAndroidSerial_ == device.serial;
    if (!device.isReady()) row.trailing = QString::fromStdString(device.state);
    row.symbol = device.isEmulator() ? "display" : "cable.connector";
    row.enabled = device.isReady();
    return row;
}

std::optional<QString> AutomotiveSourcePickerModel::androidNote() const {
    // The error is tested before the device list, so it is returned even while the store still
    // holds devices.
    if (androidStore_.lastError()) return ShownText::plainQ(QString::fromStdString(*androidStore_.lastError()));
    if (!androidStore_.devices().empty()) return std::nullopt;
    return QString(androidStore_.isRefreshing() ? lookingText : noDevicesText);
}

void AutomotiveSourcePickerModel::selectAndroid(const ADBTransport::Device& device) {
    if (!device.isReady()) return;
    if (onSelectAndroid_) onSelectAndroid_(device.serial);
    setPresented(false);
}

void AutomotiveSourcePickerModel::refreshAndroid() { androidStore_.refresh(); }
