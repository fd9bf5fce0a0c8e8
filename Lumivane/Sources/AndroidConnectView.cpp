/*
 * Draws the device store's state as either a list of clickable rows or one line of text, and
 * rebuilds that area whenever the store signals a change. Showing the sheet asks the store for a
 * listing; the store's signals then lead back into showDevices(), which ends in fitHeight() so
 * that the window follows its content. rowText() turns a device into plain values without needing
 * a widget, and DeviceRow lays them out. A click leaves through onConnect_ without closing the
 * sheet, so that is up to whoever supplied the callback.
 */
#include "Sources/AndroidConnectView.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Search/SearchPalette.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/ConnectSheet.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"
#include "Support/ShownText.hpp"

namespace {

// Works on its own copy, so the caller's font is untouched. The font must be sized in points,
// since one sized in pixels reports -1 here. Bold is set either way, so the default also clears a
// bold that the font had.
QFont scaled(QFont font, double factor, bool bold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// Word wrap makes the label's height depend on its width, which is why fitHeight() has to ask the
// layout for a height at a given width.
QLabel* secondaryLabel(const QString& text, double scale, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(scaled(label->font(), scale));
    PaletteFollow::colour(label, [](const QPalette& p) { return SearchPalette::secondary(p); });
    return label;
}

/// A device's row: icon, title over a caption line, and the chevron or the state; a faint
/// rounded fill behind the whole row, which takes the click.
class DeviceRow final : public QAbstractButton {
public:
    DeviceRow(const ADBTransport::Device& device, QWidget* parent) : QAbstractButton(parent) {
        const auto text = AndroidConnectView::rowText(device);
        setToolTip(text.help);
        // A disabled button emits no clicked(), so a device that is not ready cannot be picked.
        setEnabled(text.ready);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(10);
        auto* icon = new QLabel(this);
        icon->setFixedWidth(22);
        icon->setAlignment(Qt::AlignCenter);
        // The flag is copied into the colour function because text is a local of this constructor
        // and the function can outlive it.
        PaletteFollow::symbol(icon, text.symbol, 18, [ready = text.ready](const QPalette& p) {
            return ready ? SearchPalette::accent(p) : SearchPalette::secondary(p);
        });
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        auto* title = new QLabel(text.title, this);
        PaletteFollow::colour(title, PaletteFollow::text());
        lines->addWidget(title);
        lines->addWidget(secondaryLabel(text.subtitle, 0.85, this));
        row->addLayout(lines, 1);
        auto* trailing = new QLabel(this);
        if (text.ready) {
            PaletteFollow::symbol(trailing, "chevron.right", 12, PaletteFollow::text(0.35));
        } else {
            // Rich text with its own colour: a disabled row would grey a plain label's text.
            trailing->setTextFormat(Qt::RichText);
            // The state is escaped because the label reads its text as HTML. The two-argument
            // arg() fills both places in one pass, so a state that itself contained "%1" would
            // stay as it is.
            PaletteFollow::follow(
                trailing, "state", [trailing, state = QString::fromStdString(device.state)](const QPalette& palette) {
                    trailing->setText(QStringLiteral("<span style=\"color:%1\">%2</span>")
                                          .arg(PaletteFollow::orange()(palette).name(), state.toHtmlEscaped()));
                });
            trailing->setFont(scaled(trailing->font(), 0.85));
        }
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // Paints only the fill; the icon and texts are child widgets that draw themselves on top of
    // it. The fill goes from 0.04 to 0.1 while the row is pressed.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, SearchPalette::primary(palette(), isDown() ? 0.1 : 0.04));
    }
};

}  // namespace

// For model "Cabin", serial "A1" and state "offline" this gives title "Cabin", subtitle "A1",
// ready false and help "A1 is offline — not ready to stream". With neither model nor product the
// title is the serial and the subtitle is empty. The help names the serial even when a model is
// known, because two devices can share a model.
AndroidConnectView::RowText AndroidConnectView::rowText(const ADBTransport::Device& device) {
    RowText text;
    const QString serial = QString::fromStdString(device.serial);
    text.title = device.model ? QString::fromStdString(*device.model) : serial;
    text.subtitle = device.model ? serial : QString::fromStdString(device.product.value_or(""));
    text.symbol = device.isEmulator() ? "display" : "cable.connector";
    text.ready = device.isReady();
    text.help = text.ready ? QStringLiteral("Stream logcat from ") + serial
                           : serial + QStringLiteral(" is ") + QString::fromStdString(device.state) +
                                 QStringLiteral(" — not ready to stream");
    return text;
}

// The store is held by reference and must outlive the sheet. area_ has to exist before the closing
// showDevices() call, which fills it with whatever the store already holds.
AndroidConnectView::AndroidConnectView(AndroidDeviceStore& store,
                                       std::function<void(const std::string& serial)> onConnect,
                                       std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), store_(store), onConnect_(std::move(onConnect)), onCancel_(std::move(onCancel)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle("Connect to Android Auto OS");
    auto* stack = ConnectSheet::column(this, 400);
    auto* header = ConnectSheet::header(
        this, stack, "display", PaletteFollow::role(QPalette::Highlight), "Connect to Android Auto OS",
        secondaryLabel("Stream live logcat from a running AAOS emulator or device.", 0.92, this));
    refresh_ = new QToolButton(this);
    refresh_->setAutoRaise(true);
    refresh_->setIcon(SymbolIcons::icon("arrow.clockwise"));
    refresh_->setToolTip("Refresh the device list");
    header->addWidget(refresh_, 0, Qt::AlignVCenter);

    area_ = new QVBoxLayout;
    area_->setSpacing(6);
    stack->addLayout(area_);

    stack->addWidget(
        secondaryLabel("Speaks the ADB protocol to your local adb server — no adb binary is launched.", 0.85, this));

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    // Push buttons in a QDialog are auto-default, so without this Enter could press Cancel.
    cancel_->setAutoDefault(false);
    footer->addWidget(cancel_);
    stack->addLayout(footer);

    connect(refresh_, &QToolButton::clicked, this, [this] { store_.refresh(); });
    connect(cancel_, &QPushButton::clicked, this, &AndroidConnectView::reject);
    // All three signals are needed because one listing arrives in steps. When a success follows a
    // failure, devicesChanged comes while the old error is still held, so the rows appear only at
    // lastErrorChanged.
    for (auto signal : {&AndroidDeviceStore::devicesChanged, &AndroidDeviceStore::lastErrorChanged,
                        &AndroidDeviceStore::isRefreshingChanged})
        connect(&store_, signal, this, &AndroidConnectView::showDevices);
    showDevices();
}

QString AndroidConnectView::areaText() const { return areaLabel_ ? areaLabel_->text() : QString(); }

// Runs on each show, also when the window system restores the window; a listing already in flight
// makes the extra request do nothing.
void AndroidConnectView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    store_.refresh();
}

