#pragma once
// Keeps a picker's popover in line with its `presented` flag, without knowing any widget: the
// popover opens in the same update in which the flag turns true and closes when it turns false;
// when the popover closes by itself (a click outside, a pick) the flag is reset afterwards; a
// reopen that follows a close within 0.25 s is undone, so the click on the picker's button that
// closed an open popover does not open it again; a picker whose button is in no window yet
// retries on every turn of the event loop until it is.
#include <functional>
#include <optional>

#include "Platform/Timekeeper.hpp"

/// What the coordinator drives: the real popup, or a test's fake.
class PopoverSurface {
public:
    virtual ~PopoverSurface() = default;
    /// The anchor (the picker's button) still exists.
    virtual bool anchorExists() const = 0;
    /// The anchor is inside a window that is shown.
    virtual bool anchorInWindow() const = 0;
    /// Makes the popup with fresh content and shows it below the anchor, without animation.
    virtual void open() = 0;
    /// The popup made by the last open() is on screen.
    virtual bool isOpen() const = 0;
    /// Hides the popup; it reports back through PopoverCoordinator::popoverDidClose.
    virtual void close() = 0;
    /// Drops the popup and its content (they exist only while open).
    virtual void release() = 0;
    /// Brings the open popup's content up to date without closing it.
    virtual void refreshContent() = 0;
    /// Runs `step` on the event loop after the current work.
    virtual void defer(std::function<void()> step) = 0;
};

class PopoverCoordinator {
public:
    static constexpr Timekeeper::Duration reopenGuard = std::chrono::milliseconds(250);

    /// `isPresented` and `setPresented` are the picker's flag; `surface` must outlive the
    /// coordinator or be released before it (see `detach`).
    PopoverCoordinator(std::function<bool()> isPresented, std::function<void(bool)> setPresented,
                       PopoverSurface& surface, Timekeeper& clock = Timekeeper::boot());

    /// Brings the popover in line with the flag; called on every update of the picker.
    void sync(bool shown);
    /// The deferred second attempt to show.
    void retryShow();
    /// Called by the surface after its popup has closed, for whatever reason.
    void popoverDidClose();

    bool hasPopover() const { return hasPopover_; }
    bool retrying() const { return retrying_; }
    const std::optional<Timekeeper::Duration>& closedAt() const { return closedAt_; }

private:
    void dropPopover();

    std::function<bool()> isPresented_;
    std::function<void(bool)> setPresented_;
    PopoverSurface& surface_;
    Timekeeper& clock_;
    bool hasPopover_ = false;
    std::optional<Timekeeper::Duration> closedAt_;
    bool retrying_ = false;
};
