/*
 * Passes plain text between the app's UTF-8 strings and Qt's clipboard.
 */
#include "Support/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace {

class SystemClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override {
        // The mode names the ordinary copy-and-paste clipboard, not X11's mouse selection.
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
    }
    std::string text() const override {
        return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
    }
};

}  // namespace

Clipboard& Clipboard::system() {
    static SystemClipboard clipboard;
    return clipboard;
}
