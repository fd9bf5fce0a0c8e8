#include <gtest/gtest.h>

#include <QIcon>

#include "Support/SymbolIcons.hpp"
#include "devices/SourceRef.hpp"
#include "rows/SourceDescriptor.hpp"

namespace symbol_icons_test {

namespace {

TEST(SymbolIconsTest, EverySymbolResolvesToAThemeIcon) {
    ASSERT_EQ(QIcon::themeName(), "Adwaita");
    const auto& table = SymbolIcons::table();
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& entry = table[i];
        if (i) {
            EXPECT_LT(table[i - 1].symbol, entry.symbol) << "the table is sorted, each symbol once";
        }
        const QString name = QString::fromUtf8(entry.themeName.data(), static_cast<qsizetype>(entry.themeName.size()));
        EXPECT_TRUE(QIcon::hasThemeIcon(name)) << entry.symbol << " -> " << entry.themeName;
        EXPECT_FALSE(SymbolIcons::icon(entry.symbol).isNull()) << entry.symbol;
        EXPECT_EQ(SymbolIcons::themeName(entry.symbol), entry.themeName);
    }
    EXPECT_EQ(SymbolIcons::themeName("no.such.symbol"), std::nullopt);
    EXPECT_TRUE(SymbolIcons::icon("no.such.symbol").isNull());
}

TEST(SymbolIconsTest, TheCoresSymbolsAreInTheTable) {
    for (const auto* descriptor : {&SourceDescriptor::console(), &SourceDescriptor::dlt(), &SourceDescriptor::logcat()})
        for (const auto& field : descriptor->fields)
            EXPECT_TRUE(SymbolIcons::themeName(field.icon)) << descriptor->id << "." << field.name << ": " << field.icon;
    const auto& badge = SourceDescriptor::console().display.badge;
    ASSERT_TRUE(badge);
    EXPECT_TRUE(SymbolIcons::themeName(badge->glyph)) << badge->glyph;
    for (const char* deviceType : {"iPad Pro", "Apple Watch", "Apple Vision Pro", "Apple TV", "Mac", "iPhone 15"})
        EXPECT_TRUE(SymbolIcons::themeName(SourceRef::symbolForDeviceType(deviceType))) << deviceType;
    EXPECT_TRUE(SymbolIcons::themeName(SourceRef::thisMac().symbol));
}

}  // namespace

}  // namespace symbol_icons_test
