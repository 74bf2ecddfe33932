#include "app/localfolder/YVTipsAlert.h"

#include "app/logging/YVLog.h"

#include <atomic>

namespace {

class LoggingTips final : public YVTipsAlert
{
public:
    void showOnlineFileCopyOutAlert() override
    {
        YVLogInfo(YVLogCategoryUserAction, "tip not shown (no windows): Hybrid_Offline_OnlineCopy_Popup");
    }
};

std::atomic<YVTipsAlert*> installed{nullptr};

} // namespace

YVTipsAlert& YVTipsAlert::shared()
{
    if (auto* alerts = installed.load())
        return *alerts;
    static LoggingTips standIn;
    return standIn;
}

void YVTipsAlert::setShared(YVTipsAlert* alerts)
{
    installed.store(alerts);
}
