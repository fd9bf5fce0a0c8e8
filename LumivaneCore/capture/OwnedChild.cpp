/*
 * Stops a running child before its owner takes another.
 */
#include "capture/OwnedChild.hpp"

#include "capture/CaptureChildren.hpp"

OwnedChild& OwnedChild::operator=(OwnedChild&& other) noexcept {
    if (this != &other) {
        reset();
        process_ = std::move(other.process_);
    }
    return *this;
}

void OwnedChild::reset() {
    // Moved out first, so the member is already empty during the stop.
    const auto process = std::move(process_);
    if (process && process->isRunning()) CaptureChildren::stop(process);
}
