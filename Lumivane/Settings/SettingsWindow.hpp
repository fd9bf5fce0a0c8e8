#pragma once
// The settings window: four tabs chosen by exclusive toolbar actions labelled "General",
// "Appearance", "Diagnostics" and "About"; every tab's content is 540 × 560, so switching never
// resizes the window. Escape closes it. `selectSettingsTab` finds a tab by its label across the
// app's windows; `SettingsOpener` opens the one window and switches it to a tab, for the menu
// and launch flags.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QMainWindow>
#include <QPointer>

#include "Settings/AboutContent.hpp"

class ApplicationAppearance;
class Clipboard;
class DiagnosticsModel;
class QActionGroup;
class QStackedWidget;
class Settings;
class SoftwareUpdater;
class StorageLimitModel;
class UrlOpener;

class SettingsWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        Settings& settings;
        SoftwareUpdater& updater;
        ApplicationAppearance& appearance;
        Clipboard& clipboard;
        UrlOpener& opener;
        AboutContent about;
        /// Stores the statistics choice and switches the client.
        std::function<void(bool)> setShareTelemetry;
        /// The largest session store of this app in bytes; LogStore's by default.
        std::function<int64_t()> largestStore;
    };

    static constexpr const char* title = "Lumivane Settings";
    static constexpr std::array<const char*, 4> tabLabels = {"General", "Appearance", "Diagnostics", "About"};
    static constexpr int contentWidth = 540;
    static constexpr int contentHeight = 560;

    explicit SettingsWindow(Services services, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    /// The label of the tab shown.
    QString currentTab() const;
    /// The tab's content; null for an unknown label.
    QWidget* tab(const QString& label) const;
    QList<QAction*> tabActions() const;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showTab(int index);
    void tintIcons();

    std::unique_ptr<StorageLimitModel> storageModel_;
    std::unique_ptr<DiagnosticsModel> diagnosticsModel_;
    QStackedWidget* stack_ = nullptr;
    QActionGroup* actions_ = nullptr;
};

/// Switches the app's window whose toolbar has an item labelled `label` (exactly) to it, as a click
/// would, and brings it forward; otherwise logs "Could not find the <label> settings tab". False
/// when nothing was found.
bool selectSettingsTab(const QString& label);

/// Keeps the one settings window: makes it on first use, shows and raises it, and switches it to a
/// tab one event-loop turn later (so a window just made exists when the tab is looked for).
class SettingsOpener {
public:
    using Factory = std::function<std::unique_ptr<SettingsWindow>()>;
    explicit SettingsOpener(Factory make);
    ~SettingsOpener();

    SettingsWindow& open();
    void openSettingsTab(const QString& label);
    /// The window while it exists.
    SettingsWindow* window() const { return window_.get(); }

private:
    Factory make_;
    std::unique_ptr<SettingsWindow> window_;
};
