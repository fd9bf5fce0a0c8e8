/*
 * Shows a button with an optional status dot and a popup that lists DLT servers and Android
 * devices. The model holds what is shown and whether the popup is open; clicks go to the model,
 * and its signals, with those of its device store, come back through sync(). Height takes its own
 * path: fill() measures the new column and gives the result to the model, whose
 * contentHeightChanged then resizes the popup through fitPopup().
 */
#include "Sources/AutomotiveSourcePicker.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Search/SearchPalette.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AutomotiveSourcePickerModel.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Widgets/SourceListPopup.hpp"

namespace {

/// The segment button with the status dot after its title.
class DotButton final : public SegmentButton {
public:
    static constexpr int dot = 7;
    static constexpr int gap = 6;

    explicit DotButton(QWidget* parent) : SegmentButton(parent) {}

    // Gaining or losing the dot changes the size hint, so the layout is told and the button
    // resized. A change from one colour to another leaves the size alone and needs only the
    // repaint.
    void setDot(std::optional<QColor> colour) {
        if (colour == colour_) return;
        colour_ = std::move(colour);
        updateGeometry();
        adjustSize();
        update();
    }

    QSize sizeHint() const override {
        QSize size = SegmentButton::sizeHint();
        // The dot adds 6 + 7 = 13 px, so a button 90 px wide without it asks for 103.
        if (colour_) size.rwidth() += gap + dot;
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override {
        SegmentButton::paintEvent(event);
        if (!colour_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*colour_);
        // Placed from the right edge, inside the padding, in the room that sizeHint() added.
        // Dividing by 2.0 keeps the half pixel: at a height of 24 the dot starts at 8.5.
        painter.drawEllipse(QRectF(width() - padX - dot, (height() - dot) / 2.0, dot, dot));
    }

private:
    std::optional<QColor> colour_;
};

/// A note of the popup: wrapped secondary text, 16 px in from the sides and 6 px from its neighbours.
QLabel* note(const QString& text) {
    // Created without a parent; adding it to the column of a stack gives it one.
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setContentsMargins(16, 6, 16, 6);
    PaletteFollow::colour(label, [](const QPalette& p) { return SearchPalette::secondary(p); });
    return label;
}

/// Reports the measured height of the popup's stack whenever its layout settles.
class HeightWatch final : public QObject {
public:
    // Being a child of the stack, the watch is deleted along with it, so nobody has to keep the
    // pointer.
    HeightWatch(QWidget* stack, std::function<void()> measured) : QObject(stack), measured_(std::move(measured)) {
        stack->installEventFilter(this);
    }

protected:
    // Returns false so that the stack still handles the event itself; true would swallow it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) measured_();
        return false;
    }

private:
    std::function<void()> measured_;
};

}  // namespace

AutomotiveSourcePicker::AutomotiveSourcePicker(AutomotiveSourcePickerModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* button = new DotButton(this);
    button_ = button;
    button_->setIcon(SymbolIcons::icon("car"));
    button_->setText(AutomotiveSourcePickerModel::title);
    button_->setToolTip(AutomotiveSourcePickerModel::helpText);
    button->setDot(model_.statusColor());
    layout->addWidget(button_);
    // The popover gets functions instead of values, so the open state stays in the model alone.
    // The cast relies on makeContent() returning a QScrollArea; if that type changes, this line
    // and scrollArea() must change too.
    popover_ = new InstantPopover(
        button_, QSize(model_.popoverWidth(), model_.popupHeight()), InstantPopover::ArrowEdge::bottom,
        [this] { return model_.presented(); }, [this](bool value) { model_.setPresented(value); },
        [this] { return makeContent(); }, [this](QWidget* content) { fill(*static_cast<QScrollArea*>(content)); });
    connect(button_, &QAbstractButton::clicked, this, [this] { model_.toggle(); });
    connect(&model_, &AutomotiveSourcePickerModel::statusColorChanged, this,
            [this, button] { button->setDot(model_.statusColor()); });
    connect(&model_, &AutomotiveSourcePickerModel::presentedChanged, this, &AutomotiveSourcePicker::sync);
    connect(&model_, &AutomotiveSourcePickerModel::dltConnectionsChanged, this, &AutomotiveSourcePicker::sync);
    connect(&model_, &AutomotiveSourcePickerModel::activeChanged, this, &AutomotiveSourcePicker::sync);
    // Connected to fitPopup() and not to sync(), because refreshing the content can measure again
    // and report another height.
    connect(&model_, &AutomotiveSourcePickerModel::contentHeightChanged, this, &AutomotiveSourcePicker::fitPopup);
    auto& store = model_.androidStore();
    for (auto signal : {&AndroidDeviceStore::devicesChanged, &AndroidDeviceStore::lastErrorChanged,
                        &AndroidDeviceStore::isRefreshingChanged})
        connect(&store, signal, this, &AutomotiveSourcePicker::sync);
}

