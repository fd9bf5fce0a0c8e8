// The app's two palettes and how the style draws with them: every role set in every group, and
// the parts drawn with the bevel roles (dividers, the appearance segments, disabled menu items,
// the split pane's divider) read as part of the look in force, light or dark.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOption>
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "LogView/VSplitPane.hpp"
#include "Settings/AppearanceChoice.hpp"
#include "Settings/AppearanceSettingsView.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Settings/SettingsStyle.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Settings.hpp"

namespace app_style_test {

namespace {

using Look = AppStyle::Appearance;

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

/// Relative luminance, as the contrast rules of the web's accessibility guidelines define it.
double luminance(const QColor& colour) {
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

using AppTestSupport::fill;
using AppTestSupport::ink;

const char* name(Look look) { return look == Look::dark ? "dark" : "light"; }

class QuietDesktop final : public DesktopColorScheme {
public:
    std::optional<AppStyle::Appearance> preference() const override { return std::nullopt; }
};

class AppStyleTest : public ::testing::Test {
protected:
    ~AppStyleTest() override { qApp->setPalette(AppStyle::palette(Look::light)); }
    void use(Look look) {
        qApp->setPalette(AppStyle::palette(look));
        AppTestSupport::runFor(std::chrono::milliseconds(30));  // palette changes reach widgets as events
    }
};

TEST_F(AppStyleTest, EveryRoleIsSetInEveryGroupAndTheBevelsFollowTheLook) {
    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(name(look));
        const QPalette p = AppStyle::palette(look);
        for (int group = 0; group < int(QPalette::NColorGroups); ++group)
            for (int role = 0; role < int(QPalette::NColorRoles); ++role) {
                if (role == int(QPalette::NoRole)) continue;
                EXPECT_TRUE(p.isBrushSet(QPalette::ColorGroup(group), QPalette::ColorRole(role)))
                    << "group " << group << " role " << role;
            }
        // Bevel roles from the lightest edge to the darkest, as the style draws sunken and raised
        // edges; Mid (dividers) stands apart from the window.
        const auto lum = [&](QPalette::ColorRole role) { return luminance(p.color(role)); };
        EXPECT_GE(lum(QPalette::Light), lum(QPalette::Midlight));
        EXPECT_GE(lum(QPalette::Midlight), lum(QPalette::Button));
        EXPECT_GT(lum(QPalette::Button), lum(QPalette::Dark));
        EXPECT_GT(lum(QPalette::Dark), lum(QPalette::Shadow));
        EXPECT_GT(contrast(p.color(QPalette::Mid), p.color(QPalette::Window)), 1.5);
        const double window = lum(QPalette::Window);
        for (const auto role : {QPalette::Button, QPalette::Base, QPalette::AlternateBase, QPalette::ToolTipBase}) {
            // Backgrounds keep to the look: dark ones stay dark.
            if (look == Look::dark) EXPECT_LT(lum(role), 0.1) << role;
            else EXPECT_GT(lum(role), 0.7) << role;
        }
        EXPECT_LT(contrast(p.color(QPalette::Light), p.color(QPalette::Window)), look == Look::dark ? 2.0 : 1.2)
            << "Light is an edge of the window's own colour, not white on dark";
        EXPECT_GE(contrast(p.color(QPalette::Disabled, QPalette::WindowText), p.color(QPalette::Window)), 2.2);
        // Secondary text reads at 5:1 on every background it stands on (4.5 as drawn, whatever
        // the font); disabled text is fainter.
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase})
            EXPECT_GE(contrast(p.color(QPalette::PlaceholderText), p.color(role)), 5.0) << role;
        EXPECT_LT(contrast(p.color(QPalette::Disabled, QPalette::WindowText), p.color(QPalette::Window)),
                  contrast(p.color(QPalette::PlaceholderText), p.color(QPalette::Window)));
        (void)window;
    }
}

