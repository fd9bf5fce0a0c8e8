/*
 * Exercises the rows and the search field of a source list popup without the popup itself. Rows
 * are built directly, sized by hand and given hover events, then asked for their colours,
 * highlight area and shortened trailing text, all of which depend on the row's present state or
 * width. One test measures the contrast of the trailing text from grabbed pixels in the light and
 * dark looks, and the last saves a picture of a whole list.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/AppStyle.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/SourceListPopup.hpp"

namespace source_list_popup_test {

namespace {

using SourceListPopup::Row;

// Sends the enter event directly, so the row counts as hovered wherever the real pointer is, and
// stays so until a leave event reaches it.
void hover(QWidget& widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&widget, &enter);
}

TEST(SourceListPopupTest, SelectionWinsOverHover) {
    int clicks = 0;
    Row row(true, "Mail", std::nullopt, SymbolIcons::icon("cpu"), [&] { ++clicks; });
    row.resize(300, row.sizeHint().height());
    hover(row);
    ASSERT_TRUE(row.hovering());
    EXPECT_EQ(row.highlightColour(), row.palette().color(QPalette::Highlight));
    EXPECT_EQ(row.textColour(), QColor(Qt::white));

    // No leave event was sent, so the row is still hovered and losing the selection uncovers the
    // hover's wash.
    row.setSelected(false);
    const QColor wash = row.highlightColour();
    // QColor::rgb() leaves the alpha out, so the wash's base colour is compared here and its
    // strength separately below. Alpha is stored as an integer, hence the tolerance: 20 of 255,
    // for instance, reads back as 0.078.
    EXPECT_EQ(wash.rgb(), row.palette().color(QPalette::WindowText).rgb());
    EXPECT_NEAR(wash.alphaF(), 0.08, 0.01);
    EXPECT_EQ(row.textColour(), row.palette().color(QPalette::WindowText));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.hovering());
    EXPECT_EQ(row.highlightColour().alpha(), 0);
}

TEST(SourceListPopupTest, ALongTrailingTextKeepsItsStartAndEnd) {
    const QString trailing = "com.example.some.very.long.bundle.identifier.that.goes.on.and.on.ending";
    Row row(false, "App", trailing, {}, [] {});
    row.resize(260, row.sizeHint().height());
    // The shortened text follows the width the row has now, so the same row gives the full text
    // once it is widened to 1000 below.
    const QString shown = row.shownTrailing();
    ASSERT_NE(shown, trailing);
    EXPECT_TRUE(shown.startsWith("com.")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("ending")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "cut in the middle with an ellipsis";

    row.resize(1000, row.height());
    EXPECT_EQ(row.shownTrailing(), trailing) << "room enough: nothing is cut ";

    Row bare(false, "App", std::nullopt, {}, [] {});
    EXPECT_TRUE(bare.shownTrailing().isEmpty());
}

TEST(SourceListPopupTest, AClickInTheMarginBesideTheHighlightCounts) {
    int clicks = 0;
    Row row(false, "Mail", QString("3"), {}, [&] { ++clicks; });
    row.resize(300, row.sizeHint().height());
    row.show();
    const int middle = row.height() / 2;
    // Makes sure that x = 3 really lies outside the highlight; otherwise the clicks below would
    // prove nothing about the margin.
    ASSERT_FALSE(row.highlightRect().contains(QPoint(3, middle)));
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(3, middle));
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 2, middle));
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(150, middle));
    EXPECT_EQ(clicks, 3);
}

TEST(SourceListPopupTest, SearchFieldEditsAndSubmits) {
    int submits = 0;
    SourceListPopup::SearchField field("Filter", [&] { ++submits; });
    QStringList edits;
    QObject::connect(&field, &SourceListPopup::SearchField::textEdited, [&](const QString& text) { edits << text; });
    field.show();
    QTest::keyClicks(field.lineEdit(), "ker");
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    // One entry for each key typed. Return adds none, as it changes no text and goes to the submit
    // callback instead.
    EXPECT_EQ(edits, QStringList({"k", "ke", "ker"}));
    EXPECT_EQ(submits, 1);
    field.setText("kernel");
    EXPECT_EQ(field.text(), "kernel");
    EXPECT_EQ(edits.size(), 3) << "setting the text is no user edit";
    EXPECT_EQ(field.lineEdit()->placeholderText(), "Filter");
}

// A row's trailing text is secondary, yet reads at 4.5:1 from its pixels in both looks: at rest,
// on the hover's wash and on the selection's accent.
TEST(SourceListPopupTest, TrailingTextReadsAtRestHoveredAndSelectedInBothLooks) {
    const struct {
        const char* what;
        bool selected, hovered;
    } cases[] = {{"at rest", false, false}, {"hovered", false, true}, {"selected", true, false}};
    QWidget list;
    list.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&list);
    std::vector<Row*> rows;
    for (const auto& c : cases) {
        // The raw pointers are for looking up only: adding a row to the layout makes it a child of
        // the list, which deletes it. rows[i] matches cases[i] by position.
        rows.push_back(new Row(c.selected, "kernel", QString("12k"), SymbolIcons::icon("cpu"), [] {}));
        layout->addWidget(rows.back());
    }
    list.resize(300, list.sizeHint().height());
    list.show();
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        const char* name = look == AppStyle::Appearance::dark ? "dark" : "light";
        // The palette belongs to the whole application, so the light one is put back after the
        // loop; tests that run later in this process would otherwise start in the dark look.
        qApp->setPalette(AppStyle::palette(look));
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (cases[i].hovered) hover(*rows[i]);
        // Lets the event loop deliver the palette change before the pixels are taken.
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        const QImage shot = list.grab().toImage();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The trailing text ends at the highlight's inner edge: its last letters stand alone there.
            const QRect row = AppTestSupport::areaIn(*rows[i], list);
            // A strip 14 wide whose right side stops 8 short of the highlight's. highlightRect()
            // is in the row's coordinates, so the row's left in the list is added: with a left of
            // 0 and a highlight ending at 294, the strip starts at 272 and covers 272 to 285.
            const QRect end(row.left() + rows[i]->highlightRect().right() - 8 - 14, row.top(), 14, row.height());
            EXPECT_GE(AppTestSupport::drawnContrast(shot, end), 4.5) << name << ": " << cases[i].what;
        }
        AppTestSupport::saveScreenshot(list, std::string("source-list-popup-trailing-") + name);
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST(SourceListPopupTest, Screenshot) {
    QWidget list;
    list.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&list);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(1);
    layout->addWidget(new SourceListPopup::SearchField("Filter", [] {}));
    layout->addWidget(new Row(true, "All Apps", std::nullopt, SymbolIcons::icon("square.grid.2x2"), [] {}));
    layout->addWidget(SourceListPopup::sectionHeader("Apps in this file"));
    auto* hovered = new Row(false, "kernel", QString("12k"), SymbolIcons::icon("cpu"), [] {});
    layout->addWidget(hovered);
    layout->addWidget(new Row(false, "A title long enough to be cut off at the trailing edge of the row", std::nullopt,
                              SymbolIcons::icon("cpu"), [] {}));
    layout->addWidget(new Row(false, "Text Editor", QString("org.example.a.rather.long.identifier.for.the.text.editor"),
                              SymbolIcons::icon("app.dashed"), [] {}));
    list.resize(380, list.sizeHint().height());
    list.show();
    // Sent after show(), and only to the kernel row, so the picture has a selected, a hovered and
    // several resting rows together.
    hover(*hovered);
    AppTestSupport::saveScreenshot(list, "source-list-popup");
}

}  // namespace

}  // namespace source_list_popup_test
