#pragma once
// Helpers for the app's suites: running the event loop until something holds, and keeping a
// picture of what a view drew.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QColor;
class QImage;
class QPixmap;
class QRect;
class QWidget;

namespace AppTestSupport {

/// Runs the event loop until `done` holds or `limit` has passed; the last answer of `done`. The
/// limit only bounds a failing run: under ThreadSanitizer on two busy cores what takes
/// milliseconds can take seconds.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
/// Runs the event loop for `duration`.
void runFor(std::chrono::milliseconds duration);

/// Runs the event loop until a private bus daemon (dbus-daemon) takes connections on the Unix
/// socket `path`. The socket's file appears before the daemon listens on it, so a connection
/// made when the file appears can be refused on a busy machine.
bool waitForBus(const std::string& path);

/// Saves `widget.grab()` as <build>/screenshots/<name>.png (to be looked at, never compared);
/// returns the file's path.
std::string saveScreenshot(QWidget& widget, const std::string& name);

/// Drops the local files `paths` on the middle of `widget`, as a file manager does: the drag's
/// entry, then, when the widget takes it, the drop. Whether the widget took the drop.
bool dropFiles(QWidget& widget, const std::vector<std::string>& paths);

/// The most opaque pixel of a drawn symbol: the colour it was painted in.
QColor ink(const QPixmap& pixmap);

/// The contrast ratio of two colours, as the web's accessibility guidelines define it (1 to 21).
double contrast(const QColor& a, const QColor& b);
/// `colour` drawn over the opaque `background`, its alpha applied.
QColor over(const QColor& colour, const QColor& background);

/// The pixel of `area` that stands out most from `background`: what was drawn there.
QColor ink(const QImage& image, const QRect& area, const QColor& background);
/// The colour most pixels of `area` have: what it was filled with.
QColor fill(const QImage& image, const QRect& area);
/// How text drawn in `area` reads, from the pixels: its strongest ink against the area's fill.
/// Anti-aliased text reaches its full colour in few pixels, or none when it is small or light,
/// so this can be well under the contrast of the colour it was set in.
double drawnContrast(const QImage& image, const QRect& area);
/// Where `widget` lies in a grab of `window`, one of its ancestors.
QRect areaIn(const QWidget& widget, const QWidget& window);

}  // namespace AppTestSupport
