#pragma once
// The user's look: follow the desktop ("System"), or keep Light or Dark whatever it does. Stored
// as text under "appearance.choice", set on the whole application at once and again at every
// launch before the first window. "System" follows the desktop portal's colour scheme and is
// light where the desktop says nothing.
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include <QObject>

#include "Support/AppStyle.hpp"

class DesktopColorScheme;
class Settings;

enum class AppearanceChoice { system, light, dark };

namespace AppearanceChoices {

inline constexpr const char* key = "appearance.choice";
inline constexpr std::array<AppearanceChoice, 3> all = {AppearanceChoice::system, AppearanceChoice::light,
                                                        AppearanceChoice::dark};
std::string_view rawValue(AppearanceChoice choice);
std::string_view label(AppearanceChoice choice);
/// "dark" and "light" exactly; anything else, or nothing, is System.
AppearanceChoice stored(const Settings& settings);

}  // namespace AppearanceChoices

/// Puts the chosen look on the application and keeps "System" in step with the desktop.
class ApplicationAppearance : public QObject {
    Q_OBJECT
public:
    using Painter = std::function<void(AppStyle::Appearance)>;

    /// `paint` sets a palette on the application; by default QApplication's, with AppStyle's palettes.
    ApplicationAppearance(Settings& settings, DesktopColorScheme& desktop, Painter painter = {},
                          QObject* parent = nullptr);

    /// The stored choice set on the application, without writing the key; logged.
    void restoreAtLaunch();
    /// Stores the choice, sets it on the application and logs it.
    void apply(AppearanceChoice choice);

    AppearanceChoice choice() const { return choice_; }
    /// The look in force now.
    AppStyle::Appearance effective() const;

Q_SIGNALS:
    void effectiveChanged(AppStyle::Appearance appearance);

private:
    void paint();

    Settings& settings_;
    DesktopColorScheme& desktop_;
    Painter paint_;
    AppearanceChoice choice_ = AppearanceChoice::system;
    std::optional<AppStyle::Appearance> painted_;
};
