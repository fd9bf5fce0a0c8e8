#include "Support/UrlOpener.hpp"

#include <QDesktopServices>

namespace {

class DesktopOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace

UrlOpener& UrlOpener::system() {
    static DesktopOpener opener;
    return opener;
}
