/*
 * Passes addresses to the desktop and builds and launches commands that open a file at a line. A
 * caller gets a command from lineCommand() and hands it to start(). The base class declines both,
 * so a subclass with only open() simply offers no line jumps.
 */
#include "Support/UrlOpener.hpp"

#include <QDesktopServices>
#include <QProcess>

#include "Support/EditorLaunch.hpp"

namespace {

class DesktopOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
    std::optional<std::vector<std::string>> lineCommand(const std::string& path, int64_t line) const override {
        const auto handler = EditorLaunch::defaultHandler(path);
        if (!handler) return std::nullopt;
        return EditorLaunch::lineCommand(*handler, path, line);
    }
    bool start(const std::vector<std::string>& command) override {
        if (command.empty()) return false;
        QStringList arguments;
        for (size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
        // Detached, so the program outlives the app; the result covers its start, not how it ends.
        return QProcess::startDetached(QString::fromStdString(command.front()), arguments);
    }
};

}  // namespace

std::optional<std::vector<std::string>> UrlOpener::lineCommand(const std::string&, int64_t) const {
    return std::nullopt;
}

bool UrlOpener::start(const std::vector<std::string>&) { return false; }

UrlOpener& UrlOpener::system() {
    static DesktopOpener opener;
    return opener;
}
