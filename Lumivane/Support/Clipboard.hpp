#pragma once
// The clipboard seam: copied rows go out as one plain text.
#include <string>

class Clipboard {
public:
    virtual ~Clipboard() = default;
    /// Replaces the clipboard's contents with `text` as plain text (the only type written).
    virtual void setText(const std::string& text) = 0;
    /// The clipboard's plain text, empty when it holds none.
    virtual std::string text() const = 0;

    /// The system clipboard (QClipboard); needs the application object.
    static Clipboard& system();
};
