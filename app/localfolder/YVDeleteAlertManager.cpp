#include "app/localfolder/YVDeleteAlertManager.h"

#include "app/localfolder/YVDeleteBurstRule.h"

#include <atomic>

namespace {

std::atomic<YVDeleteAlertManager*> installedDeleteAlertManager{nullptr};

} // namespace

YVDeleteAlertManager& YVDeleteAlertManager::share()
{
    if (auto* manager = installedDeleteAlertManager.load())
        return *manager;
    // No answer without a question: what would be asked about waits until a real confirmation is installed.
    static YVDeleteBurstRule standIn;
    return standIn;
}

void YVDeleteAlertManager::setShared(YVDeleteAlertManager* manager)
{
    installedDeleteAlertManager.store(manager);
}
