#pragma once
// The sheet in which the user picks an Android device or emulator of the local adb server. It
// shows the shared device store (asking it for a fresh listing each time it is shown); a click
// on a ready device hands its serial back, Cancel or Escape hands back nothing. It keeps no
// state of its own and connects nothing itself.
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "transports/ADBTransport.hpp"

class AndroidDeviceStore;
class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class AndroidConnectView : public QDialog {
    Q_OBJECT
public:
    /// What a device's row shows.
    struct RowText {
        /// The model when known, else the serial.
        QString title;
        /// Under the title: the serial when a model is known, else the product (or nothing).
        QString subtitle;
        /// "display" for an emulator, else "cable.connector".
        std::string symbol;
        /// The state is exactly "device".
        bool ready = false;
        /// The help text: "Stream logcat from <serial>" or "<serial> is <state> — not ready to stream".
        QString help;
        bool operator==(const RowText&) const = default;
    };
    static RowText rowText(const ADBTransport::Device& device);

    static constexpr const char* lookingText = "Looking for devices…";
    static constexpr const char* noDevicesText = "No devices found. Start an AAOS emulator, then Refresh.";

    /// A window-modal sheet over `parent`; show it with open().
    AndroidConnectView(AndroidDeviceStore& store, std::function<void(const std::string& serial)> onConnect,
                       std::function<void()> onCancel, QWidget* parent = nullptr);

    /// The text shown in place of rows (the store's error, or an empty-list note); empty while
    /// rows show.
    QString areaText() const;
    /// One button per device, in the store's order.
    const std::vector<QAbstractButton*>& deviceRows() const { return rows_; }
    QToolButton& refreshButton() const { return *refresh_; }
    QPushButton& cancelButton() const { return *cancel_; }

    /// Cancel, Escape and closing the sheet: hands back nothing through onCancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showDevices();
    void fitHeight();

    AndroidDeviceStore& store_;
    std::function<void(const std::string&)> onConnect_;
    std::function<void()> onCancel_;
    QToolButton* refresh_ = nullptr;
    QVBoxLayout* area_ = nullptr;
    QLabel* areaLabel_ = nullptr;
    std::vector<QAbstractButton*> rows_;
    QPushButton* cancel_ = nullptr;
};