// With a callback set, the base class is not called and the dialog stays open until the callback
// closes it. The callback must not do that through reject(), which would come straight back here.
void AndroidConnectView::reject() {
    if (onCancel_) return onCancel_();
    QDialog::reject();
}

// An error takes precedence over the list. Rows already known stay up during a refresh; the
// "looking" text appears only while the list is empty.
void AndroidConnectView::showDevices() {
    // Rebuilt whole on every change; a clicked row is deleted only once its click has returned.
    for (auto* row : rows_) {
        // deleteLater() waits for the event loop, so the old row is hidden at once: layouts skip
        // hidden widgets, and fitHeight() would otherwise count old and new rows together.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    if (areaLabel_) {
        areaLabel_->hide();
        areaLabel_->deleteLater();
        areaLabel_ = nullptr;
    }
    QString text;
    if (store_.lastError()) text = ShownText::plainQ(QString::fromStdString(*store_.lastError()));
    else if (store_.devices().empty()) text = store_.isRefreshing() ? lookingText : noDevicesText;
    if (!text.isEmpty()) {
        areaLabel_ = secondaryLabel(text, 0.95, this);
        areaLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        areaLabel_->setContentsMargins(0, 4, 0, 4);
        area_->addWidget(areaLabel_);
        areaLabel_->show();  // now, not on the layout's next turn, so that the height counts it
        fitHeight();
        return;
    }
    for (const auto& device : store_.devices()) {
        auto* row = new DeviceRow(device, this);
        // Serial and readiness are copied because device refers into the store's vector, which the
        // next listing replaces while this row may still exist.
        connect(row, &QAbstractButton::clicked, this, [this, serial = device.serial, ready = device.isReady()] {
            if (ready && onConnect_) onConnect_(serial);
        });
        area_->addWidget(row);
        row->show();
        rows_.push_back(row);
    }
    fitHeight();
}

// Call this after the area's widgets have been added, hidden and shown. activate() settles those
// changes first, so that the height is not taken from an outdated layout.
void AndroidConnectView::fitHeight() {
    // The width is fixed; wrapped texts decide the height, which a window's own size hint
    // does not follow.
    layout()->activate();
    setFixedHeight(layout()->hasHeightForWidth() ? layout()->heightForWidth(width()) : layout()->sizeHint().height());
}
