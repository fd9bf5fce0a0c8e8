#pragma once
// The popover of a toolbar picker: a popup frame of a fixed size that opens below (or beside)
// its anchor button in the same update in which the picker's flag turns true, with no
// animation, and closes when the flag turns false or the user clicks elsewhere. The popup and
// its content exist only while it is open. PopoverCoordinator holds the rules; this is the
// widget side.
#include <functional>
#include <memory>

#include <QFrame>
#include <QPointer>
#include <QSize>

#include "Widgets/PopoverCoordinator.hpp"

class InstantPopover : public QObject, private PopoverSurface {
    Q_OBJECT
public:
    enum class ArrowEdge { top, leading, bottom, trailing };

    /// `anchor` is the picker's button; the popover lives as long as the anchor does.
    /// `makeContent` builds the content each time the popover opens; `refresh`, when given,
    /// brings an open popover's content up to date (else an update rebuilds the content).
    InstantPopover(QWidget* anchor, QSize size, ArrowEdge arrowEdge, std::function<bool()> isPresented,
                   std::function<void(bool)> setPresented, std::function<QWidget*()> makeContent,
                   std::function<void(QWidget*)> refresh = {}, Timekeeper& clock = Timekeeper::boot());
    ~InstantPopover() override;

    /// One update of the picker: syncs the popover with the flag.
    void update();

    /// The open popup, or null.
    QFrame* popup() const { return popup_; }
    /// The open popup's content, or null.
    QWidget* content() const { return content_; }
    const PopoverCoordinator& coordinator() const { return coordinator_; }

    /// Where the popup's top-left goes for a popup of `size` beside `anchor` (global
    /// coordinates), kept on the anchor's screen.
    static QPoint placement(const QWidget& anchor, QSize size, ArrowEdge edge);

private:
    bool anchorExists() const override;
    bool anchorInWindow() const override;
    void open() override;
    bool isOpen() const override;
    void close() override;
    void release() override;
    void refreshContent() override;
    void defer(std::function<void()> step) override;

    QPointer<QWidget> anchor_;
    std::function<bool()> isPresented_;
    QSize size_;
    ArrowEdge arrowEdge_;
    std::function<QWidget*()> makeContent_;
    std::function<void(QWidget*)> refresh_;
    QPointer<QFrame> popup_;
    QPointer<QWidget> content_;
    PopoverCoordinator coordinator_;
};
