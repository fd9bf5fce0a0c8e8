#pragma once
// The item in the middle of a main window's toolbar: it names what the window shows and holds the
// pickers that belong to it. sourceBarContent() chooses the variant from plain values of the
// window; SourceBar lays the parts out and asks the window for each picker widget, which it owns
// until the next content replaces it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "Shell/ProductConfig.hpp"
#include "Window/WindowMode.hpp"

class QHBoxLayout;

struct SourceBarInputs {
    WindowMode mode = WindowMode::chooser;
    /// The remote computer's host and port in remoteMac mode.
    std::string host;
    uint16_t port = 0;
    /// The followed instance's title, when the window follows one.
    std::optional<std::string> instanceTitle;
    SourceBarKind kind = SourceBarKind::appleDevices;
    /// The remote app picker's model exists (its app list is ready).
    bool remoteWatchModel = false;
    /// The import's file name and format, once the window has a file controller.
    std::optional<std::string> fileName;
    std::string formatName;
    /// The file app picker's model exists.
    bool fileAppModel = false;
    bool operator==(const SourceBarInputs&) const = default;
};

/// The block that names the window's source.
struct SourceLabel {
    std::string symbol;
    std::string text;
    /// Shown after the text in the secondary style; empty for none.
    std::string detail;
    std::string help;
    bool operator==(const SourceLabel&) const = default;
};

struct SourceBarContent {
    enum class Variant { file, instance, automotive, remote, appleDevices };
    enum class Picker { device, watchApp, automotive, remoteWatchApp, fileApp };
    struct Part {
        enum class Kind { label, separator, picker };
        Kind kind = Kind::separator;
        SourceLabel label;
        Picker picker = Picker::device;
        bool operator==(const Part&) const = default;
    };

    Variant variant = Variant::appleDevices;
    std::vector<Part> parts;
    bool operator==(const SourceBarContent&) const = default;
};

SourceBarContent sourceBarContent(const SourceBarInputs& inputs);

/// A source label on screen: the symbol, the text cut in the middle, at most 320 pixels wide.
class SourceLabelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 320;
    explicit SourceLabelView(const SourceLabel& label, QWidget* parent = nullptr);
    const QString& text() const { return text_; }

private:
    QString text_;
};

class SourceBar : public QWidget {
    Q_OBJECT
public:
    /// Makes the widget of a picker; the bar owns it.
    using PickerFactory = std::function<QWidget*(SourceBarContent::Picker picker, QWidget* parent)>;

    explicit SourceBar(PickerFactory pickers, QWidget* parent = nullptr);

    /// Rebuilds the bar when the content for `inputs` differs from what it shows.
    void setInputs(const SourceBarInputs& inputs);
    const SourceBarContent& content() const { return content_; }

private:
    PickerFactory pickers_;
    SourceBarContent content_;
    bool built_ = false;
    QHBoxLayout* row_;
};