QScrollArea* AutomotiveSourcePicker::scrollArea() const { return qobject_cast<QScrollArea*>(popover_->content()); }

// Null as long as the popover has no content, because the cast in scrollArea() then yields null.
QWidget* AutomotiveSourcePicker::list() const {
    auto* area = scrollArea();
    return area ? area->widget() : nullptr;
}

// The content is updated first, since refilling it can change the height that fitPopup() reads
// from the model.
void AutomotiveSourcePicker::sync() {
    popover_->update();
    fitPopup();
}

void AutomotiveSourcePicker::fitPopup() {
    // The scroll view is as high as the model says; the popup's own frame goes around it.
    if (auto* popup = popover_->popup())
        popup->setFixedSize(model_.popoverWidth(), model_.popupHeight() + 2 * popup->frameWidth());
}

QWidget* AutomotiveSourcePicker::makeContent() {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the stack take the viewport's width, so the notes wrap there; there is no horizontal
    // bar to reach anything wider.
    area->setWidgetResizable(true);
    fill(*area);
    return area;
}

// Serves both a new, empty area and one that already shows a stack. The new stack is finished
// before it replaces the old one.
void AutomotiveSourcePicker::fill(QScrollArea& area) {
    // The stack is made anew on every change: it holds no state, and the popup keeps its place.
    auto* stack = new QWidget;
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 6, 0, 12);
    column->setSpacing(0);
    // Keeps the rows together at the top when the viewport is higher than the column.
    column->setAlignment(Qt::AlignTop);

    column->addWidget(SourceListPopup::sectionHeader("DLT Servers"));
    if (model_.dltConnections().empty()) column->addWidget(note(AutomotiveSourcePickerModel::noServersText));
    for (const auto& connection : model_.dltConnections()) {
        // The connection is copied into the click handler, as the model's list may have changed by
        // the time of the click.
        column->addWidget(new SourceListPopup::Row(
            model_.isActive(connection), AutomotiveSourcePickerModel::dltTitle(connection), std::nullopt,
            SymbolIcons::icon("server.rack"), [this, connection] { model_.selectDLT(connection); }));
    }
    auto* add = new QToolButton;
    add->setText("Add DLT Server…");
    add->setIcon(SymbolIcons::icon("plus"));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setAutoRaise(true);
    add->setCursor(Qt::PointingHandCursor);
    PaletteFollow::colour(add, PaletteFollow::role(QPalette::Link), QPalette::ButtonText);
    connect(add, &QToolButton::clicked, this, [this] { model_.addDLT(); });
    auto* addBox = new QHBoxLayout;
    addBox->setContentsMargins(16 - 4, 6, 16, 6);
    addBox->addWidget(add);
    addBox->addStretch(1);
    column->addLayout(addBox);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(0, 4, 0, 4);
    dividerBox->addWidget(divider);
    column->addLayout(dividerBox);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 12, 0);
    header->addWidget(SourceListPopup::sectionHeader("Android Devices"), 1);
    auto* refresh = new QToolButton;
    refresh->setIcon(SymbolIcons::icon("arrow.clockwise"));
    refresh->setIconSize({12, 12});
    refresh->setAutoRaise(true);
    refresh->setToolTip("Refresh the device list");
    refresh->setObjectName("refreshAndroid");
    connect(refresh, &QToolButton::clicked, this, [this] { model_.refreshAndroid(); });
    header->addWidget(refresh, 0, Qt::AlignBottom);
    column->addLayout(header);
    // The note and the device rows exclude each other: when the model has a note, no row is built
    // even if the store holds devices.
    if (const auto text = model_.androidNote()) {
        column->addWidget(note(*text));
    } else {
        for (const auto& device : model_.androidStore().devices()) {
            const auto shown = model_.androidRow(device);
            auto* row = new SourceListPopup::Row(shown.isSelected, shown.title, shown.trailing,
                                                 SymbolIcons::icon(shown.symbol),
                                                 [this, device] { model_.selectAndroid(device); });
            row->setEnabled(shown.enabled);
            // Rows are replaced on each refill, so a pointer to one does not last; the serial as
            // object name lets the current row be found again.
            row->setObjectName(QString::fromStdString(device.serial));
            column->addWidget(row);
        }
    }

    // Wrapped notes make the height depend on the width. The model's width is used because a stack
    // that has just been built has not been laid out yet. The column pointer stays valid for the
    // watch, since both belong to the same stack.
    const auto measure = [this, column] {
        const int width = model_.popoverWidth();
        const int height = column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
        model_.setContentHeight(height);
    };
    new HeightWatch(stack, measure);
    // setWidget() would delete the previous stack at once, but this refill may have been started
    // by a click on one of its rows. Taking the stack out first and deleting it later lets that
    // click return. The first fill finds nothing to take.
    if (QWidget* old = area.takeWidget()) old->deleteLater();
    area.setWidget(stack);
    // Measured right away so that the model has the new height without waiting for the stack's
    // first layout event.
    measure();
}
