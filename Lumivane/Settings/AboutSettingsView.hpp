#pragma once
// The "About" tab: the product and version, the update controls over the shared updater, the
// usage-statistics switch with what is and is not sent, the credits and the links.
#include <functional>

#include <QWidget>

#include "Settings/AboutContent.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class Settings;
class SoftwareUpdater;
class UrlOpener;

class AboutSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* shareKey = "shareTelemetry";

    /// `setShareTelemetry` stores the user's choice and switches the statistics client.
    AboutSettingsView(AboutContent content, SoftwareUpdater& updater, Settings& settings,
                      std::function<void(bool)> setShareTelemetry, UrlOpener& opener, QWidget* parent = nullptr);

    QPushButton* checkButton() const { return check_; }
    QCheckBox* automaticBox() const { return automatic_; }
    QCheckBox* betaBox() const { return beta_; }
    /// Null in a build without statistics.
    QCheckBox* shareBox() const { return share_; }
    /// The credits' link buttons, in order; a credit without a valid address is a plain name.
    const std::vector<QPushButton*>& creditButtons() const { return creditButtons_; }
    /// The separators between credits.
    int separatorCount() const { return separators_; }
    /// Every button by its text (links, "What's New"...); null when none.
    QPushButton* button(const QString& text) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showUpdater();
    void paintFootnotes();

    AboutContent content_;
    SoftwareUpdater& updater_;
    UrlOpener& opener_;
    QLabel* icon_ = nullptr;
    QPushButton* check_ = nullptr;
    QCheckBox* automatic_ = nullptr;
    QCheckBox* beta_ = nullptr;
    QCheckBox* share_ = nullptr;
    std::vector<QPushButton*> creditButtons_;
    std::vector<QPushButton*> footnotes_;
    int separators_ = 0;
};
