/*
 * Turns one window's capture state into paired acquire and release calls on a sleep inhibitor.
 */
#include "Sources/CaptureActivity.hpp"

#include "Support/SleepInhibitor.hpp"
#include "diagnostics/AppLog.hpp"

CaptureActivity::CaptureActivity(SleepInhibitor* inhibitor)
    : inhibitor_(inhibitor != nullptr ? *inhibitor : SleepInhibitor::system()) {}

CaptureActivity::~CaptureActivity() { setHolding(false); }

void CaptureActivity::setHolding(bool holding) {
    // Without this test a repeated true would acquire twice, while the destructor lets go only
    // once.
    if (holding == holding_) return;
    holding_ = holding;
    if (holding) inhibitor_.acquire();
    else inhibitor_.release();
    AppLog::lifecycle().info(holding ? "activity: held, a window takes rows"
                                     : "activity: released, the window takes no rows");
}
