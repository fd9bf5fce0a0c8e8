#include "Support/AppStyle.hpp"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>

namespace AppStyle {

namespace {

/// Fusion without etched disabled text: the etch is drawn in the Light role one pixel below the
/// text, which on a dark palette reads as raised text brighter than the enabled items around it.
/// Fusion outlines a check box in a shade of the window colour, which on a dark window is as
/// dark as the box: the box gets an edge in the secondary text colour (disabled: the disabled
/// text colour), which stands out from the window and the box in both looks.
class LumivaneStyle final : public QProxyStyle {
public:
    LumivaneStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element == PE_PanelButtonCommand) return markDefaultButtonFocus(option, painter);
        if (element != PE_IndicatorCheckBox) return;
        // Keyboard focus: Fusion's edge in the highlight stays.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
        const bool enabled = option->state & State_Enabled;
        const QColor edge = enabled ? option->palette.color(QPalette::PlaceholderText)
                                    : option->palette.color(QPalette::Disabled, QPalette::WindowText);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(edge, 1));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

    /// Fusion edges a default button in the highlight as it edges a focused one, so the keyboard's
    /// focus on it would not show: a second ring in the highlight just inside that edge.
    static void markDefaultButtonFocus(const QStyleOption* option, QPainter* painter) {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!button || !(button->features & QStyleOptionButton::DefaultButton)) return;
        if (!(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange)) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 1));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
        painter->restore();
    }

    /// A tool bar's button with the keyboard's focus: Fusion marks it with a faint tint only, so a
    /// 2 px ring in the highlight goes round it, as round the other controls.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ToolButton || !widget || !qobject_cast<const QToolBar*>(widget->parentWidget())) return;
        if (!(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange)) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 2));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == SH_EtchDisabledText) return 0;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

/// Every colour the palette holds for one appearance. The bevel roles (Light to Shadow) go from
/// the lightest edge to the darkest in both looks; Mid is what the views draw dividers with, so
/// it stands apart from the window in both. Placeholder is the secondary text, tertiary a step
/// fainter, and the links: each 5:1 or more against the window, the base, the alternate base
/// and the faint fills the home screen lays under its rows, so that they keep 4.5:1 as drawn:
/// small anti-aliased text draws few of its pixels at full ink, and a thinner font fewer still.
/// Disabled text is fainter still, and the highlighted text reads on the highlight with more
/// room again (a selected row's small row number). Green, orange and red text (an app
/// that started, a device or instance in trouble, a store near its cap) are the status dots' hues
/// made darker on light and lighter on dark, to read the same way.
struct Shades {
    QColor window, base, alternate, text, disabledText, placeholder, tertiary, button, disabledButton, highlight,
        disabledHighlight, highlightedText, light, midlight, mid, dark, shadow, toolTipBase, link, linkVisited,
        greenText, orangeText, redText, unemphasizedSelection;
};