TEST_F(AppStyleTest, SecondaryTertiaryLinkAndColouredTextReadOnEveryBackgroundAndKeepTheirRanks) {
    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(name(look));
        const QPalette p = AppStyle::palette(look);
        const struct {
            const char* what;
            QColor colour;
        } shades[] = {
            {"secondary", p.color(QPalette::PlaceholderText)},
            {"tertiary", AppStyle::tertiaryText(p)},
            {"link", p.color(QPalette::Link)},
            {"visited link", p.color(QPalette::LinkVisited)},
            {"green", AppStyle::greenText(p)},
            {"orange", AppStyle::orangeText(p)},
            {"red", AppStyle::redText(p)},
        };
        for (const auto& shade : shades)
            for (const auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
                // 5:1 from the palette keeps 4.5:1 where a thin font's anti-aliasing draws it.
                const double ratio = contrast(shade.colour, p.color(role));
                EXPECT_GE(ratio, 5.0) << shade.what << " " << shade.colour.name().toStdString() << " on role " << role;
            }
        EXPECT_GE(contrast(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)), 6.5)
            << "a selected row's text, small type in a thin font included";
        // A selection without the focus: neutral, apart from the rows, with text that reads on it.
        const QColor unemphasized = AppStyle::unemphasizedSelection(p);
        EXPECT_LT(unemphasized.hsvSaturationF(), 0.1);
        for (const auto role : {QPalette::Base, QPalette::AlternateBase})
            EXPECT_GE(contrast(unemphasized, p.color(role)), 1.25) << role;
        EXPECT_GE(contrast(p.color(QPalette::Text), unemphasized), 7.0);
        // Each rank stays visibly below the one above it, and disabled text below them all.
        const auto onWindow = [&](const QColor& colour) { return contrast(colour, p.color(QPalette::Window)); };
        EXPECT_GT(onWindow(p.color(QPalette::WindowText)), onWindow(p.color(QPalette::PlaceholderText)) + 3);
        EXPECT_GT(onWindow(p.color(QPalette::PlaceholderText)), onWindow(AppStyle::tertiaryText(p)));
        EXPECT_GT(onWindow(AppStyle::tertiaryText(p)), onWindow(p.color(QPalette::Disabled, QPalette::WindowText)));
        // Links look like links: a blue, not a grey, and not the selection's fill.
        const QColor link = p.color(QPalette::Link);
        EXPECT_GT(link.hsvSaturationF(), 0.4);
        EXPECT_GT(link.blueF(), link.redF() + 0.2);
        EXPECT_NE(link, p.color(QPalette::Highlight));
        // Coloured text keeps its hue, vivid: a started app is green, trouble orange, a full store red.
        const struct {
            const char* what;
            QColor colour;
            int hueFrom, hueTo;
        } hues[] = {{"green", AppStyle::greenText(p), 100, 150},
                    {"orange", AppStyle::orangeText(p), 25, 45},
                    {"red", AppStyle::redText(p), -10, 10}};
        for (const auto& hue : hues) {
            const int h = hue.colour.hsvHue() > 180 ? hue.colour.hsvHue() - 360 : hue.colour.hsvHue();
            EXPECT_GE(h, hue.hueFrom) << hue.what << " " << hue.colour.name().toStdString();
            EXPECT_LE(h, hue.hueTo) << hue.what << " " << hue.colour.name().toStdString();
            EXPECT_GT(hue.colour.hsvSaturationF(), 0.5) << hue.what;
        }
    }
    // The tertiary shade is the look of the palette asked about, not of the application.
    qApp->setPalette(AppStyle::palette(Look::light));
    EXPECT_GT(AppStyle::tertiaryText(AppStyle::palette(Look::dark)).lightness(), 128);
    EXPECT_LT(AppStyle::tertiaryText(AppStyle::palette(Look::light)).lightness(), 128);
}

