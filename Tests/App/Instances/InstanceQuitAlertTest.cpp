// The quit confirmation as drawn: the project folder it names reads on one line, never broken at
// one of its slashes, cut in its middle when it is long, the whole of it on hover.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QTextLayout>

#include "Instances/InstanceQuitAlert.hpp"
#include "Support/AppStyle.hpp"
#include "TestSupport/AppTestSupport.hpp"

namespace instance_quit_alert_test {

// U+2060, the word joiner, has no width and forbids a line break where it stands. It has to be
// stripped before the label's text is compared with plain words.
constexpr QChar joiner(0x2060);

/// The lines the label breaks its text into at its width.
QStringList linesOf(const QLabel& label) {
    QStringList lines;
    const QString text = label.text();
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

TEST(InstanceQuitAlertTest, TheFolderStaysOnOneLineAndALongOneIsCutInItsMiddle) {
    struct Case {
        const char* name;
        std::string folder;
        bool cut;
        const char* look;
    };
    // The folder lies outside the home folder, so no tilde shortens it and it is long enough to
    // need the cut.
    const std::string deep = "/srv/build-agents/workspace/customer-projects/infotainment-head-unit/"
                             "platform-services/diagnostics-gateway";
    const Case cases[] = {
        {"a folder in the home folder", "/home/me/code/lumivane-dashboard", false, "light"},
        {"a deep folder elsewhere", deep, true, "dark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStyle::apply(*qApp,
                        std::string_view(c.look) == "dark" ? AppStyle::Appearance::dark : AppStyle::Appearance::light);
        InstanceStatus status;
        status.hostApp = "Visual Studio Code";
        status.projectFolder = c.folder;
        status.rows = 1234;
        InstanceDirectory::Entry entry;
        entry.status = status;
        const auto confirmation = InstanceQuitConfirmation::make(entry, "/home/me");
        ASSERT_FALSE(confirmation.folder.empty());
        InstanceQuitAlert alert(confirmation, [](bool) {});
        alert.show();
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return alert.isVisible(); }));
        // The breaks depend on the label's final width, so the event loop runs a little longer
        // after the alert is visible.
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        // This is the object name Qt itself gives the informative text label of a message box.
        // findChild() returns null if no such label exists.
        auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->toolTip(), QString::fromStdString(confirmation.folder)) << "the whole folder on hover";

        QString shown = label->text();
        // Joiners go and no-break spaces become plain ones, in a copy, so that ordinary strings
        // can be searched. The position checks further down use the label's untouched text, whose
        // indexes match the drawn lines.
        shown.remove(joiner).replace(QChar(0x00A0), QLatin1Char(' '));
        const QString folder = QString::fromStdString(confirmation.folder);
        EXPECT_TRUE(shown.startsWith("Visual Studio Code in ")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(" loses Lumivane until it starts the tool again.")) << shown.toStdString();
        // The two checks mirror each other: a short folder appears whole and without an ellipsis,
        // a long one appears with an ellipsis and not whole.
        EXPECT_EQ(shown.contains(folder), !c.cut) << shown.toStdString();
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.cut) << "a long folder is cut in its middle";

        // The folder as shown (from "in " to " loses") lies within one drawn line.
        const QString text = label->text();
        // The 4 skips " in " itself. With "Visual Studio Code" in front, 18 characters long, the
        // folder starts at index 22.
        const qsizetype start = text.indexOf(QStringLiteral(" in ")) + 4;
        const qsizetype end = text.indexOf(QStringLiteral(" loses"));
        ASSERT_GT(end, start);
        qsizetype at = 0;
        bool whole = false;
        for (const QString& line : linesOf(*label)) {
            // `at` is the index of the line's first character in the full text. The folder is
            // whole if one line covers it from `start` to `end`; a break inside it would leave no
            // such line.
            if (at <= start && end <= at + line.size()) whole = true;
            at += line.size();
        }
        EXPECT_TRUE(whole) << linesOf(*label).join(" | ").toStdString();
        AppTestSupport::saveScreenshot(alert, std::string("instance-quit-alert-folder-") + c.look);
        alert.close();
    }
    // The style belongs to the application and the last case left it dark, so light is put back
    // for the tests that run later in this process.
    AppStyle::apply(*qApp, AppStyle::Appearance::light);
}

}  // namespace instance_quit_alert_test
