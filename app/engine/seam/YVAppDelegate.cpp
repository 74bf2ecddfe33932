/*
 * Supplies the delegate used while the application has installed none: its calls log or do
 * nothing. shared() looks up the installed pointer on each call, so a later setShared takes effect
 * at the next one.
 */
#include "app/engine/seam/YVAppDelegate.h"

#include "app/engine/seam/YVServerUpdateInfo.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"

#include <atomic>

namespace {
// Atomic because engine threads may read it while the program sets it; it does not own the
// delegate.
std::atomic<YVAppDelegate*> installedDelegate{nullptr};
} // namespace

int YVAppDelegate::loginStatus() const
{
    return 0;
}

void YVAppDelegate::refreshMainMenuWithSyncProgressInfo(std::int64_t total, std::int64_t finish)
{
    YVLogLocal(YVLogCategorySyncControl, "sync progress total: {}, finish: {}", total, finish);
}

void YVAppDelegate::abortModal() {}

void YVAppDelegate::toastUserNotification(const YVServerUpdateInfo& info, const std::optional<std::string>&)
{
    YVLogLocal(YVLogCategorySyncControl, "no notification window, change {} not shown", info.act);
}

void YVAppDelegate::clearAllUserNotification()
{
    YVLogInfo(YVLogCategorySyncControl, "no notification window, nothing to clear");
}

YVAppDelegate& YVAppDelegate::shared()
{
    static platform::NoDestructor<YVAppDelegate> logging;
    // Loaded once, so the test and the dereference use the same pointer even if setShared runs in
    // between.
    auto* delegate = installedDelegate.load();
    return delegate ? *delegate : *logging;
}

void YVAppDelegate::setShared(YVAppDelegate* delegate)
{
    installedDelegate.store(delegate);
}
