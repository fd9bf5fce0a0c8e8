#include "AppTestSupport.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <QTest>

namespace AppTestSupport {

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration) { QTest::qWait(static_cast<int>(duration.count())); }

std::string saveScreenshot(QWidget& widget, const std::string& name) {
    const QString folder = QStringLiteral(LUMIVANE_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    widget.grab().save(path, "PNG");
    return path.toStdString();
}

}  // namespace AppTestSupport
