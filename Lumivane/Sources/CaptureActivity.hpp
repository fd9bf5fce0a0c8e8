#pragma once
// One window's declaration that it is taking rows. Linux has no App Nap to hold off, and idle
// sleep stays allowed, so there is nothing to ask of the system: the holder keeps the state and
// logs its changes, so each begin is matched by exactly one end.
class CaptureActivity {
public:
    CaptureActivity() = default;
    CaptureActivity(const CaptureActivity&) = delete;
    CaptureActivity& operator=(const CaptureActivity&) = delete;

    /// true: held from now on (logged once); false: released (logged once). Repeats of the
    /// current state do nothing.
    void setHolding(bool holding);
    bool holding() const { return holding_; }

private:
    bool holding_ = false;
};
