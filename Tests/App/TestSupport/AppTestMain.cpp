// The main of every app suite: GoogleTest inside a QApplication, offscreen unless the caller
// chose a platform (QT_QPA_PLATFORM=xcb under Xvfb shows the same windows for real).
#include <QApplication>
#include <gmock/gmock.h>

#include "Directories.hpp"
#include "Support/AppStyle.hpp"
#include "Support/GuiActor.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder; a test run outside a desktop session has none.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (const auto folder = Directories::privateTemporary()) qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(*folder));
    }
    QApplication app(argc, argv);
    AppStyle::apply(app);
    GuiActor::context();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

// Qt is not built with ThreadSanitizer: the threads it starts itself (image conversion and
// scaling while widgets paint) synchronise through code the sanitizer cannot see. Reports
// whose stacks run through Qt's libraries are those; our own code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}
