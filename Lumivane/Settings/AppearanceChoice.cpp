/*
 * Turns the stored appearance text into a choice, the choice into a light or dark look, and the
 * look into a palette on the application. Both a user's choice and a desktop change end in
 * paint(), which resolves the look through effective() and does nothing when that look is already
 * on screen.
 */
#include "Settings/AppearanceChoice.hpp"

#include <QApplication>
#include <QPalette>

#include "Settings/DesktopColorScheme.hpp"
#include "Support/Settings.hpp"
#include "diagnostics/AppLog.hpp"

namespace AppearanceChoices {

std::string_view rawValue(AppearanceChoice choice) {
    switch (choice) {
    case AppearanceChoice::system: return "system";
    case AppearanceChoice::light: return "light";
    case AppearanceChoice::dark: return "dark";
    }
    return "system";
}

std::string_view label(AppearanceChoice choice) {
    switch (choice) {
    case AppearanceChoice::system: return "System";
    case AppearanceChoice::light: return "Light";
    case AppearanceChoice::dark: return "Dark";
    }
    return "System";
}

// Matches the spellings rawValue() writes, so a choice survives a restart; an unknown text such as
// "Dark" falls back to System.
AppearanceChoice stored(const Settings& settings) {
    const std::string text = settings.text(key, "");
    if (text == "dark") return AppearanceChoice::dark;
    if (text == "light") return AppearanceChoice::light;
    return AppearanceChoice::system;
}

}  // namespace AppearanceChoices

ApplicationAppearance::ApplicationAppearance(Settings& settings, DesktopColorScheme& desktop, Painter painter,
                                             QObject* parent)
    : QObject(parent), settings_(settings), desktop_(desktop), paint_(std::move(painter)) {
    if (!paint_)
        paint_ = [](AppStyle::Appearance appearance) {
            if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
                app->setPalette(AppStyle::palette(appearance));
        };
    choice_ = AppearanceChoices::stored(settings_);
    // A desktop change under a pinned look can be ignored here, because effective() asks the
    // desktop afresh once System is chosen again.
    connect(&desktop_, &DesktopColorScheme::preferenceChanged, this, [this] {
        if (choice_ == AppearanceChoice::system) paint();
    });
}

AppStyle::Appearance ApplicationAppearance::effective() const {
    switch (choice_) {
    case AppearanceChoice::light: return AppStyle::Appearance::light;
    case AppearanceChoice::dark: return AppStyle::Appearance::dark;
    case AppearanceChoice::system: break;
    }
    return desktop_.preference().value_or(AppStyle::Appearance::light);
}

// painted_ starts empty, so the first call gets through. If System already shows dark, choosing
// Dark stores the new choice but neither repaints nor emits.
void ApplicationAppearance::paint() {
    const auto look = effective();
    if (painted_ == look) return;
    painted_ = look;
    paint_(look);
    Q_EMIT effectiveChanged(look);
}

void ApplicationAppearance::restoreAtLaunch() {
    choice_ = AppearanceChoices::stored(settings_);
    paint();
    AppLog::ui().info("Appearance restored: " + std::string(AppearanceChoices::rawValue(choice_)));
}

// choice_ must be set before paint(), since effective() reads it.
void ApplicationAppearance::apply(AppearanceChoice choice) {
    settings_.setText(AppearanceChoices::key, std::string(AppearanceChoices::rawValue(choice)));
    choice_ = choice;
    paint();
    AppLog::ui().info("Appearance set to " + std::string(AppearanceChoices::rawValue(choice)));
}
