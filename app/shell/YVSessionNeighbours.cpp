/*
 * Binds each hook of the session and menu code to the program's shared objects. The lambdas
 * capture nothing and reach those objects only when called, so building the set touches neither
 * the database nor the sync controller. Two kinds of hook differ from plain forwarding: those that
 * must cope with a database that isn't open, and those that have only a fixed answer or a log line
 * here.
 */
#include "app/shell/YVSessionNeighbours.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/foundation/YVCommonTool.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/serverapi/YVOpenUrlTool.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/shell/YVNoticeManager.h"
#include "platform/process/UrlOpener.h"

namespace {

// The drive web site of the tenant's domain ("%@" takes the domain).
constexpr const char* kDriveWebRedirectFormat = "https://drive.%@/";

} // namespace

YVSessionNeighbours YVSessionNeighbours::live()
{
    YVSessionNeighbours n;
    n.syncLogout = [] { YVCoreSyncController::sharedInstance().logout(); };
    n.clearResourceLocation = [] { YVNetworkConfig::clearResourceLocation(); };
    n.clearNoticePopupShowedInfo = [] { YVNoticeManager::shareNoticeManager().clearNoticePopupShowedInfo(); };
    n.saveCookies = [](const std::string& userName) { return YVLoginCookieManager::saveCookieDataToKeyChain(userName); };
    // Control comes back from the relaunch call only while this process is still running, and
    // false tells the caller just that: it has to go on in the old process.
    n.relaunch = [] {
        YVCommonTool::relaunchApplication();
        return false;
    };
    n.isLoginListOpen = [] { return false; };
    n.removeDeliveredNotifications = [] { YVUserNotificationManager::defaultCenter().clearAllUserNotification(); };
    n.clearFinderSyncStatus = [] { YVFinderSyncBridge::shareBridge().clearFinderSyncStatus(); };
    n.closeDB = [] {
        // The manager may have no database to give, for example when none was opened; closing is
        // then simply left out.
        if (auto db = YVSyncDataBaseMgr::shareManager().getDBMgr())
            db->closeDB();
    };
    n.terminate = [] { YVLogInfo(YVLogCategoryLogin, "no event loop to end"); };
    n.openLocation = [](const std::string& path) { platform::UrlOpener::openLocation(path); };
    n.openUrl = [](const std::string& url) { platform::UrlOpener::open(url); };
    n.openDriveWeb = [] { YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, kDriveWebRedirectFormat, true); };
    n.showSheet = [](const std::string& message, const std::string& button) {
        YVAlertManager::shared().showAlertWithTitle(message, "", button, {});
    };
    // The && stops at a null database, so the caller gets false without a call through it;
    // otherwise the result is that of setLastSyncTime, which gets nullopt in place of a time.
    n.resetLastSyncTime = [] {
        auto db = YVSyncDataBaseMgr::shareManager().getDBMgr();
        return db && db->setLastSyncTime(std::nullopt, true);
    };
    n.processAfterLoginFinish = [] { YVCoreSyncController::sharedInstance().processAfterLoginFinish(); };
    n.isSyncEnginePaused = [] { return YVCoreSyncController::sharedInstance().isSyncEnginePaused(); };
    n.pauseSyncTask = [](bool pause) { YVCoreSyncController::sharedInstance().pauseSyncTask(pause); };
    // Does nothing, but is set all the same: calling an empty std::function throws
    // std::bad_function_call.
    n.setApplicationMenuTitle = [](const std::string&) {};
    return n;
}
