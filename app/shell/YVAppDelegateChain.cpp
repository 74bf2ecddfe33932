// The application delegate's post-login chain: from a finished login to sync, with the shared-folder
// migration, the access guard's permission check and the missing sync root.
#include "app/shell/YVAppDelegate.h"

#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVFileExtraPropertyHelper.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/localfolder/YVWatchFileSystemMgr.h"
#include "app/logging/YVLog.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVLoginText.h"
#include "app/synctree/enums/YVSyncTarget.h"
#include "app/ui/model/YVSyncRootChange.h"
#include "platform/core/MainQueue.h"
#include "platform/process/UrlOpener.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <any>
#include <atomic>
#include <future>
#include <thread>

namespace yvshell {

namespace {

constexpr const char* kStatusImageLogin = "status_login";
constexpr const char* kStatusImageFailed = "sync failure";
constexpr int kFirstButton = 1000;
constexpr int kSecondButton = 1001;

void logSyncPathMissing()
{
    YVLogInfo(YVLogCategoryRootFolderMissing, "user syncpath is missing with last username：{}",
              YVPreferences::lastUsername());
}

} // namespace

int YVAppDelegate::askSyncFolderChanged()
{
    chain_.activate();
    return chain_.showSyncFolderChangedAlert(YVLoginText::text("sync folder changed alert title"),
                                             YVLoginText::text("sync folder changed alert content"),
                                             YVLoginText::text("sync folder changed alert set button"),
                                             YVLoginText::text("sync folder changed alert cancel button"));
}

// Entry of the chain once the session reports a login. Control then goes to postLoginStep, from
// there either straight to the two processAfter steps or through the shared-folder migration
// first, and ends in prepareForLaunchSync. Running sync tasks are stopped before the menu and user
// state change in the queued block.
void YVAppDelegate::loginDidFinish(const platform::Notification&)
{
    chain_.connectSystemExtensionIfNeed();
    chain_.stopSyncTask();
    onMain([this] {
        // The menu's items again in the same order, their state kept: the view redraws every item.
        menu_->configMenuLanguage();
        postLoginStep();
    });
}

void YVAppDelegate::postLoginStep()
{
    callLoginMethod = false;
    // Must come before the migration starts: its completion and shareFolderMigrateComplete both
    // give up unless the status is 2.
    setLoginStatus(2);
    const auto info = YVLoginManager::defaultManager().loginInfo();
    const auto loginId = info.find("loginID");
    if (loginId == info.end() || loginId->second.empty()) {
        YVLogWarn(YVLogCategoryLogin, "no login id in the login information: the chain stops");
        return;
    }
    menu_->setUserName(loginId->second);
    YVPreferences::addUsername(loginId->second);
    // A database that does not open is only logged and the chain goes on. A user without a stored
    // number is passed as an empty string.
    if (!chain_.setupDatabase(loginId->second, YVPreferences::getUserIDNum().value_or("")))
        YVLogError(YVLogCategoryDB, "the database of {} did not open", loginId->second);
    if (!chain_.hasPrivateFolder())
        chain_.removePrivateFolder();
    // NO from the file migration is handled like a lost sync root: the stored root is dropped, the
    // user is asked, and neither processAfter step runs.
    if (!chain_.startMigrationFileTask()) {
        showPemraDriveMissAlert();
        return;
    }
    // Without a migration the two closing steps run at once. With one, the same two steps wait in
    // shareFolderMigrateComplete.
    if (!chain_.checkShareFolderNeedMigrate()) {
        processAfterLoginSuc();
        processAfterDidLoginBlock();
        chain_.getAdminConfig();
        return;
    }
    shareFolderMigrate();
}

void YVAppDelegate::shareFolderMigrate()
{
    // The result is ignored on purpose of the call's side effects: it may start the activation or
    // use up the one retry. With NO as argument no prompt is shown.
    checkPermissionForHybrid(false);
    menu_->setIcon(kStatusImageLogin);
    menu_->refreshMainMeunWithSyncStatus(0);
    menu_->setStatusRow("ic_cloud", "mig_status_ongoing");
    menu_->refreshMainMenuShareMigrate(false);
    chain_.openMigrateWindow();
    chain_.activate();
    migrateStart_ = platform::Clock::shared().steadyNow();
    // The migration's callbacks can outlive the delegate. They hold only this weak pointer, so a
    // callback that arrives after the destructor released alive_ returns without touching `this`.
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    chain_.startMigrateShareFolder(
        [this, alive](std::int64_t total, std::int64_t done) {
            if (alive.lock())
                onMain([this, total, done] { chain_.updateMigrateProgress(total, done); });
        },
        [this, alive](bool success) {
            if (!alive.lock())
                return;
            // `success` only changes the log line: a failed migration goes on to sync like a
            // finished one. The check of the status drops the completion when the user logged out
            // in the meantime.
            onMain([this, alive, success] {
                YVLogInfo(YVLogCategoryFileMigration, "{}", success ? "migrate success" : "migrate failed");
                if (loginStatus_.load() != 2)
                    return;
                // Keeps the window from flashing by. A migration that took 3 seconds leaves 7 to
                // wait on the timer; one that took 12 completes immediately.
                const auto shown = platform::Clock::shared().steadyNow() - migrateStart_;
                if (shown >= kMigrateWindowMinimum) {
                    shareFolderMigrateComplete();
                    return;
                }
                // The window stays up for the rest of the minimum.
                const auto rest = std::chrono::duration_cast<platform::Clock::Duration>(kMigrateWindowMinimum - shown);
                // The timer's callback returns to the main queue through onMain. A logout may fall
                // into this wait, which is why shareFolderMigrateComplete tests the status once
                // more.
                migrateTimer_ = platform::Clock::shared().schedule(rest, [this, alive] {
                    if (alive.lock())
                        onMain([this] { shareFolderMigrateComplete(); });
                });
            });
        });
}

void YVAppDelegate::shareFolderMigrateComplete()
{
    // Closed before the status is tested, so that the window also goes away when the login has
    // ended by now.
    chain_.closeMigrateWindow();
    if (loginStatus_.load() != 2)
        return;
    menu_->refreshMainMenuShareMigrate(true);
    // The sync configuration is loaded again after the migration and before the steps below start
    // to work with it.
    chain_.reloadSyncConfig();
    processAfterLoginSuc();
    processAfterDidLoginBlock();
}

void YVAppDelegate::showNoFolderRow()
{
    menu_->showSyncStatusMenuItem(true);
    menu_->setIcon(kStatusImageFailed);
    menu_->setStatusRow("ic_cloud", "tray_syncinfo_nofolder");
}

void YVAppDelegate::processAfterLoginSuc()
{
    menu_->refreshMainMenuAfterLogin();
    // The flag is set in the same pass, so the welcome window opens at the first login only, and
    // only then is the preferences item switched off here.
    if (!YVPreferences::isUsedHybrid()) {
        chain_.openWelcomeWindow();
        menu_->setItemEnabled(YVMainMenuModel::kPreferences, false);
        YVPreferences::setUsedHybrid(true);
    } else if (!statusMenuReachable_) {
        // No status menu on this desktop: the preferences stand for the program (the welcome window leads there).
        showSetting();
    }
    if (!YVPreferences::isUsedDrive()) {
        logSyncPathMissing();
        chain_.clearFileInfo();
        // YES means the guard cannot be used. This return leaves the used-drive flag unset, so the
        // next login takes this branch again instead of looking for a sync root.
        if (checkPermissionForHybrid(false)) {
            menu_->refreshMainMenuAfterNoPermission();
            return;
        }
        showNoFolderRow();
        chain_.turnOnFinderSyncExtension();
        // Sync waits for the user's choice of a sync root in the preferences.
    } else {
        ChooseFolderFinished();
    }
    // Set only after the branch above has read the old value. From now on startSync goes to
    // ChooseFolderFinished instead of showing the row for a missing folder.
    YVPreferences::setUsedDrive(true);
    if (YVPreferences::isAutoLoginEnabled())
        YVLoginCookieManager::saveCookieDataToKeyChain(YVPreferences::lastUsername());
    chain_.loadDocumentViewerConfig();
}

void YVAppDelegate::processAfterDidLoginBlock()
{
    // The order matters: the plain status comes first, so that the no-permission menu, when it
    // applies, is what remains.
    menu_->refreshMainMeunWithSyncStatus(0);
    if (checkPermissionForHybrid(false))
        menu_->refreshMainMenuAfterNoPermission();
}

// Checks the stored sync root before sync may start: guard usable, folder present on disk, folder
// owned by this user. Without a stored root the folder checks are skipped and the chain goes on to
// prepareForLaunchSync.
void YVAppDelegate::ChooseFolderFinished()
{
    const auto path = YVPreferences::getUrlFormatRootDirectory();
    if (checkPermissionForHybrid(false)) {
        menu_->refreshMainMenuAfterNoPermission();
        return;
    }
    if (path && !path->empty()) {
        if (!YVCommonDef::isExistSyncUrlPath(*path)) {
            showPemraDriveMissAlert();
            return;
        }
        const std::string userIdNo = YVPreferences::getUserIDNum().value_or("");
        const auto owner = YVFileExtraPropertyHelper::getExtraProperty(*path, YVSyncRootChange::kRootUserIdAttribute);
        // The root carries the number of its user as an attribute. With user 17, a root without
        // the attribute is marked 17 and used, one marked 17 is used as it is, and one marked 52,
        // or with a value that is not text, is refused through the missing-folder alert.
        if (owner.is_null()) {
            // The root is kept read-only, and an ordinary user may set an attribute only where it may write.
            YVRootFolderWriteAccess::withWriteAccess(*path, [&] {
                return YVFileExtraPropertyHelper::pendingExraAttribute(*path, userIdNo,
                                                                       YVSyncRootChange::kRootUserIdAttribute);
            });
        } else if (!owner.is_string() || owner.get<std::string>() != userIdNo) {
            YVLogWarn(YVLogCategoryRootFolderMissing, "sync root {} belongs to another user", *path);
            showPemraDriveMissAlert();
            return;
        }
    }
    chain_.checkStorageSence();
    prepareForLaunchSync();
}

void YVAppDelegate::prepareForLaunchSync()
{
    std::optional<YVSyncTarget> missing;
    // The callback writes to a local variable by reference, so it has to run before
    // checkRootFolderMissing returns. When several targets are missing, the last one reported is
    // kept.
    chain_.checkRootFolderMissing([&missing](YVSyncTarget target, bool isMissing) {
        if (isMissing)
            missing = target;
    });
    if (missing) {
        // A missing folder found at launch takes the same path as one reported by the file-system
        // watcher, by calling the handler directly with a notification built here. Sync is then
        // started by that handler after its alerts, not by the lines below.
        platform::Notification note;
        note.name = YVWatchFileSystemMgr::kFirstLayerRootFolderChange;
        note.userInfo["syncType"] = static_cast<std::int64_t>(*missing);
        dissmissedFirstLayerRootFolderLocation(note);
        return;
    }
    chain_.processAfterLoginFinish();
    menu_->refreshMainMenuWithPauseStatue(false);
    menu_->refreshMainMenuAfterFailureListsChanged();
    menu_->refreshMainMenuAfterRootFolderChanged();
}

// Until a login has set the used-drive flag there is no root to sync, so only the row is shown.
// Afterwards the full root check runs again, since the folder may have gone while the guard was
// down.
void YVAppDelegate::startSync()
{
    if (!YVPreferences::isUsedDrive()) {
        showNoFolderRow();
        return;
    }
    YVLogInfo(YVLogCategoryLogin, "start sync after systemExtension connected");
    menu_->refreshMainMeunWithSyncStatus(0);
    ChooseFolderFinished();
}

void YVAppDelegate::showPemraDriveMissAlert()
{
    logSyncPathMissing();
    chain_.clearFileInfo();
    chain_.removeAllFailedItems();
    YVPreferences::removeUrlFormatRootDirectory();
    menu_->refreshMainMenuWithSyncConfigEmpted(true);
    // Only the alert is limited to one at a time. The clearing above runs on every call, also
    // while an alert is open.
    if (haveShowAlert)
        return;
    menu_->showSyncStatusMenuItem(true);
    menu_->setStatusRow("ic_cloud", "tray_syncinfo_nofolder");
    // Set before the modal alert, because work that runs while it is open may call this method
    // again. dissmissedFirstLayerRootFolderLocation tests the same flag, so the two alerts do not
    // stack.
    haveShowAlert = true;
    const int answer = askSyncFolderChanged();
    // An answer that is neither button, as when the dialog is ended from outside, changes nothing
    // further.
    if (answer == kFirstButton)
        chain_.openPreferences();
    else if (answer == kSecondButton)
        menu_->refreshMainMenuAfterRootFolderChanged();
    haveShowAlert = false;
}

void YVAppDelegate::dissmissSyncLocation(const platform::Notification&)
{
    logSyncPathMissing();
    chain_.clearFileInfo();
    chain_.clearFinderSyncStatus();
    YVLogWarn(YVLogCategoryRootFolderMissing, "received dissmissSyncLocation notification");
    chain_.stopSyncTask();
    YVPreferences::removeUrlFormatRootDirectory();
    menu_->refreshMainMenuWithSyncConfigEmpted(true);
    // The stored root is already removed at this point, so cancelling does not bring it back: sync
    // needs a newly chosen folder.
    const int answer = askSyncFolderChanged();
    if (answer == kFirstButton)
        chain_.openPreferences();
}

void YVAppDelegate::dissmissedFirstLayerRootFolderLocation(const platform::Notification& notification)
{
    if (haveShowAlert)
        return;
    // Set on arrival and not in the queued block, so a second notification that comes before the
    // block runs is dropped.
    haveShowAlert = true;
    std::optional<std::string> sharedFolder;
    // Three cases: no user info leaves the optional unset, and the stored shared root is used
    // later; user info without a usable name gives an empty string, and the first reset is
    // skipped; a name is used as given. The call from prepareForLaunchSync carries only "syncType"
    // and so is the second case.
    if (!notification.userInfo.empty()) {
        sharedFolder = std::string();
        if (const auto found = notification.userInfo.find("sharedFolderName"); found != notification.userInfo.end()) {
            if (const auto* name = std::any_cast<std::string>(&found->second))
                sharedFolder = *name;
        }
    }
    // The folder is captured by value, as the notification may be gone when the block runs.
    onMain([this, sharedFolder] {
        YVLogWarn(YVLogCategoryRootFolderMissing, "received dissmissShareAndGroupSyncLocation notification");
        chain_.stopSyncTask();
        menu_->refreshMainMenuAfterRootFolderChanged();
        chain_.showShareRootMissedAlert();
        const std::string folder = sharedFolder ? *sharedFolder : YVPreferences::getShareFolderRootDirectory();
        if (!folder.empty())
            chain_.resetFinderStatus(folder);
        // Only the second button continues without the preferences; every other answer opens them.
        // Sync is started again in both branches.
        if (chain_.showContinueSetingAlert() == kSecondButton) {
            chain_.processAfterLoginFinish();
        } else {
            chain_.openPreferences();
            chain_.processAfterLoginFinish();
            const std::string shareRoot = YVPreferences::getShareFolderRootDirectory();
            if (!shareRoot.empty())
                chain_.resetFinderStatus(shareRoot);
        }
        // Cleared last, so the flag covers both alerts of this block.
        haveShowAlert = false;
    });
}

// ---- The access guard

bool YVAppDelegate::setupSystmeExtension()
{
    // The flag is shared with retryES: whichever comes first makes the activation, and the other
    // finds it made. No callback is passed here, as nobody waits for the outcome.
    if (activationMade_)
        return true;
    activationMade_ = true;
    chain_.makeActivation(nullptr);
    return false;
}

bool YVAppDelegate::askGuard(const std::function<bool()>& query)
{
    // The query blocks its thread for up to its bound; the event loop keeps turning meanwhile.
    auto answer = std::make_shared<std::atomic<int>>(-1);
    // The worker owns copies of the query and the answer, so an answer after the bound still
    // writes to valid memory and is ignored. The query must not throw: an exception leaving a
    // thread's function ends the process.
    std::thread([answer, query] { *answer = query() ? 1 : 0; }).detach();
    // The extra 100 milliseconds, 1100 in all, let a query that uses its full second still deliver
    // its answer.
    const auto bound =
        std::chrono::duration_cast<std::chrono::milliseconds>(kGuardQueryBound) + std::chrono::milliseconds(100);
    // Other main-queue work can run inside this wait, so callers must expect the delegate's state
    // to change across the call. Here -1 is no answer yet, 0 no and 1 yes; both -1 and 0 are
    // returned as NO.
    chain_.waitKeepingLoop([answer] { return answer->load() >= 0; }, bound);
    return answer->load() == 1;
}

bool YVAppDelegate::checkPermissionForHybrid(bool alert)
{
    bool existed = false;
    if (alert)
        existed = setupSystmeExtension();
    // An activation that existed before an alerting check skips this test and leaves the decision
    // to the queries below. In a silent check, or when the activation was only just made, an
    // extension that is not running settles it.
    if (!existed && !chain_.isSystemExtensionRunning())
        return true;
    // The prompt is queued, so the caller gets its YES without waiting for the user. The help page
    // is the first button of the full-disk prompt but the second of the security prompt.
    const auto prompt = [this](bool fullDisk) {
        onMain([this, fullDisk] {
            const std::string page = settings_.helpSite + kRowHelpPath;
            if (fullDisk) {
                if (chain_.showFullDiskPrompt() == kFirstButton)
                    platform::UrlOpener::open(page);
            } else if (chain_.showSecuritySettingPrompt() == kSecondButton) {
                platform::UrlOpener::open(page);
            }
        });
    };
    if (askGuard(chain_.getESExtensionStatus)) {
        if (askGuard(chain_.getFullDiskPermissionStatus)) {
            // An alerting check has already asked for the activation at the top.
            if (!alert)
                setupSystmeExtension();
            return false;
        }
        if (retried_) {
            if (alert)
                prompt(true);
            return true;
        }
        // Set before the retry because retryES may call this method again. The nested check then
        // finds it set and gives a final answer, so the recursion ends after one level.
        retried_ = true;
        return retryES(alert);
    }
    if (retried_) {
        if (alert)
            prompt(false);
        return true;
    }
    retried_ = true;
    return retryES(alert);
}

bool YVAppDelegate::retryES(bool alert)
{
    // With an activation already made there is nothing to wait for: the answer is NO, and the next
    // failing check finds retried_ set and answers YES. An alerting check has always set the flag
    // by now, so from checkPermissionForHybrid only silent checks reach the wait below.
    if (activationMade_)
        return false;
    activationMade_ = true;
    // 0 no answer yet, 1 activated, 2 refused.
    auto outcome = std::make_shared<std::atomic<int>>(0);
    chain_.makeActivation([outcome](bool activated) {
        // Only the first answer counts: the exchange succeeds only while the outcome is still 0.
        int expected = 0;
        outcome->compare_exchange_strong(expected, activated ? 1 : 2);
    });
    chain_.waitKeepingLoop([outcome] { return outcome->load() != 0; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kActivationWait));
    // A late answer changes nothing any more.
    int expected = 0;
    // Turns a missing answer into a refusal after the 10 seconds. If the activation answered just
    // before, the exchange fails and that answer stands.
    outcome->compare_exchange_strong(expected, 2);
    if (outcome->load() == 1)
        return checkPermissionForHybrid(alert);
    return false;
}

} // namespace yvshell
