#include "app/localfolder/YVDeleteAlertManager.h"

#include "app/logging/YVLog.h"

#include <atomic>

namespace {

// No answer without a question: every deletion waits until a real confirmation is installed.
class HoldingStandIn final : public YVDeleteAlertManager
{
public:
    void deleteAlert(const std::string&, std::int64_t, bool, bool, Completion) override
    {
        if (!logged_.exchange(true))
            YVLogInfo(YVLogCategoryFileWatch, "no delete confirmation installed: deletions are held");
    }
    void setIsEventDropped(bool) override {}
    void setIsStopWatch(bool) override {}

private:
    std::atomic<bool> logged_{false};
};

std::atomic<YVDeleteAlertManager*> installedDeleteAlertManager{nullptr};

} // namespace

YVDeleteAlertManager& YVDeleteAlertManager::share()
{
    if (auto* manager = installedDeleteAlertManager.load())
        return *manager;
    static HoldingStandIn standIn;
    return standIn;
}

void YVDeleteAlertManager::setShared(YVDeleteAlertManager* manager)
{
    installedDeleteAlertManager.store(manager);
}
