#pragma once
// One window's declaration that it is taking rows. While it holds, the app's sleep inhibitor
// keeps the computer from going idle or to sleep (a logind inhibitor, held while any window
// captures; see SleepInhibitor). Each begin is matched by exactly one end, and a holder that
// goes while holding lets go.
class SleepInhibitor;

class CaptureActivity {
public:
    /// Holds through `inhibitor` (the app's one unless a suite hands in its own).
    explicit CaptureActivity(SleepInhibitor* inhibitor = nullptr);
    ~CaptureActivity();
    CaptureActivity(const CaptureActivity&) = delete;
    CaptureActivity& operator=(const CaptureActivity&) = delete;

    /// true: held from now on (logged once); false: released (logged once). Repeats of the
    /// current state do nothing.
    void setHolding(bool holding);
    bool holding() const { return holding_; }

private:
    SleepInhibitor& inhibitor_;
    bool holding_ = false;
};
