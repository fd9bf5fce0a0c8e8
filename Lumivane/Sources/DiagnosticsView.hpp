#pragma once
// The settings window's "Diagnostics" tab over a DiagnosticsModel: the capture processes with
// Stop and Stop all, and the manual command lines with a copy button each. Refreshes only while
// it is on screen.
#include <QWidget>

class DiagnosticsModel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class DiagnosticsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* emptyText = "None running in this window/app instance.";
    static constexpr const char* noteText =
        "Everything Lumivane starts to read a log runs as you — no administrator rights, no background service. It "
        "is stopped with its capture and when Lumivane quits.";

    explicit DiagnosticsView(DiagnosticsModel& model, QWidget* parent = nullptr);

    /// The row buttons, in list order, and the "Stop all" button (null while the list is empty).
    QList<QPushButton*> stopButtons() const;
    QPushButton* stopAllButton() const { return stopAll_; }
    QList<QToolButton*> copyButtons() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildProcesses();

    DiagnosticsModel& model_;
    QVBoxLayout* processes_ = nullptr;
    QWidget* processRows_ = nullptr;
    QPushButton* stopAll_ = nullptr;
    QWidget* manual_ = nullptr;
};
