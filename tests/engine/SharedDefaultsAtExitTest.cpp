// Transfers, push notices and timers end on worker threads that may still run while the process exits; the
// default bridges and services they reach when none is installed must still work then.
#include "app/database/YVDatabaseServices.h"
#include "app/engine/YVSyncFileHandleHelper.h"
#include "app/engine/YVToastManager.h"
#include "app/engine/seam/YVAppDelegate.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/build/YVTreeBuildServices.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

bool defaultsWork()
{
    YVOpenWithBridge::shared().fileDownLoadSuccess("/nonexistent/a.txt");
    YVAppDelegate::shared().clearAllUserNotification();
    YVFinderSyncBridge::shareBridge().clearFinderSyncStatus();
    YVTreeBuildServices::shared().deliverNotificationForCancelSharedFolder("Team");
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon("/nonexistent/a.txt", 1, false, false);
    YVDatabaseServices::shared().sendMessageToUpdateFinderIcon("/nonexistent/a.txt", 1, false, false);
    YVToastManager::sharedManager().toastTooltips(
        YVToolTipsDetail::tooltipsWithUser("ann", "a.txt", YVToastManager::kFileLock));
    return YVToastManager::localizedText("noti_lock") == "File locked" &&
           YVUserNotificationManager::defaultCenter().infotextOfUserNotificationAlertWidth() ==
               YVUserNotificationManager::kDefaultInfotextWidth;
}

TEST(SharedDefaultsAtExit, StillWorkWhileTheProcessExits)
{
    if (yvtest::inFreshProcess()) {
        yvtest::useThenExitAndCheck(
            [] {
                defaultsWork();
                // The engine's own tree services, installed once, are reached the same way.
                YVSyncFileHandleHelper::installTreeBuildServices();
                YVTreeBuildServices::shared().deliverNotificationForCancelSharedFolder("Team");
            },
            defaultsWork);
    }
    yvtest::TestHome home;
    std::filesystem::create_directories(home.home());
    const platform::ProcessResult result = yvtest::runThisTestInFreshProcess();
    EXPECT_TRUE(result.succeeded()) << result.describe();
}

} // namespace
