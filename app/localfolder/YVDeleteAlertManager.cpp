#include "app/localfolder/YVDeleteAlertManager.h"

#include "platform/core/MainQueue.h"

#include <atomic>

namespace {

class ConfirmingStandIn final : public YVDeleteAlertManager
{
public:
    void deleteAlert(const std::string&, std::int64_t, bool, bool, Completion complete) override
    {
        if (complete)
            platform::MainQueue::shared().post([complete = std::move(complete)] { complete(true); });
    }
    void setIsEventDropped(bool) override {}
    void setIsStopWatch(bool) override {}
};

std::atomic<YVDeleteAlertManager*> installed{nullptr};

} // namespace

YVDeleteAlertManager& YVDeleteAlertManager::share()
{
    if (auto* manager = installed.load())
        return *manager;
    static ConfirmingStandIn standIn;
    return standIn;
}

void YVDeleteAlertManager::setShared(YVDeleteAlertManager* manager)
{
    installed.store(manager);
}
