#pragma once
// The seam for handing a file or web address to the desktop's default application.
#include <QUrl>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// Opens `url` in its default application; false when the desktop could not.
    virtual bool open(const QUrl& url) = 0;

    /// The desktop's opener (QDesktopServices).
    static UrlOpener& system();
};
