#pragma once
// A capture child that its owner runs for as long as it holds it: letting go of it (a reset, a
// new value, the owner's end) stops it, so no owner writes a stop of its own children by hand.
#include <memory>

#include "Platform/Process.hpp"

class OwnedChild {
public:
    OwnedChild() = default;
    explicit OwnedChild(std::shared_ptr<Process> process) : process_(std::move(process)) {}
    ~OwnedChild() { reset(); }
    OwnedChild(OwnedChild&& other) noexcept : process_(std::move(other.process_)) {}
    OwnedChild& operator=(OwnedChild&& other) noexcept;
    OwnedChild(const OwnedChild&) = delete;
    OwnedChild& operator=(const OwnedChild&) = delete;

    const std::shared_ptr<Process>& get() const { return process_; }
    explicit operator bool() const { return process_ != nullptr; }
    /// Stops the child when it still runs (CaptureChildren::stop) and holds none.
    void reset();
    /// Holds none, leaving the child as it is: one that ended on its own is explained elsewhere.
    std::shared_ptr<Process> release() { return std::move(process_); }

private:
    std::shared_ptr<Process> process_;
};
