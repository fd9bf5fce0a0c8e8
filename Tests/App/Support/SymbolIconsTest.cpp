/*
 * Checks that symbol names resolve to icons that really draw something, in the colour of the
 * palette in force. The first tests walk the lookup table and the symbols that the source
 * descriptors and device types name. The later ones switch the application's palette between light
 * and dark, render icons and read back their most opaque pixel with `ink`. The palette is shared
 * by the whole process, so those tests put the light one back when they end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/AppStyle.hpp"
#include "Support/SymbolIcons.hpp"
#include "devices/SourceRef.hpp"
#include "rows/SourceDescriptor.hpp"

namespace symbol_icons_test {

namespace {

using AppTestSupport::ink;

// The theme is asserted first because hasThemeIcon answers for the current theme: under another
// one the checks below would say nothing about the table.
TEST(SymbolIconsTest, EverySymbolResolvesToAThemeIconOrOneOfOurDrawings) {
    ASSERT_EQ(QIcon::themeName(), "Adwaita");
    const auto& table = SymbolIcons::table();
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& entry = table[i];
        // A strict comparison of neighbours proves both the order and that no symbol occurs twice.
        if (i) {
            EXPECT_LT(table[i - 1].symbol, entry.symbol) << "the table is sorted, each symbol once";
        }
        // Built from pointer and length, so the name needs no terminating zero.
        const QString name = QString::fromUtf8(entry.themeName.data(), static_cast<qsizetype>(entry.themeName.size()));
        // A theme icon, or a drawing of ours in the app's resources.
        if (const QString drawn = SymbolIcons::bundledPath(name); !drawn.isEmpty())
            EXPECT_TRUE(QFile::exists(drawn)) << entry.symbol << " -> " << drawn.toStdString();
        else EXPECT_TRUE(QIcon::hasThemeIcon(name)) << entry.symbol << " -> " << entry.themeName;
        EXPECT_FALSE(SymbolIcons::icon(entry.symbol).isNull()) << entry.symbol;
        EXPECT_EQ(SymbolIcons::icon(entry.symbol).name(), name) << entry.symbol;
        // An icon can be non-null and still paint nothing, so its pixels are read: at least one
        // must be more than half opaque.
        EXPECT_GT(ink(SymbolIcons::icon(entry.symbol).pixmap(16)).alpha(), 128) << entry.symbol << " draws a shape";
        EXPECT_EQ(SymbolIcons::themeName(entry.symbol), entry.themeName);
    }
    // An unknown symbol gives no name and a null icon, not a substitute.
    EXPECT_EQ(SymbolIcons::themeName("no.such.symbol"), std::nullopt);
    EXPECT_TRUE(SymbolIcons::icon("no.such.symbol").isNull());
}

TEST(SymbolIconsTest, TheCoresSymbolsAreInTheTable) {
    // Symbols are plain strings in the descriptors, so one that the table lacks shows up only when
    // it is looked up.
    for (const auto* descriptor : {&SourceDescriptor::console(), &SourceDescriptor::dlt(), &SourceDescriptor::logcat()})
        for (const auto& field : descriptor->fields)
            EXPECT_TRUE(SymbolIcons::themeName(field.icon))
                << descriptor->id << "." << field.name << ": " << field.icon;
    const auto& badge = SourceDescriptor::console().display.badge;
    ASSERT_TRUE(badge);
    EXPECT_TRUE(SymbolIcons::themeName(badge->glyph)) << badge->glyph;
    // One device type for each family; the model in "iPad Pro" or "iPhone 15" must not keep it
    // from finding a symbol.
    for (const char* deviceType : {"iPad Pro", "Apple Watch", "Apple Vision Pro", "Apple TV", "Mac", "iPhone 15"})
        EXPECT_TRUE(SymbolIcons::themeName(SourceRef::symbolForDeviceType(deviceType))) << deviceType;
    EXPECT_TRUE(SymbolIcons::themeName(SourceRef::thisMac().symbol));
}

TEST(SymbolIconsTest, SymbolsTheThemeHasNoLikenessOfAreOurOwnDrawings) {
    // The theme's nearest icons said something else: a document for the structured-row badge,
    // a calculator for a function, a gear for a process.
    for (const char* symbol : {"curlybraces", "function", "cpu"}) {
        const auto name = SymbolIcons::themeName(symbol);
        ASSERT_TRUE(name) << symbol;
        EXPECT_TRUE(name->starts_with(SymbolIcons::bundledPrefix)) << symbol << " -> " << *name;
    }
    // A destructor restores the palette, so it also happens when an ASSERT leaves the test early;
    // otherwise later tests in the process would start dark.
    struct LightAgain {
        ~LightAgain() { qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light)); }
    } lightAgain;
    QWidget strip;
    strip.setAutoFillBackground(true);
    // Three cells of 40 pixels, one for each symbol: a 32 pixel drawing placed 4 pixels in leaves
    // a margin of 4 on every side.
    strip.resize(3 * 40, 40);
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        qApp->setPalette(AppStyle::palette(look));
        AppTestSupport::runFor(std::chrono::milliseconds(20));  // palette changes reach widgets as events
        const QColor text = AppStyle::palette(look).color(QPalette::WindowText);
        QPixmap picture(strip.size());
        // The empty strip is rendered first, so the symbols lie on the background that the look
        // gives a widget.
        strip.render(&picture);
        QPainter painter(&picture);
        int x = 4;
        for (const char* symbol : {"curlybraces", "function", "cpu"}) {
            const QPixmap drawn = SymbolIcons::icon(symbol).pixmap(32);
            // rgb() leaves the alpha out: only the colour is compared.
            EXPECT_EQ(ink(drawn).rgb(), text.rgb()) << symbol << " in the look's text colour";
            painter.drawPixmap(x, 4, drawn);
            x += 40;
        }
        painter.end();
        // The strip's own picture is replaced by the one with the symbols painted on it.
        const std::string path = AppTestSupport::saveScreenshot(
            strip, look == AppStyle::Appearance::dark ? "symbols-own-drawings-dark" : "symbols-own-drawings");
        picture.save(QString::fromStdString(path), "PNG");
    }
}

TEST(SymbolIconsTest, AnIconIsDrawnInTheTextColourOfTheApplicationPaletteInForce) {
    // Restores the light palette on every way out, a failed ASSERT included.
    struct LightAgain {
        ~LightAgain() { qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light)); }
    } lightAgain;
    // Made once, before the switch, as a toolbar button keeps its icon.
    const QIcon icon = SymbolIcons::icon("macwindow.badge.plus");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.name(), "window-new-symbolic");
    // Light comes round again after dark, so an icon that kept the colour of an earlier rendering
    // would fail in one direction or the other.
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark, AppStyle::Appearance::light}) {
        qApp->setPalette(AppStyle::palette(look));
        const QColor text = AppStyle::palette(look).color(QPalette::WindowText);
        const QColor normal = ink(icon.pixmap(24, QIcon::Normal));
        EXPECT_EQ(normal.rgb(), text.rgb()) << "look " << int(look);
        EXPECT_EQ(normal.alpha(), 255);
        // Disabled: the same colour, fainter.
        const QColor disabled = ink(icon.pixmap(24, QIcon::Disabled));
        // A small tolerance, since a half-transparent pixel can lose precision when its channels
        // are stored multiplied by alpha.
        EXPECT_NEAR(disabled.red(), text.red(), 2) << "look " << int(look);
        EXPECT_NEAR(disabled.blue(), text.blue(), 2) << "look " << int(look);
        // Between 100 and 200 of 255: clearly fainter than the normal icon, yet still visible.
        EXPECT_LT(disabled.alpha(), 200);
        EXPECT_GT(disabled.alpha(), 100);
    }
}

}  // namespace

}  // namespace symbol_icons_test