Shades shades(Appearance appearance) {
    if (appearance == Appearance::dark)
        return {
            .window = {0x2b, 0x2b, 0x2e},
            .base = {0x1e, 0x1e, 0x21},
            .alternate = {0x26, 0x26, 0x2a},
            .text = {0xe8, 0xe8, 0xea},
            .disabledText = {0x7a, 0x7a, 0x80},
            .placeholder = {0xae, 0xae, 0xb4},
            .tertiary = {0xa4, 0xa4, 0xaa},
            .button = {0x3a, 0x3a, 0x3e},
            .disabledButton = {0x32, 0x32, 0x36},
            .highlight = {0x0b, 0x58, 0xc4},
            .disabledHighlight = {0x4a, 0x4a, 0x50},
            .highlightedText = {0xff, 0xff, 0xff},
            .light = {0x52, 0x52, 0x57},
            .midlight = {0x46, 0x46, 0x4a},
            .mid = {0x5a, 0x5a, 0x60},
            .dark = {0x1c, 0x1c, 0x1f},
            .shadow = {0x10, 0x10, 0x12},
            .toolTipBase = {0x3a, 0x3a, 0x3e},
            .link = {0x70, 0xae, 0xff},
            .linkVisited = {0xb4, 0xa4, 0xf4},
            .greenText = {0x30, 0xd1, 0x58},
            .orangeText = {0xff, 0x9f, 0x0a},
            .redText = {0xff, 0x7b, 0x72},
            .unemphasizedSelection = {0x46, 0x46, 0x4c},
        };
    return {
        .window = {0xf2, 0xf2, 0xf4},
        .base = {0xff, 0xff, 0xff},
        .alternate = {0xf5, 0xf5, 0xf7},
        .text = {0x1d, 0x1d, 0x1f},
        .disabledText = {0xa0, 0xa0, 0xa6},
        .placeholder = {0x52, 0x52, 0x58},
        .tertiary = {0x5e, 0x5e, 0x64},
        .button = {0xe8, 0xe8, 0xec},
        .disabledButton = {0xee, 0xee, 0xf1},
        .highlight = {0x0f, 0x56, 0xbc},
        .disabledHighlight = {0xc4, 0xc4, 0xca},
        .highlightedText = {0xff, 0xff, 0xff},
        .light = {0xff, 0xff, 0xff},
        .midlight = {0xf6, 0xf6, 0xf8},
        .mid = {0xb8, 0xb8, 0xbe},
        .dark = {0x9c, 0x9c, 0xa2},
        .shadow = {0x74, 0x74, 0x7a},
        .toolTipBase = {0xff, 0xff, 0xff},
        .link = {0x0a, 0x56, 0xb8},
        .linkVisited = {0x6a, 0x3c, 0xb8},
        .greenText = {0x15, 0x69, 0x2b},
        .orangeText = {0xa3, 0x4d, 0x00},
        .redText = {0xb4, 0x23, 0x18},
        .unemphasizedSelection = {0xdc, 0xdc, 0xe0},
    };
}

Appearance appearanceOf(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

}  // namespace

QPalette palette(Appearance appearance) {
    const Shades s = shades(appearance);
    QPalette p;
    // Every role in every group: a role left out keeps Qt's light default, which the style
    // then draws bevels, dividers and etches with in the dark look too.
    p.setColor(QPalette::Window, s.window);
    p.setColor(QPalette::WindowText, s.text);
    p.setColor(QPalette::Base, s.base);
    p.setColor(QPalette::AlternateBase, s.alternate);
    p.setColor(QPalette::ToolTipBase, s.toolTipBase);
    p.setColor(QPalette::ToolTipText, s.text);
    p.setColor(QPalette::PlaceholderText, s.placeholder);
    p.setColor(QPalette::Text, s.text);
    p.setColor(QPalette::Button, s.button);
    p.setColor(QPalette::ButtonText, s.text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, s.light);
    p.setColor(QPalette::Midlight, s.midlight);
    p.setColor(QPalette::Mid, s.mid);
    p.setColor(QPalette::Dark, s.dark);
    p.setColor(QPalette::Shadow, s.shadow);
    p.setColor(QPalette::Highlight, s.highlight);
    p.setColor(QPalette::HighlightedText, s.highlightedText);
    p.setColor(QPalette::Link, s.link);
    p.setColor(QPalette::LinkVisited, s.linkVisited);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        p.setColor(QPalette::Disabled, role, s.disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, s.window);
    p.setColor(QPalette::Disabled, QPalette::Button, s.disabledButton);
    p.setColor(QPalette::Disabled, QPalette::Highlight, s.disabledHighlight);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, s.disabledText);
    return p;
}

QColor tertiaryText(const QPalette& palette) { return shades(appearanceOf(palette)).tertiary; }

QColor greenText(const QPalette& palette) { return shades(appearanceOf(palette)).greenText; }

QColor orangeText(const QPalette& palette) { return shades(appearanceOf(palette)).orangeText; }

QColor redText(const QPalette& palette) { return shades(appearanceOf(palette)).redText; }

QColor unemphasizedSelection(const QPalette& palette) { return shades(appearanceOf(palette)).unemphasizedSelection; }

void apply(QApplication& app, Appearance appearance) {
    app.setStyle(new LumivaneStyle);
    app.setPalette(palette(appearance));
    // Platforms without a desktop theme (offscreen, plain X servers) search only Qt's resources.
    QStringList paths = QIcon::themeSearchPaths();
    for (const auto& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons", QStandardPaths::LocateDirectory))
        if (!paths.contains(folder)) paths << folder;
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName("Adwaita");
}

}  // namespace AppStyle