TEST_F(AppStyleTest, DividersSegmentsAndDisabledMenuItemsAreDrawnInTheLookInForce) {
    Settings settings("");
    QuietDesktop desktop;
    ApplicationAppearance appearance(settings, desktop, [](Look) {});
    QWidget window;
    window.resize(420, 300);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QPushButton("Above"));
    QWidget* divider = SettingsStyle::divider();
    layout->addWidget(divider);
    auto* segments = new AppearanceSettingsView(appearance);
    layout->addWidget(segments);
    auto* boxes = new QHBoxLayout;
    auto* unchecked = new QCheckBox("Also look on the local network");
    auto* checked = new QCheckBox("Checked");
    checked->setChecked(true);
    auto* disabledBox = new QCheckBox("Disabled");
    disabledBox->setEnabled(false);
    for (QCheckBox* box : {unchecked, checked, disabledBox}) boxes->addWidget(box);
    layout->addLayout(boxes);
    auto* split = new VSplitPane(settings, "test.split", 0.5, 20, 20);
    split->setContent(
        1, [] { return new QWidget; }, [] { return new QWidget; });
    split->setMinimumHeight(80);
    layout->addWidget(split);
    window.show();

    QMenu menu;
    QAction* enabled = menu.addAction("Enabled item");
    QAction* disabled = menu.addAction("Disabled item");
    disabled->setEnabled(false);

    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(name(look));
        use(look);
        const QPalette p = AppStyle::palette(look);
        const QColor background = p.color(QPalette::Window);
        const QColor text = p.color(QPalette::WindowText);
        const QImage shot = window.grab().toImage();
        AppTestSupport::saveScreenshot(window, std::string("app-style-parts-") + name(look));

        // The settings dividers: visible, and far fainter than text (not a white line on dark).
        const QColor line = ink(shot, divider->geometry(), background);
        EXPECT_GT(contrast(line, background), 1.1) << line.name().toStdString();
        EXPECT_LT(contrast(line, background), 3.0) << line.name().toStdString();

        // The segments not chosen: filled like the look's buttons, with text that reads on them.
        ASSERT_EQ(segments->segments().size(), 3u);
        for (QPushButton* segment : segments->segments()) {
            if (segment->isChecked()) continue;
            const QRect area(segment->mapTo(&window, QPoint(0, 0)), segment->size());
            const QColor filled = fill(shot, area);
            EXPECT_LT(contrast(filled, background), 1.6)
                << segment->text().toStdString() << " " << filled.name().toStdString();
            EXPECT_GT(contrast(ink(shot, area.adjusted(2, 2, -2, -2), filled), filled), 3.0)
                << segment->text().toStdString();
        }

        // Every check box shows its box: its edge (or its mark) stands out from the window at
        // 3:1, as a control's edge should; a disabled one still shows, fainter.
        for (QCheckBox* box : {unchecked, checked, disabledBox}) {
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const QRect area(box->mapTo(&window, indicator.topLeft()), indicator.size());
            const double drawn = contrast(ink(shot, area, background), background);
            EXPECT_GE(drawn, box->isEnabled() ? 3.0 : 1.5) << box->text().toStdString();
        }

        // The split pane's divider: a band the pointer can take, with a line that shows.
        QSplitterHandle* handle = split->handle(1);
        ASSERT_NE(handle, nullptr);
        EXPECT_GE(handle->height(), 5);
        const QRect band(handle->mapTo(&window, QPoint(0, 0)), handle->size());
        EXPECT_GT(contrast(ink(shot, band, background), background), 1.3);

        // A disabled menu item: fainter than an enabled one, never raised or brighter. In dark
        // its lightest pixel stays below the enabled item's, in light its darkest above.
        menu.adjustSize();
        const QImage drawn = menu.grab().toImage();
        AppTestSupport::saveScreenshot(menu, std::string("app-style-menu-") + name(look));
        const QColor menuBackground = fill(drawn, drawn.rect());
        const auto extreme = [&](QAction* action, bool lightest) {
            const QRect area = menu.actionGeometry(action) & drawn.rect();
            double found = lightest ? 0 : 1;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const double l = luminance(drawn.pixelColor(x, y));
                    found = lightest ? std::max(found, l) : std::min(found, l);
                }
            return found;
        };
        const bool dark = look == Look::dark;
        if (dark) EXPECT_LT(extreme(disabled, true), extreme(enabled, true)) << "disabled ink beyond the enabled";
        else EXPECT_GT(extreme(disabled, false), extreme(enabled, false)) << "disabled ink beyond the enabled";
        const QColor on = ink(drawn, menu.actionGeometry(enabled), menuBackground);
        const QColor off = ink(drawn, menu.actionGeometry(disabled), menuBackground);
        EXPECT_GT(contrast(on, menuBackground), contrast(off, menuBackground))
            << on.name().toStdString() << " " << off.name().toStdString();
        EXPECT_GE(contrast(off, menuBackground), 1.8) << "still readable";
        (void)text;
    }
}

}  // namespace

}  // namespace app_style_test
