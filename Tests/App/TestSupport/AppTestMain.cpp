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
