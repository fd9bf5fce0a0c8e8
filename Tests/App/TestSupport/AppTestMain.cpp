// The main of every app suite: GoogleTest inside a QApplication, offscreen unless the caller
// chose a platform (QT_QPA_PLATFORM=xcb under Xvfb shows the same windows for real).
#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontInfo>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <gmock/gmock.h>

#include "Platform/Directories.hpp"
#include "Support/AppStyle.hpp"
#include "Support/ButtonKeys.hpp"
#include "Support/GuiActor.hpp"
#include "Support/TestSupport.hpp"

int main(int argc, char** argv) {
    // The smallest screen the app is laid out for, 1024 by 640, is the primary one: windows open
    // on it unless a suite places them on the wide screen beside it (Fixtures/screens).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") +
                                       QByteArray::fromStdString(TestSupport::fixturePath("screens/offscreen.json")));
    // Qt wants a private runtime folder; a test run outside a desktop session has none.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (const auto folder = Directories::privateTemporary())
            qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(*folder));
    }
    // A suite must never read or write the user's own settings: the app's windows open their
    // settings under the configuration folder, so every run gets a private, empty one of its own
    // (suites run in parallel).
    std::string configFolder;
    if (const auto temporary = Directories::privateTemporary()) {
        std::string pattern = *temporary + "app-suite-config-XXXXXX";
        if (mkdtemp(pattern.data())) configFolder = pattern;
    }
    if (configFolder.empty()) {
        std::fprintf(stderr, "cannot make a private configuration folder for the suite\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configFolder));
    // What the suites measure in pixels (contrast, widths in characters) depends on the fonts:
    // they draw with the project's own choice, never with whatever the machine has installed,
    // unless the caller names a fontconfig file of its own.
    const bool pinnedFonts = qEnvironmentVariableIsEmpty("FONTCONFIG_FILE");
    if (pinnedFonts)
        qputenv("FONTCONFIG_FILE", QByteArray::fromStdString(TestSupport::fixturePath("fonts/fonts.conf")));
    QApplication app(argc, argv);
    if (pinnedFonts) {
        const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
        const QString text = QFontInfo(QGuiApplication::font()).family();
        if (fixed != "DejaVu Sans Mono" || text != "DejaVu Sans") {
            std::fprintf(stderr,
                         "the suite's fonts are missing (text: %s, fixed: %s): scripts/setup installs them "
                         "(fonts-dejavu-core)\n",
                         qPrintable(text), qPrintable(fixed));
            std::error_code ignored;
            std::filesystem::remove_all(configFolder, ignored);
            return 1;
        }
    }
    // The pointer rests away from every window: offscreen it starts at the screen's corner, over
    // a window's first toolbar button, and every picture would show that button hovered.
    QCursor::setPos(5000, 5000);
    AppStyle::apply(app);
    ButtonKeys::install(app);
    GuiActor::context();
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work still queued (what a window let go of, deleted on a later turn) runs before the
    // application goes, so that what it holds is freed rather than left to the process's end.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::error_code ignored;
    std::filesystem::remove_all(configFolder, ignored);
    return result;
}

// Qt is not built with ThreadSanitizer: the threads it starts itself (image conversion and
// scaling while widgets paint) synchronise through code the sanitizer cannot see. Reports
// whose stacks run through Qt's libraries are those; our own code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}
