#pragma once
// The "Appearance" tab: System, Light and Dark as one segmented control; a click takes effect at once.
#include <vector>

#include <QWidget>

#include "Settings/AppearanceChoice.hpp"

class QButtonGroup;
class QPushButton;

class AppearanceSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* caption =
        "System follows your computer's setting and switches with it. Light and Dark pin Lumivane, whatever the rest "
        "of the system is doing.";

    explicit AppearanceSettingsView(ApplicationAppearance& appearance, QWidget* parent = nullptr);

    AppearanceChoice choice() const { return choice_; }
    /// The segments in the choices' order.
    const std::vector<QPushButton*>& segments() const { return segments_; }
    QWidget* picker() const { return picker_; }

private:
    ApplicationAppearance& appearance_;
    AppearanceChoice choice_;
    QWidget* picker_ = nullptr;
    std::vector<QPushButton*> segments_;
};
