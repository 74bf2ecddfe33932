/*
 * Keeps one process-wide atomic pointer to the alerts in use and falls back to an object that only
 * writes to the log.
 */
#include "app/localfolder/YVAlertManager.h"

#include "app/logging/YVLog.h"

#include <atomic>

namespace {

class LoggingAlerts final : public YVAlertManager
{
public:
    // The block is dropped without being run, so a caller must not wait for it.
    void showAlertWithTitle(const std::string& title, const std::string& andMessage, const std::string&, Block) override
    {
        YVLogInfo(YVLogCategoryUserAction, "alert not shown (no windows): {}: {}", title, andMessage);
    }
};

std::atomic<YVAlertManager*> installedAlerts{nullptr};

} // namespace

bool YVAlertManager::showAlertWithTwoButtonWithTitle(const std::string& title, const std::string& andMsssage,
                                                     const std::string&, const std::string&, Block, Block)
{
    YVLogInfo(YVLogCategoryUserAction, "question not asked (no windows): {}: {}", title, andMsssage);
    return false;
}

YVAlertManager& YVAlertManager::shared()
{
    // Loaded once, so the null test and the returned reference concern the same object even when
    // setShared runs in between.
    if (auto* alerts = installedAlerts.load())
        return *alerts;
    static LoggingAlerts standIn;
    return standIn;
}

void YVAlertManager::setShared(YVAlertManager* alerts)
{
    installedAlerts.store(alerts);
}
