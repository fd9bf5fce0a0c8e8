/*
 * Implements the helpers with which the app's suites wait, act on widgets and measure pixels.
 * Waiting runs the event loop on the calling thread, so queued events are handled meanwhile;
 * waitForBus builds on runUntil. The pixel helpers build on one another: `fill` finds an area's
 * background, `ink` the pixel that contrasts most with it, and drawnContrast gives the ratio of
 * the two.
 */
#include "TestSupport/AppTestSupport.hpp"

#include <QCoreApplication>
#include <QColor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace AppTestSupport {

// The condition is asked before any event is handled, so one that already holds returns at once.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Asked once more at the deadline, since the condition may have come true after the loop's
        // own check.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns as soon as nothing is pending; this short wait keeps the loop from
        // spinning.
        QTest::qWait(1);
    }
    return true;
}

bool waitForBus(const std::string& path) {
    sockaddr_un address{};
    // The path must fit with its terminating zero, which the copy of size() + 1 bytes below
    // includes.
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Each try uses a new socket and closes it whatever the outcome, so retries do not pile up
    // descriptors.
    return runUntil([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return accepted;
    });
}

void runFor(std::chrono::milliseconds duration) { QTest::qWait(static_cast<int>(duration.count())); }

bool dropFiles(QWidget& widget, const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data.setUrls(urls);
    const QPoint at(widget.width() / 2, widget.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after the widget has handled the event, so its answer can be read straight
    // away and `data` may live on the stack.
    QCoreApplication::sendEvent(&widget, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &dropped);
    return dropped.isAccepted();
}

std::string saveScreenshot(QWidget& widget, const std::string& name) {
    const QString folder = QStringLiteral(LUMIVANE_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    widget.grab().save(path, "PNG");
    return path.toStdString();
}

// Among equally opaque pixels the first in reading order wins; an empty or fully transparent
// pixmap gives transparent.
QColor ink(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    QColor out(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor colour = image.pixelColor(x, y); colour.alpha() > out.alpha()) out = colour;
    return out;
}

// The order of the colours does not matter. Black and white give (1 + 0.05) / (0 + 0.05) = 21,
// equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Half-opaque black over white gives about 0.5 in each channel; the result is opaque.
QColor over(const QColor& colour, const QColor& background) {
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(a * colour.redF() + (1 - a) * background.redF()),
                            float(a * colour.greenF() + (1 - a) * background.greenF()),
                            float(a * colour.blueF() + (1 - a) * background.blueF()));
}

QColor ink(const QImage& image, const QRect& area, const QColor& background) {
    QColor best = background;
    // 1 is the lowest possible ratio, so a pixel like the background never wins, and an area
    // without any other colour returns the background itself.
    double most = 1;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (const double c = contrast(pixel, background); c > most) {
                most = c;
                best = pixel;
            }
        }
    return best;
}

QColor fill(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    // Clipped to the image, because reading a pixel outside it is invalid.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    // An area wholly outside the image gives an invalid colour. On a tie the smallest pixel value
    // wins, as the map is ordered and max_element keeps the first.
    if (counts.empty()) return {};
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor::fromRgb(most->first);
}

double drawnContrast(const QImage& image, const QRect& area) {
    const QColor background = fill(image, area);
    return contrast(ink(image, area, background), background);
}

// In widget coordinates, which match a grab's pixels when the device pixel ratio is 1.
QRect areaIn(const QWidget& widget, const QWidget& window) {
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

}  // namespace AppTestSupport
