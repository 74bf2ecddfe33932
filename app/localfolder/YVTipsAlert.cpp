/*
 * Stands in for alert windows by writing to the log and answering at once, so callers never wait
 * for a user. Callers go through the shared instance, which is an installed object or a built-in
 * one; both conflict forms end in one logging helper that differs only in its note about the
 * missing row.
 */
#include "app/localfolder/YVTipsAlert.h"

#include "app/localfolder/YVConflictView.h"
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

// Atomic, so one thread can install alerts while another looks them up.
std::atomic<YVTipsAlert*> installedTipsAlert{nullptr};

int logConflict(const YVConflictView& view, bool hasRow)
{
    const auto& fields = view.view();
    YVLogInfo(YVLogCategoryUserAction,
              "conflict not asked (no windows), both copies kept{}: {}\nlocal: {} ({})\nserver: {} ({})",
              hasRow ? "" : ", no database row", fields.fileNameTextField, fields.localFileInfoTextField,
              fields.timeTextField, fields.serverFileInfoTextField, fields.serverTimeTextField);
    return YVTipsAlert::kConflictAnswerClosed;
}

} // namespace

YVTipsAlert& YVTipsAlert::shared()
{
    if (auto* alerts = installedTipsAlert.load())
        return *alerts;
    // Built on the first call that finds nothing installed, then reused.
    static LoggingTips standIn;
    return standIn;
}

void YVTipsAlert::setShared(YVTipsAlert* alerts)
{
    installedTipsAlert.store(alerts);
}

int YVTipsAlert::showConflictAlertWithAccessoryView(YVConflictView& view)
{
    return logConflict(view, true);
}

int YVTipsAlert::showConflictAlertWithAccessoryView2(YVConflictView& view)
{
    return logConflict(view, false);
}

int YVTipsAlert::showOpenPrivateSecuritySettingAlert()
{
    YVLogInfo(YVLogCategoryUserAction, "tip not shown (no windows): open private security setting");
    return 0;
}
