/*
 * Builds the table of callbacks that the login chain uses to reach the rest of the program:
 * session, notices, database, migration, sync controller, Finder and the system extension. The
 * entries capture nothing and look up the shared objects when called, so building the table starts
 * no work. Where a window would be needed, several entries log the text or do nothing and return a
 * fixed result, so that the chain can continue without a user.
 */
#include "app/shell/YVLoginChainNeighbours.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/finder/menu/YVFinderMenuShow.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVFileControlActivation.h"
#include "app/localfolder/YVStorageSence.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/localfolder/migration/YVFilesMigrationHelper.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVOpenUrlTool.h"
#include "app/session/YVLoginSDK.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeManager.h"
#include "platform/time/Clock.h"

#include <memory>
#include <thread>

namespace {

// The drive web site's page after the transfer-by-code login; "%@" takes the tenant's domain.
constexpr const char* kPolicyRedirectFormat = "https://drive.%@/";

// Without windows: what would have been shown, and no answer.
int loggedPrompt(const char* what)
{
    YVLogInfo(YVLogCategoryLogin, "{}: no window to show it in", what);
    return 0;
}

} // namespace

YVLoginChainNeighbours YVLoginChainNeighbours::live()
{
    YVLoginChainNeighbours n;
    n.showLoginPageWith = [](const std::optional<std::string>& message) {
        YVLoginSDK::sharedSDK().showLoginPageWith(message);
    };
    // Ends the SDK's session first and then tells the sync controller; the login manager's own
    // state is reset separately, in logoutDidFinish.
    n.ssoLoginOut = [] {
        YVLoginSDK::sharedSDK().logout();
        YVCoreSyncController::sharedInstance().logout();
    };
    // The state is set to 0 before logOut(), so whatever logOut() runs finds the login already
    // marked as ended.
    n.logoutDidFinish = [] {
        auto& manager = YVLoginManager::defaultManager();
        manager.setLoginState(0);
        manager.logOut();
    };
    n.handOverLogin = [](const YVLogin& login) { YVLoginManager::defaultManager().ssoLoginFinished(login); };
    n.getAdminConfig = [] { YVLoginManager::defaultManager().getAdminConfig(); };
    // The windows' program brings its windows forward.
    n.activate = [] {};

    n.getSignInNotices = [](std::function<void(const std::optional<YVNoticeInfo>&)> answer) {
        YVNoticeManager::shareNoticeManager().getNoticeInfoWithLoginState(1, std::move(answer));
    };
    n.shouldShowNoticePop = [](const std::optional<YVNoticeModel>& notice) {
        return YVNoticeManager::shareNoticeManager().shouldShowNoticePop(notice);
    };
    // Goes with showNoticePopup below, which opens nothing: no popup is ever reported open, and
    // raising one has nothing to do.
    n.isNoticePopupOpen = [] { return false; };
    n.raiseNoticePopup = [] {};
    // With nobody to answer, the notice is treated as declined at once. cancelUpdate runs before
    // this call returns, so the caller must have its own state ready beforehand, and it must not
    // pass an empty function, since calling one throws.
    n.showNoticePopup = [](const YVNoticeModel& notice, std::function<void()> cancelUpdate) {
        YVLogInfo(YVLogCategoryLogin, "update notice {} has no popup here: the login goes on", notice.noticeUuid());
        cancelUpdate();
    };
    n.reloadReadNoticeList = [] { YVNoticeManager::shareNoticeManager().loadReadNoticeList(); };

    n.showAlertOnLoginWindow = [](const std::string& text) {
        YVLogInfo(YVLogCategoryLogin, "login alert without a window: {}", text);
    };
    // Only the title reaches the log; the other two texts are dropped.
    n.showReadOnlySheet = [](const std::string& title, const std::string&, const std::string&) {
        YVLogInfo(YVLogCategoryLogin, "read-only sheet without a window: {}", title);
    };
    n.openPolicyPage = [] {
        YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, kPolicyRedirectFormat, true);
    };

    n.connectSystemExtensionIfNeed = [] { YVCoreSyncController::sharedInstance().connectSystemExtensionIfNeed(); };
    n.stopSyncTask = [] { YVCoreSyncController::sharedInstance().stopSyncTask(); };
    // Reduces the returned pointer to success or failure: null means that the user's database
    // could not be set up.
    n.setupDatabase = [](const std::string& loginId, const std::string& userIdNo) {
        return YVSyncDataBaseMgr::shareManager().setupDatabaseWithUser(loginId, userIdNo) != nullptr;
    };
    n.hasPrivateFolder = [] { return YVUserInfo::singleUserInfo().isUserivatefolder(); };
    n.removePrivateFolder = [] { YVCoreSyncController::sharedInstance().removePrivateFolder(); };
    // Runs on the caller's thread and hands back the result directly, unlike the shared-folder
    // migration below, which reports through callbacks.
    n.startMigrationFileTask = [] { return YVFilesMigrationHelper::startMigrationFileTask(); };
    n.checkShareFolderNeedMigrate = [] { return YVFilesMigrationHelper::checkShareFolderNeedMigrate(); };
    n.startMigrateShareFolder = [](std::function<void(std::int64_t, std::int64_t)> progress,
                                   std::function<void(bool)> complete) {
        // The migration gets its own thread so that the caller is not held up. Both callbacks are
        // moved into the thread's closure and so outlive this call. The thread is detached and
        // cannot be joined, so the end of the work is known only through `complete`, and whatever
        // the callbacks refer to must still exist by then.
        std::thread([progress = std::move(progress), complete = std::move(complete)] {
            YVFilesMigrationHelper::startMigrateShareFolder(progress, complete);
        }).detach();
    };
    n.openMigrateWindow = [] {
        YVDocumentController::sharedDocumentController().openDocumentWithType(
            YVDocumentController::kShareMigrateDocumentType, true);
    };
    n.updateMigrateProgress = [](std::int64_t, std::int64_t) {};
    n.closeMigrateWindow = [] {
        auto& documents = YVDocumentController::sharedDocumentController();
        // Closing is allowed when the window was never opened or is already gone; the check also
        // keeps the pointer from being followed for a document that is not open.
        if (documents.hasOpenDocument(YVDocumentController::kShareMigrateDocumentType))
            documents.getDocumentByType(YVDocumentController::kShareMigrateDocumentType)->close();
    };
    n.reloadSyncConfig = [] { YVSyncDataBaseMgr::shareManager().reloadSyncConfig(); };
    // Drops the stored file rows and then clears the last sync time, so that no old time is left
    // standing for rows that are gone. Without an open database manager the second step is
    // skipped.
    n.clearFileInfo = [] {
        YVSyncDataBaseMgr::shareManager().deleteAllItemsFromFileInfo();
        if (auto db = YVSyncDataBaseMgr::shareManager().getDBMgr())
            db->setLastSyncTime(std::nullopt, true);
    };
    // Does nothing while no database manager is available, so it may be called before the database
    // is set up.
    n.removeAllFailedItems = [] {
        if (auto db = YVSyncDataBaseMgr::shareManager().getDBMgr())
            db->removeAllFailItems();
    };
    n.checkStorageSence = [] {
        // A fresh object serves each check, so it carries nothing over from an earlier one; time
        // comes from the shared platform clock.
        YVStorageSence saver(platform::Clock::shared());
        saver.checkStorageSence();
    };
    n.checkRootFolderMissing = [](std::function<void(YVSyncTarget, bool)> completion) {
        YVCoreSyncController::sharedInstance().checkRootFolderMissing(completion);
    };
    n.processAfterLoginFinish = [] { YVCoreSyncController::sharedInstance().processAfterLoginFinish(); };
    n.turnOnFinderSyncExtension = [] { YVFinderSyncChannelBridge::turnOnFinderSyncExtension(); };
    n.clearFinderSyncStatus = [] { YVFinderSyncBridge::shareBridge().clearFinderSyncStatus(); };
    // The bridge's status for the path is set first, then the icon message is sent with the same
    // 0, so that both sides agree.
    n.resetFinderStatus = [](const std::string& path) {
        YVFinderSyncBridge::shareBridge().updateSyncStatusWithSyncPath(path, 0);
        YVFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, 0, false, false);
    };
    n.loadDocumentViewerConfig = [] { YVFinderMenuShow::loadDocumentViewerConfig(); };
    n.openWelcomeWindow = [] {
        YVDocumentController::sharedDocumentController().openDocumentWithType(
            YVDocumentController::kHybridWelcomeDocumentType, true);
    };
    n.openPreferences = [] {
        YVDocumentController::sharedDocumentController().openDocumentWithType(
            YVDocumentController::kPreferenceDocumentType, true, true);
    };

    // Only the title is logged, and the result is always 0, the same as for the other logged
    // prompts; the caller has to treat 0 as no choice made.
    n.showSyncFolderChangedAlert = [](const std::string& title, const std::string&, const std::string&,
                                      const std::string&) { return loggedPrompt(title.c_str()); };
    n.showShareRootMissedAlert = [] { loggedPrompt("shared root missing"); };
    n.showContinueSetingAlert = [] { return loggedPrompt("continue with the sync settings"); };

    n.isSystemExtensionRunning = [] { return YVCoreSyncController::isSystemExtensionRunning(); };
    n.getESExtensionStatus = [] { return YVCoreSyncController::sharedInstance().getESExtensionStatus(); };
    n.getFullDiskPermissionStatus = [] {
        return YVCoreSyncController::sharedInstance().getFullDiskPermissionStatus();
    };
    n.makeActivation = [](std::function<void(bool)> block) {
        // One per process: the activation lives as long as the program.
        static std::unique_ptr<YVFileControlActivation> activation;
        // From the second call on, this returns before looking at `block`, so the block of the
        // first call is the one that stays in use.
        if (activation)
            return;
        YVFileControlActivation::Settings settings;
        // The block is in place before the request can answer.
        settings.startAtOnce = false;
        activation = std::make_unique<YVFileControlActivation>(std::move(settings));
        // An empty block is not installed; the request below is made either way.
        if (block)
            activation->setBlock(std::move(block));
        // `activation` already holds the object when the request goes out, so a further
        // makeActivation call caused by the answer stops at the check above instead of making a
        // second request.
        activation->setupSystemExtensionRequest();
    };
    // Unlike the full-disk prompt below, this one goes to the tips alert and returns its answer.
    n.showSecuritySettingPrompt = [] { return YVTipsAlert::shared().showOpenPrivateSecuritySettingAlert(); };
    n.showFullDiskPrompt = [] { return loggedPrompt("guard not armed"); };
    // Polls `done` on the calling thread, sleeping 10 ms between tries. The condition is tested
    // before the deadline, so it is checked at least once even with a bound of 0, and one that
    // comes true during the last sleep still counts. With a bound of 25 ms the tries fall at about
    // 0, 10, 20 and 30 ms, and the last gives false if `done` still fails. The wait can therefore
    // overrun the bound by a sleep, plus the time `done` itself takes.
    n.waitKeepingLoop = [](const std::function<bool()>& done, std::chrono::milliseconds bound) {
        // The steady clock keeps the bound right when the system time is changed during the wait.
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    return n;
}
