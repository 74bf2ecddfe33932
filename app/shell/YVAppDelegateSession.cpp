// The application delegate's session ends and system events: logouts, disconnects and kick-outs, the
// network, sleep and wake, an engine that cannot be stopped, quitting and termination.
#include "app/shell/YVAppDelegate.h"

#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVLoginText.h"
#include "app/shell/YVMenuText.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/time/Clock.h"

#include <any>

namespace yvshell {

namespace {

// The disconnect's message and how to show it; none when the disconnect carries no message.
struct DisconnectMessage
{
    std::string text;
    // True shows the text as an alert over the login window, false puts it into the login page
    // itself.
    bool onTop = false;
};

std::optional<DisconnectMessage> disconnectMessage(const platform::Notification* notification)
{
    // netWorkStatusChanged passes null: a lost network has no message, and sessionDidDisconnect
    // treats that differently from a session ended with one.
    if (!notification)
        return std::nullopt;
    const auto& info = notification->userInfo;
    const auto text = info.find(YVCMSDidDisconnectedErrorKey);
    if (text == info.end())
        return std::nullopt;
    DisconnectMessage message;
    // A key whose value is not a string still counts as a message, with empty text, so the session
    // is ended and not resumed.
    if (const auto* value = std::any_cast<std::string>(&text->second))
        message.text = *value;
    if (const auto display = info.find(YVCMSDidDisconnectedErrorDisplayKey); display != info.end()) {
        if (const auto* flag = std::any_cast<bool>(&display->second))
            message.onTop = *flag;
        else if (const auto* number = std::any_cast<std::int64_t>(&display->second))
            message.onTop = *number != 0;
    }
    return message;
}

void closeAllDocuments()
{
    YVDocumentController::sharedDocumentController().closeAllDocuments();
}

} // namespace

// ---- The common logout steps

void YVAppDelegate::logoutDidFinishWithoutRefreshMainMenu()
{
    // A wake's keyring save still under way was for the session state that ends here.
    ++wakeSave_;
    // Callers that keep the login must set status 1 after this call, as sessionDidDisconnect does,
    // or it is lost here.
    setLoginStatus(0);
    callLoginMethod = false;
    closeAllDocuments();
    cancelIconSyncTimer();
}

void YVAppDelegate::logoutDidFinish()
{
    // The shared steps come first; what follows is only for a real logout. A kept login skips it
    // and gets its own menu state.
    logoutDidFinishWithoutRefreshMainMenu();
    menu_->refreshMainMenuAfrerLogout();
    session_.clearResourceLocation();
    session_.clearNoticePopupShowedInfo();
}

void YVAppDelegate::cancelIconSyncTimer()
{
    menu_->cancelIconSyncTimer();
}

void YVAppDelegate::stopShareFolderMigrate()
{
    if (menu_->syncStatusView().isMigrating())
        menu_->refreshMainMenuShareMigrate(true);
    if (migrateTimer_) {
        migrateTimer_->cancel();
        migrateTimer_.reset();
    }
}

void YVAppDelegate::doLogoutDrive(std::function<void()> block)
{
    auto run = [this, block = std::move(block)] {
        if (block)
            block();
        stopShareFolderMigrate();
    };
    // On the main thread the block runs before this returns, so receiveSleepNote has its logout
    // finished on return. From another thread it is only posted.
    if (platform::MainQueue::shared().isMainThread())
        run();
    else
        onMain(std::move(run));
}

void YVAppDelegate::SSOLoginOut()
{
    // The login framework and the sync controller.
    chain_.ssoLoginOut();
}

void YVAppDelegate::loginOutYorvi(bool sender)
{
    menuItemClicked(sender, "Logout");
    doLogoutDrive([this, sender] {
        // True comes from the menu and ends the session for good; false comes from
        // receiveSleepNote, and the wake picks the session up again.
        if (sender) {
            YVPreferences::setAutoLoginEnabled(false);
            SSOLoginOut();
            YVLogInfo(YVLogCategoryLogin, "User did logout");
            YVLoginCookieManager::cleanUpCookie(YVPreferences::lastUsername());
        } else {
            // Before sleep: the framework, the automatic login and the kept cookies stay.
            session_.syncLogout();
        }
        logoutDidFinish();
    });
}

// ---- Logouts the server forces

void YVAppDelegate::readOnlyLogout()
{
    YVPreferences::setAutoLoginEnabled(false);
    SSOLoginOut();
    logoutDidFinish();
    chain_.activate();
    chain_.showReadOnlySheet(YVLoginText::text("readOnly error title"), YVLoginText::text("readOnly error content"),
                             YVLoginText::text("readOnly error button"));
}

void YVAppDelegate::refreshCookieFail()
{
    // The first failure sets the status to 0, so further failures of the same session stop here
    // and do not log out or raise the alert twice.
    if (loginStatus_.load() != 2) {
        YVLogInfo(YVLogCategoryLogin, "cookie refresh failed while not logged in: ignored");
        return;
    }
    menu_->setLoginMenuItemEnable(true);
    YVPreferences::setAutoLoginEnabled(false);
    SSOLoginOut();
    logoutDidFinish();
    YVLoginCookieManager::cleanUpCookie(YVPreferences::lastUsername());
    // Opened after logoutDidFinish, which closes all documents; the delayed alert below needs this
    // window to sit on.
    openLoginDocument();
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    cookieAlert_ = platform::Clock::shared().schedule(kCookieAlertDelay, [this, alive] {
        if (alive.lock())
            onMain([this] { chain_.showAlertOnLoginWindow(YVLoginText::text("com_api_auth_error_alert")); });
    });
}

// ---- Disconnects and the network

void YVAppDelegate::sessionDidDisconnect(const platform::Notification* notification)
{
    haveShowAlert = false;
    // The engine stops at once; only the decision whether to keep, resume or end the login waits
    // for the timer.
    session_.syncLogout();
    // The network is asked a second later, from a timer: the tray stays responsive meanwhile.
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    // The message is read out now and captured by value, since the notification behind the pointer
    // need not outlive this call.
    disconnectWait_ = platform::Clock::shared().schedule(
        kDisconnectWait, [this, alive, message = disconnectMessage(notification)] {
            if (!alive.lock())
                return;
            onMain([this, message] {
                bool reachable = neighbours_.isNetworkReachable();
                // A yes must be confirmed by a second yes, while a single no is enough to count
                // the network as lost.
                if (reachable)
                    reachable = neighbours_.isNetworkReachable();
                if (!reachable && loginStatus_.load() == 2) {
                    // The session is kept: the network's return logs in again.
                    logoutDidFinishWithoutRefreshMainMenu();
                    // Must follow the call above, which sets 0. Status 1 makes
                    // shouldLoginWithCookie true, so the network's return logs in with the
                    // cookies.
                    setLoginStatus(1);
                    menu_->refreshMainMenuAfterKeepLogin();
                    return;
                }
                logoutDidFinishWithoutRefreshMainMenu();
                if (!message) {
                    // No message and a working network: log in again without asking. If the
                    // network is down, netWorkStatusChanged starts the login when it returns.
                    if (neighbours_.isNetworkReachable())
                        loginYorvi();
                    return;
                }
                // With a message the session is over, so the framework is logged out and the
                // cookies go too; otherwise the next request could restore them.
                SSOLoginOut();
                YVLoginCookieManager::cleanUpCookie(YVPreferences::lastUsername());
                if (message->onTop) {
                    openLoginDocument();
                    std::weak_ptr<YVAppDelegate*> stillAlive = alive_;
                    kickOutAlert_ = platform::Clock::shared().schedule(
                        kKickOutAlertDelay, [this, stillAlive, text = message->text] {
                            if (stillAlive.lock())
                                onMain([this, text] { chain_.showAlertOnLoginWindow(text); });
                        });
                } else {
                    displayLoginInterfaceWithErrorInfo(message->text);
                }
                setLoginStatus(0);
                menu_->refreshMainMenuAfrerLogout();
                // An empty block leaves only the share migration to stop, and on the main thread
                // that happens right away.
                doLogoutDrive({});
            });
        });
}

void YVAppDelegate::netWorkStatusChanged(std::int64_t status)
{
    YVLogInfo(YVLogCategorySystemStateChanged, "network connection changed: {}", status);
    if (status == -1 || status == 0) {
        // Cleared so that the first good report afterwards logs in. After reports 0, 1, 1 the
        // second 1 does nothing unless shouldLoginWithCookie holds.
        callLoginMethod = false;
        menu_->setItemHidden(YVMainMenuModel::kOpenFolder, true);
        menu_->setItemHidden(YVMainMenuModel::kDriveWeb, true);
        menu_->setStatusRowDetails("ic_networkError", "tray_syncinfo_network", "tray_syncinfo_notstable");
        menu_->setItemHidden(YVMainMenuModel::kResynchronize, true);
        menu_->setTooltip(YVMenuText::text("tray_syncinfo_notstable"));
        // With status 0 there is no session to end, so only the menu changes.
        if (loginStatus_.load() != 0)
            sessionDidDisconnect(nullptr);
        return;
    }
    if (!callLoginMethod || shouldLoginWithCookie()) {
        callLoginMethod = true;
        loginYorvi();
    }
}

// ---- Sleep and wake

void YVAppDelegate::receiveSleepNote(const std::string& name)
{
    YVLogInfo(YVLogCategorySystemStateChanged, "receiveSleepNote: {}", name);
    isSystemIdle_ = true;
    closeAllDocuments();
    // False keeps the cookies and the automatic login, which receiveWakeNote needs to carry the
    // session over a relaunch.
    loginOutYorvi(false);
}

void YVAppDelegate::receiveWakeNote(const std::string& name)
{
    YVLogInfo(YVLogCategorySystemStateChanged, "receiveWakeNote: {},  callLoinMethod: {}", name,
              callLoginMethod ? 1 : 0);
    // The keyring may wait for the user to unlock it: the save runs off the main queue and its answer comes back
    // to it, so the tray answers meanwhile.
    if (!keyring_)
        keyring_ = platform::DispatchQueue::create("wake keyring");
    // Marks this save. A logout or a later wake raises the counter again: a save marked 5 that
    // returns when the counter is 6 is out of date.
    const std::uint64_t wakeSave = ++wakeSave_;
    ++wakeSavesPending_;
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    // The function and the user name are copied on the calling thread, so the queue reads no
    // member of the delegate. Without a save function the answer is false.
    keyring_->async([this, alive, wakeSave, save = session_.saveCookies, userName = YVPreferences::lastUsername()] {
        const bool saved = save && save(userName);
        platform::MainQueue::shared().post([this, alive, wakeSave, saved] {
            if (alive.lock())
                wakeCookiesSaved(saved, wakeSave);
        });
    });
}

void YVAppDelegate::wakeCookiesSaved(bool saved, std::uint64_t wakeSave)
{
    // Counted down before the check below, so an outdated save is no longer pending either.
    --wakeSavesPending_;
    if (wakeSave != wakeSave_) {
        YVLogInfo(YVLogCategoryLogin, "the session changed while the cookies were kept at wake: no relaunch");
        // A logout that removed the kept cookies came before this save wrote them: they go again, after it.
        if (saved && !YVLoginCookieManager::getCookies())
            keyring_->async([userName = YVPreferences::lastUsername()] {
                YVLoginCookieManager::deleteCookieDataFromKeyChain(userName);
            });
        return;
    }
    if (saved) {
        YVLogInfo(YVLogCategoryLogin, "relaunch set, will relaunch");
        // Must be stored before the relaunch: the new process reads it in its first requestLogin.
        YVPreferences::setAutoRelaunchEnabled(true);
        if (session_.relaunch())
            return;
        // No new process: this one logs in again itself.
    }
    YVLogInfo(YVLogCategoryLogin, "relaunch set failed, will not relaunch");
    // Reached when the save or the relaunch failed. A flag left on would make this process's next
    // request pass for the first one after a relaunch.
    if (YVPreferences::isAutoRelaunchEnabled())
        YVPreferences::setAutoRelaunchEnabled(false);
    isSystemIdle_ = false;
    // Either a login was already started, or the network is down and its return will start one.
    if (callLoginMethod || !neighbours_.isNetworkReachable())
        return;
    // Set before the delay, so a network report meanwhile does not start a second login unless
    // shouldLoginWithCookie holds.
    callLoginMethod = true;
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    wakeLogin_ = platform::Clock::shared().schedule(kWakeLoginDelay, [this, alive] {
        if (alive.lock())
            onMain([this] { loginYorvi(); });
    });
}

// ---- An engine that cannot be stopped

void YVAppDelegate::syncStopOperationFailed()
{
    menu_->setIcon("sync failure");
    // Login, logout and quit are not in this list, so their rows stay as they were.
    for (int tag : {YVMainMenuModel::kPauseSync, YVMainMenuModel::kFailedItems, YVMainMenuModel::kNotices,
                    YVMainMenuModel::kOpenFolder, YVMainMenuModel::kResynchronize, YVMainMenuModel::kDriveWeb})
        menu_->setItemHidden(tag, true);
    menu_->setStatusRowDetails("ic_error", "tray_syncinfo_exception", "tray_syncinfo_quitApp");
    closeAllDocuments();
    cancelIconSyncTimer();
}

// ---- Quitting

void YVAppDelegate::quitApp(bool sender)
{
    menuItemClicked(sender, "Quit");
    closeAllDocuments();
    YVLogInfo(YVLogCategoryLogin, "User Quit App");
    // applicationWillTerminate also closes the documents and logs the sync out, so both steps must
    // bear being run twice.
    session_.syncLogout();
    session_.terminate();
}

void YVAppDelegate::applicationWillTerminate()
{
    closeAllDocuments();
    session_.removeDeliveredNotifications();
    session_.syncLogout();
    removeObservers();
    session_.clearFinderSyncStatus();
    // Comes last: the sync is logged out and the observers are removed before the database they
    // may use is closed.
    session_.closeDB();
}

} // namespace yvshell
