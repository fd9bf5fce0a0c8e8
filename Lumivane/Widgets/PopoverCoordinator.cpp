#include "Widgets/PopoverCoordinator.hpp"

PopoverCoordinator::PopoverCoordinator(std::function<bool()> isPresented, std::function<void(bool)> setPresented,
                                       PopoverSurface& surface, Timekeeper& clock)
    : isPresented_(std::move(isPresented)), setPresented_(std::move(setPresented)), surface_(surface), clock_(clock) {}

void PopoverCoordinator::dropPopover() {
    if (!hasPopover_) return;
    hasPopover_ = false;
    surface_.release();
}

void PopoverCoordinator::sync(bool shown) {
    if (!shown) {
        if (hasPopover_ && surface_.isOpen()) surface_.close();
        dropPopover();
        return;
    }
    if (hasPopover_ && surface_.isOpen()) {
        surface_.refreshContent();
        return;
    }
    if (closedAt_ && clock_.now() - *closedAt_ < reopenGuard) {
        // The toggle that follows the click which closed the popover is undone, not reopened.
        closedAt_.reset();
        surface_.defer([this] { setPresented_(false); });
        return;
    }
    if (!surface_.anchorExists()) return;
    if (!surface_.anchorInWindow()) {
        if (!retrying_) {
            retrying_ = true;
            surface_.defer([this] { retryShow(); });
        }
        return;
    }
    // A popup that is set but no longer shown is replaced.
    dropPopover();
    hasPopover_ = true;
    surface_.open();
}

void PopoverCoordinator::retryShow() {
    retrying_ = false;
    if (isPresented_()) sync(true);
}

void PopoverCoordinator::popoverDidClose() {
    closedAt_ = clock_.now();
    dropPopover();
    // Closed by itself (a click outside it): the flag follows the popover.
    if (isPresented_()) surface_.defer([this] { setPresented_(false); });
}
