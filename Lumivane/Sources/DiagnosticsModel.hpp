#pragma once
// The diagnostics pane's logic: the capture children this process has registered, refreshed
// every 2 s while the pane is shown, stopped one by one or all together, and the manual
// command lines the user can copy.
#include <chrono>
#include <string>
#include <vector>

#include <QObject>

#include "Support/GuiActor.hpp"
#include "capture/CaptureChildren.hpp"

class Clipboard;

class DiagnosticsModel : public QObject {
    Q_OBJECT
public:
    struct EscapeHatch {
        std::string label;
        std::string cmd;
        bool operator==(const EscapeHatch&) const = default;
    };

    /// The settings window's one manual control.
    static std::vector<EscapeHatch> standardEscapeHatches();
    /// Its command: every process whose command line names lumivane-log or go-ios.
    static constexpr std::string_view strayProcessesCommand = "pgrep -af 'lumivane-log|go-ios'";

    DiagnosticsModel(std::vector<EscapeHatch> escapeHatches, Clipboard& clipboard,
                     std::chrono::milliseconds refreshInterval = std::chrono::seconds(2), QObject* parent = nullptr);
    ~DiagnosticsModel() override;

    const std::vector<CaptureChildren::Child>& children() const { return children_; }
    const std::vector<EscapeHatch>& escapeHatches() const { return escapeHatches_; }

    /// While shown, the list is refreshed at once and then every interval; hidden, not at all.
    void setShown(bool shown);
    bool shown() const { return refreshTask_.valid(); }
    /// One refresh pass.
    void refresh();

    /// Stops one child (only while its pid still has the recorded start time). The list changes
    /// at the next pass, once the child has left the registry.
    void stop(const CaptureChildren::Child& child);
    /// The same for every child on the list, in order; no confirmation.
    void stopAll();
    /// Replaces the clipboard's text with the command.
    void copy(const EscapeHatch& hatch);

    /// "pid <pid> · <command>".
    static std::string detailText(const CaptureChildren::Child& child);

Q_SIGNALS:
    void childrenChanged();

private:
    static asio::awaitable<void> refreshLoop(QPointer<DiagnosticsModel> model, std::chrono::milliseconds interval);

    std::vector<EscapeHatch> escapeHatches_;
    Clipboard& clipboard_;
    std::chrono::milliseconds interval_;
    std::vector<CaptureChildren::Child> children_;
    GuiActor::Task refreshTask_;
};
