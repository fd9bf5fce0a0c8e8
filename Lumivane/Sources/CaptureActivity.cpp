#include "Sources/CaptureActivity.hpp"

#include "diagnostics/AppLog.hpp"

void CaptureActivity::setHolding(bool holding) {
    if (holding == holding_) return;
    holding_ = holding;
    AppLog::lifecycle().info(holding ? "activity: held, a window takes rows"
                                     : "activity: released, the window takes no rows");
}
