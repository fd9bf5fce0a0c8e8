// The header strip of a window that follows an instance, offscreen, with a picture per tone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "InstanceTextTesting.hpp"
#include "Instances/InstanceHeader.hpp"
#include "Support/AppStyle.hpp"

namespace instance_header_test {

using InstanceTextTesting::afternoon;
using InstanceTextTesting::statusAt;
using Link = InstanceHeaderText::Link;
using Tone = InstanceHeaderText::Tone;

// Builds the snapshot that the tests hand to InstanceHeaderText::make. The link is the only
// parameter; each test then overwrites the fields it is about. The 48,200,000 stored bytes reach
// the counts line as 48.2 MB, in units of a million.
InstanceHeaderText::Input inputFor(Link link) {
    InstanceHeaderText::Input in;
    in.status = statusAt(afternoon);
    in.status.level = "debug";
    in.status.storeBytes = 48'200'000;
    in.origin = InstanceOrigin::address({"studio.local", 52100});
    in.thisMac = false;
    in.link = std::move(link);
    in.windowRows = 9'870;
    in.lastRow = 12'000;
    return in;
}

class InstanceHeaderTest : public ::testing::Test {
protected:
    /// Lays the header out at the top of a window `width` wide, as a window above its table.
    void lay(int width) {
        window.resize(width, 400);
        // Heights and shownLines mean something only once the window is shown and its layout has
        // run, so a test calls this after each setText and before it measures.
        window.show();
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        // A layout's request goes up one layout per delivery of posted events; on a slow machine
        // 20 ms can end before the window's own layout has taken a changed header.
        for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
    }
    // Tells notices from the fixed labels by object name alone: a notice's label is named by its
    // own text. findChildren also returns hidden widgets, so an old notice that was merely hidden
    // would still be counted.
    std::vector<ClampedLabel*> noticeLabels() const {
        std::vector<ClampedLabel*> out;
        for (auto* label : header.findChildren<ClampedLabel*>())
            if (!label->objectName().startsWith("instance-header-")) out.push_back(label);
        return out;
    }
    QString labelText(const char* name) const { return header.findChild<QLabel*>(name)->text(); }

    // Declared first, so the locale is pinned before the widgets exist and until after they are
    // destroyed.
    InstanceTextTesting::PinnedLocale pinned;
    QWidget window;
    // The window is the Qt parent of the header and of the layout below, and deletes both. The
    // references must stay declared after it, because their initializers take its address.
    InstanceHeader& header = *new InstanceHeader(&window);
    QVBoxLayout& column = *new QVBoxLayout(&window);

    void SetUp() override {
        column.setContentsMargins(0, 0, 0, 0);
        column.addWidget(&header);
        // The stretch takes what is left of the 400 pixels, so the header's height follows its
        // content. Without it the comparisons with twoLines could measure spare window space.
        column.addStretch(1);
    }
};

TEST_F(InstanceHeaderTest, ItShowsTheTextUnderItsIdentifiersAndOneLinePerNotice) {
    auto in = inputFor(Link::live());
    header.setText(InstanceHeaderText::make(in, "/home/me"));
    lay(760);
    EXPECT_EQ(labelText("instance-header-title"), "Cursor");
    EXPECT_EQ(labelText("instance-header-counts"), "12,345 rows in the instance (48.2 MB) · 9,870 in this window");
    EXPECT_EQ(labelText("instance-header-state"), "Live");
    EXPECT_EQ(header.findChild<ClampedLabel*>("instance-header-place")->text(), "~/shop · studio · studio.local:52100");
    EXPECT_EQ(header.findChild<ClampedLabel*>("instance-header-detail")->text(),
              "Capturing the journal of studio at debug level");
    EXPECT_TRUE(noticeLabels().empty());
    // The baseline without notices. Later heights are comparable only because each is laid out at
    // the same width of 760.
    const int twoLines = header.height();

    // Each notice adds a line under its own name; a new text replaces the old lines.
    in.lost = 3;
    in.clearedAt = afternoon + 600;
    header.setText(InstanceHeaderText::make(in, "/home/me"));
    lay(760);
    const auto notices = noticeLabels();
    ASSERT_EQ(notices.size(), 2u);
    for (const auto& notice : header.text().notices) {
        // Finds the label by the full notice text, which serves as its object name; a label with
        // the right text under another name would fail here.
        const auto* label = header.findChild<ClampedLabel*>(QString::fromStdString(notice));
        ASSERT_NE(label, nullptr) << notice;
        EXPECT_EQ(label->text().toStdString(), notice);
    }
    EXPECT_GT(header.height(), twoLines);

    in.lost = 0;
    in.clearedAt.reset();
    header.setText(InstanceHeaderText::make(in, "/home/me"));
    lay(760);
    EXPECT_TRUE(noticeLabels().empty());
    // Exact equality shows that the lines of removed notices leave no gap behind.
    EXPECT_EQ(header.height(), twoLines);
}

TEST_F(InstanceHeaderTest, ALongPlaceIsShortenedInTheMiddleOnOneLine) {
    auto in = inputFor(Link::live());
    // The 200 letters make the folder far wider than the 900 pixels, so the cut has to fall inside
    // it while the "~/" start and the address at the end survive.
    in.status.projectFolder = "/home/me/" + std::string(200, 'p') + "/the-end";
    header.setText(InstanceHeaderText::make(in, "/home/me"));
    lay(900);
    const auto* place = header.findChild<ClampedLabel*>("instance-header-place");
    const auto lines = place->shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("~/ppp")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("studio.local:52100")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QChar(0x2026))) << lines[0].toStdString();
    // Only the painted line is shortened: text() still returns the whole place.
    EXPECT_EQ(place->text().toStdString(), header.text().place);
}

