/*
 * Builds the tab in two halves with different lifetimes. The manual command rows are made once in
 * the constructor from the model's list, while the process rows sit in one container that is
 * thrown away and made anew each time the model signals that its children changed. Clicks go
 * straight to the model and change nothing here; the list follows when the model signals again.
 * Show and hide events pass the view's visibility to the model.
 */
#include "Sources/DiagnosticsView.hpp"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Sources/DiagnosticsModel.hpp"
#include "Support/SymbolIcons.hpp"

namespace {

// Scales whatever font the new label starts with, so captions stay at 85 % of the surrounding text
// size.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

// At most two lines of the width, cut in the middle.
QString elidedTwoLines(const QString& text, const QFont& font, int width) {
    // Elides against one long line rather than two real ones: for a width of 400 the budget is 784
    // pixels, and the label's word wrap then folds the result. Text that fits the budget comes
    // back unchanged.
    return QFontMetrics(font).elidedText(text, Qt::ElideMiddle, 2 * width - 16);
}

}  // namespace

// The model is kept by reference and must outlive the view. processes_ has to exist before the
// first rebuildProcesses(), which adds its container to that layout.
DiagnosticsView::DiagnosticsView(DiagnosticsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setWindowTitle("Diagnostics");
    setFixedSize(540, 560);
    auto* stack = new QVBoxLayout(this);

    auto* processes = new QGroupBox("Capture processes", this);
    processes_ = new QVBoxLayout(processes);
    stack->addWidget(processes);

    manual_ = new QGroupBox("Manual controls", this);
    auto* manual = new QVBoxLayout(manual_);
    // Read once: hatches that the model gains later do not appear in an open view.
    for (const auto& hatch : model_.escapeHatches()) {
        auto* row = new QWidget(manual_);
        auto* rowStack = new QVBoxLayout(row);
        rowStack->setContentsMargins(0, 0, 0, 0);
        rowStack->setSpacing(2);
        rowStack->addWidget(caption(QString::fromStdString(hatch.label), row));
        auto* line = new QHBoxLayout;
        auto* cmd = new QLabel(QString::fromStdString(hatch.cmd), row);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF() * 0.85);
        cmd->setFont(mono);
        cmd->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(cmd, 0, Qt::AlignVCenter);
        line->addStretch(1);
        auto* copy = new QToolButton(row);
        copy->setObjectName("copy");
        copy->setIcon(SymbolIcons::icon("doc.on.doc"));
        copy->setToolTip("Copy");
        copy->setAutoRaise(true);
        // The hatch is captured by value, as the click comes long after the loop's reference has
        // ended.
        connect(copy, &QToolButton::clicked, this, [this, hatch] { model_.copy(hatch); });
        line->addWidget(copy);
        rowStack->addLayout(line);
        manual->addWidget(row);
    }
    stack->addWidget(manual_);
    stack->addStretch(1);

    // The signal tells of later changes, so the first list is built by hand right after
    // connecting.
    connect(&model_, &DiagnosticsModel::childrenChanged, this, &DiagnosticsView::rebuildProcesses);
    rebuildProcesses();
}

void DiagnosticsView::rebuildProcesses() {
    // Deleting the container takes its rows, buttons and connections with it and removes it from
    // the layout. On the first call the pointer is null and nothing happens. stopAll_ pointed into
    // the container, so it is cleared too, and stays null if the new list is empty.
    delete processRows_;
    stopAll_ = nullptr;
    processRows_ = new QWidget;
    auto* rows = new QVBoxLayout(processRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    const auto& children = model_.children();
    for (const auto& child : children) {
        auto* row = new QWidget(processRows_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(new QLabel(QString::fromStdString(child.role), row));
        auto* detail = caption({}, row);
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Measured with the label's own reduced font, since the default font would cut too early.
        // The tool tip keeps the whole command for text that was cut.
        detail->setText(
            elidedTwoLines(QString::fromStdString(DiagnosticsModel::detailText(child)), detail->font(), 400));
        detail->setToolTip(QString::fromStdString(child.command));
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        auto* stop = new QPushButton("Stop", row);
        stop->setObjectName("stop");
        // A copy of the child, so the button still names its own process if the model's list has
        // changed by the time of the click.
        connect(stop, &QPushButton::clicked, this, [this, child] { model_.stop(child); });
        line->addWidget(stop, 0, Qt::AlignVCenter);
        rows->addWidget(row);
    }
    if (!children.empty()) {
        stopAll_ = new QPushButton("Stop all", processRows_);
        stopAll_->setObjectName("stopAll");
        connect(stopAll_, &QPushButton::clicked, this, [this] { model_.stopAll(); });
        rows->addWidget(stopAll_, 0, Qt::AlignLeft);
    } else {
        auto* empty = new QLabel(emptyText, processRows_);
        empty->setForegroundRole(QPalette::PlaceholderText);
        rows->addWidget(empty);
    }
    auto* note = caption(noteText, processRows_);
    note->setWordWrap(true);
    rows->addWidget(note);
    // The container was created without a parent; adding it here gives it one, after its rows are
    // complete.
    processes_->addWidget(processRows_);
}

// Matches the object name exactly, so "stopAll" is not among the results. The rows are created in
// list order, which is the order the search returns.
QList<QPushButton*> DiagnosticsView::stopButtons() const { return processRows_->findChildren<QPushButton*>("stop"); }

QList<QToolButton*> DiagnosticsView::copyButtons() const { return manual_->findChildren<QToolButton*>("copy"); }

void DiagnosticsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.setShown(true);
}

void DiagnosticsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.setShown(false);
}
