#pragma once
// What the connect sheets share: the column they are laid out in, their head (a symbol beside a
// bold title over a line of explanation), and, for the sheets in which the user types an address,
// `AddressSheet`: the host and port fields, a note, Cancel and the default Connect, which is
// enabled only while the texts are a valid target and hands over the trimmed host and the port.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "Support/PaletteFollow.hpp"

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

/// What a connect sheet's host and port texts say: the host without tabs and space separators
/// at either end (line breaks stay, and then the host is not valid), and the port as a whole
/// unsigned 16-bit decimal number after the same trim. None while either is not valid.
struct ConnectTarget {
    std::string host;
    uint16_t port = 0;
    static std::optional<ConnectTarget> read(const std::string& host, const std::string& port);
    bool operator==(const ConnectTarget&) const = default;
};

namespace ConnectSheet {

/// The sheet's column at a fixed width: 20 px margins, 14 px between its parts.
QVBoxLayout* column(QWidget* sheet, int width);
/// The head, added to `column`: a 28 px `symbol` in `shade` beside the bold `title` over
/// `subtitle`. Returned so that a sheet can add to its end.
QHBoxLayout* header(QWidget* sheet, QVBoxLayout* column, std::string_view symbol, PaletteFollow::Shade shade,
                    const QString& title, QLabel* subtitle);

}  // namespace ConnectSheet

class AddressSheet : public QWidget {
    Q_OBJECT
public:
    using OnConnect = std::function<void(const std::string& host, uint16_t port)>;

    std::string host() const;
    std::string port() const;
    bool connectEnabled() const;
    QLineEdit& hostField() const { return *host_; }
    QLineEdit& portField() const { return *port_; }
    QPushButton& connectButton() const { return *connect_; }
    QPushButton& cancelButton() const { return *cancel_; }

protected:
    struct Look {
        int width = 0;
        std::string_view symbol;
        QString title;
        QString subtitle;
        QString hostPlaceholder;
        QString portPlaceholder;
    };
    /// Lays out the head and the host and port rows; a subclass adds its own rows to `form()`,
    /// then calls `finish`.
    AddressSheet(const Look& look, std::string host, std::string port, OnConnect onConnect,
                 std::function<void()> onCancel, QWidget* parent);
    QFormLayout& form() const { return *form_; }
    /// Adds the note under the form and the buttons, and starts following the fields (the host
    /// and port, and `fields`: a change checks the target again, Return submits).
    void finish(const QString& note, std::initializer_list<QLineEdit*> fields = {});

    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateValidity();
    void submit();

    OnConnect onConnect_;
    std::function<void()> onCancel_;
    QVBoxLayout* column_ = nullptr;
    QFormLayout* form_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* connect_ = nullptr;
};