TEST_F(InstanceHeaderTest, ANarrowHeaderCutsTheFolderAndKeepsTheComputerWhole) {
    auto in = inputFor(Link::live());
    in.thisMac = true;
    // A found origin adds no address to the place, and thisMac puts "this computer" where the
    // machine name would be.
    in.origin = InstanceOrigin::found("Cursor on this computer");
    in.status.projectFolder = "/home/me/projects/storefront";
    header.setText(InstanceHeaderText::make(in, "/home/me"));
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        // The palette belongs to the application, so it is set before the layout and the picture
        // of each pass.
        qApp->setPalette(AppStyle::palette(look));
        lay(420);  // the log column beside a wide inspector
        const auto* place = header.findChild<ClampedLabel*>("instance-header-place");
        const auto lines = place->shownLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].endsWith("this computer")) << lines[0].toStdString();
        EXPECT_EQ(place->text().toStdString(), "~/projects/storefront · this computer");
        EXPECT_EQ(header.findChild<ClampedLabel*>("instance-header-detail")->text(),
                  "Capturing this computer's journal at debug level");
        AppTestSupport::saveScreenshot(window, look == AppStyle::Appearance::dark ? "instance-header-narrow-dark"
                                                                                  : "instance-header-narrow");
    }
    // The application object outlives this test, and the background colours checked by other tests
    // depend on its palette.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST_F(InstanceHeaderTest, OnlyTroubleTurnsTheBackgroundOrange) {
    const struct {
        Link link;
        bool capturing;
        Tone tone;
        std::string picture;
    } cases[] = {
        {Link::live(), true, Tone::live, "instance-header-live"},
        {Link::loading(), true, Tone::busy, "instance-header-busy"},
        {Link::paused(), true, Tone::idle, "instance-header-idle"},
        {Link::reconnecting(afternoon + 900), true, Tone::trouble, "instance-header-trouble"},
    };
    for (const auto& c : cases) {
        auto in = inputFor(c.link);
        in.status.capturing = c.capturing;
        // Notices of each kind, so every picture shows some.
        in.status.droppedLines = 12;
        // The live case has one cause for a notice, busy and idle have two, and trouble has five.
        // As even the live case has one, a notice by itself must not turn the background orange.
        if (c.tone != Tone::live) in.lost = 1;
        if (c.tone == Tone::trouble) {
            in.status.systemDropped = 1;
            in.restart = InstanceHeaderText::Restart{InstanceHeaderText::Restart::Reason::whileAway, afternoon + 300};
            in.clearedAt = afternoon + 600;
        }
        const auto text = InstanceHeaderText::make(in, "/home/me");
        // Stops here if the link and capturing did not lead to the expected tone, since the colour
        // check below would then test the wrong case.
        ASSERT_EQ(text.tone, c.tone);
        header.setText(text);
        lay(760);
        AppTestSupport::saveScreenshot(header, c.picture);
        // A point of the padding, left of the symbol.
        const QColor background = header.grab().toImage().pixelColor(4, 3);
        // Orange has much more red than blue, while a grey has about as much of each. The margin
        // of 20 leaves room for a slight tint: red 250 with blue 240 does not count, red 255 with
        // blue 200 does.
        const bool orange = background.red() > background.blue() + 20;
        EXPECT_EQ(orange, c.tone == Tone::trouble) << c.picture << " " << background.name().toStdString();
        // One header serves all the cases in turn, so an equal count also shows that the labels of
        // the previous case are gone.
        EXPECT_EQ(noticeLabels().size(), text.notices.size()) << c.picture;
    }
}

}  // namespace instance_header_test
