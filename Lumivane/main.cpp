// The Lumivane desktop app.
#include <QApplication>

#include "Directories.hpp"
#include "LogView/LogStore.hpp"
#include "Shell/LogWindowHarness.hpp"
#include "Support/AppStyle.hpp"
#include "Support/GuiActor.hpp"
#include "diagnostics/AppLog.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumivane");
    AppStyle::apply(app);
    GuiActor::context();
    AppLog::lifecycle().info("app: launched");

    // Stores left behind by app processes that have ended go before any window opens.
    if (const auto temporary = Directories::privateTemporary()) LogStore::sweepStaleSessions(*temporary);

    // --demo <rows/s>: the window's store is fed generated rows, as a live capture would feed it.
    int demoRate = 0;
    const QStringList arguments = QApplication::arguments();
    if (const auto at = arguments.indexOf("--demo"); at >= 0 && at + 1 < arguments.size())
        demoRate = arguments[at + 1].toInt();
    LogWindowHarness window(SourceDescriptor::console(), demoRate);
    window.show();
    return app.exec();
}
