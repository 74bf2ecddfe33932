#pragma once

#include "app/engine/seam/YVAppDelegate.h"
#include "app/shell/YVLaunchNeighbours.h"
#include "app/shell/YVLoginChainNeighbours.h"
#include "app/shell/YVMainMenuModel.h"
#include "app/shell/YVSessionNeighbours.h"

#include "platform/core/NotificationCenter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DispatchQueue;
class ScheduledCall;
} // namespace platform

namespace yvshell {

// Paths the package or the tests decide.
struct YVShellSettings
{
    // Written by the package's installer at every install: the file-manager extension is enabled once per install,
    // at the user's next launch.
    std::string installerMarkerPath = "/var/lib/yorvi-sync/install-marker";
    // The English folder-name strings the ".localized" folders are made from: this file where one is named,
    // else the application's own resource.
    std::string englishStringsPath;
    // The host of the documentation site the status row's help page is on.
    std::string helpSite = "https://help.yorvi.com";
};

// The application delegate of the tray program: the login state, the launch sequence, the notifications
// the application listens to and the status menu's model. One object for the whole process, made by the
// program and installed with setShared. Everything runs on the main queue; the waits of the launch are
// continuations on timers, never blocking waits, so the tray stays responsive.
class YVAppDelegate final : public ::YVAppDelegate
{
public:
    static constexpr std::chrono::seconds kUpdateCheckBound{30};
    static constexpr std::chrono::seconds kLoginRetryDelay{10};
    static constexpr const char* kRedirectLogArgument = "-redirectLog";
    // The user default that keeps the stamp of the last installer marker this user's application acted on.
    static constexpr const char* kInstallerMarkerSeenKey = "InstallerMarkerSeen";
    static constexpr const char* kReachabilityChangedNotification =
        YVLaunchNeighbours::kReachabilityChangedNotification;
    static constexpr const char* kWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
    static constexpr const char* kWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
    static constexpr const char* kHybridWelcomeDocumentNotification = "YVHybridWelcomeDocumentNotification";
    // Five clicks on the version of the information pane: the developer-environment selection shows.
    static constexpr const char* kShowDevelopSelectionNotification = "YVShowDevelopSelectionNotification";
    static constexpr const char* kNBadgeStatusChangedNotification = "YVNBadgeStatusChangedNotification";
    static constexpr const char* kSyncRootFolderChangedNotification = "YVSyncRootFolderChangedNotification";
    // The path of the status row's help page.
    static constexpr const char* kRowHelpPath = "/de-sethy-detail";

    // What a click on the status row does.
    enum class RowClick { HelpPage, FailedItems, Nothing, Preferences };
    // The facts the row click decides on, and the permission check (YES: the extension cannot be used,
    // and its prompt was shown).
    struct RowClickFacts
    {
        std::function<bool()> checkPermissionForHybrid;
        std::function<bool()> syncRootExistsOnDisk;
        std::function<bool()> isSyncSettingListEmpty;
        std::function<bool()> isExistSyncFailedItem;
        static RowClickFacts live();
    };

    YVAppDelegate(YVShellSettings settings, YVLaunchNeighbours neighbours, std::unique_ptr<YVMainMenuModel> menu,
                  RowClickFacts rowFacts);
    ~YVAppDelegate() override;

    // ---- The engine's questions
    int loginStatus() const override;
    void refreshMainMenuWithSyncProgressInfo(std::int64_t total, std::int64_t finish) override;
    // The engine stopped: the window that runs modally ends without an answer (the installed aborter).
    void abortModal() override;
    // Logout: the notification gateway removes what it still tracks.
    void clearAllUserNotification() override;
    // The windows' way to end the running modal dialog; none: abortModal does nothing.
    void setModalAborter(std::function<void()> aborter) { modalAborter_ = std::move(aborter); }

    // 0 logged out, 1 session kept while disconnected, 2 logged in; handed to the login session (2 or 0)
    // and the sync controller.
    void setLoginStatus(std::int64_t status);

    YVMainMenuModel& statusMenu() { return *menu_; }

    // ---- The launch, in the platform's order
    void awakeFromNib();
    void applicationWillFinishLaunching(const std::vector<std::string>& arguments);
    void applicationDidFinishLaunching();
    void setup();
    void servicesReady();
    void recordUserInfo();
    void updateFolderLocalized();
    // The update check; the completion gets YES when a forced update was found. At most
    // kUpdateCheckBound: a silent notice service counts as no forced update.
    void updateDrive(std::function<void(bool forced)> completion);
    void tryOpenLoginAfterLaunchDrive();
    void readyForHybrid();
    // After a login: the welcome window, once per user (while it is open the preferences item is off).
    void showHybridWelcomeIfFirstUse();
    void addObservers();
    // Removes the default center's registrations (termination).
    void removeObservers();

    // ---- Menu commands
    // A login request (`loginYorvi:` without a sender): clears the sync-root alert flag first.
    void loginYorvi();
    // The status row was clicked: decided, then run.
    void statusRowClicked();
    RowClick decideRowClick() const;
    // A later start of the program asks for it (the reopen of the application): logged out, the login
    // window; logged in, the preferences.
    void reopen();
    // Whether the desktop shows the status menu; without one the preferences open after each login, the
    // window that stands for the program while logged in. Reachable unless told otherwise.
    void setStatusMenuReachable(bool reachable) { statusMenuReachable_ = reachable; }

    // ---- Login requests and outcomes
    static constexpr std::chrono::seconds kAclAlertDelay{2};
    // The login chain's neighbours (live() unless replaced).
    void setLoginChainNeighbours(YVLoginChainNeighbours neighbours) { chain_ = std::move(neighbours); }
    // `loginYorvi:` with the status menu's item as sender.
    void loginYorviFromMenu();
    bool shouldLoginWithCookie() const;
    void openLoginDocument();
    void displayLoginInterfaceWithErrorInfo(const std::string& text);
    // The failure code's message, never empty. Code 491 also opens the drive web page.
    std::string getLoginFailedString(std::int32_t code);
    void ssoLoginFinished(const platform::Notification& notification);
    void ssoLoginFailed(const platform::Notification& notification);
    void notUnlinkLogout();
    void sessionSSOLoginDidFail(const platform::Notification& notification);

    // ---- The post-login chain
    static constexpr std::chrono::seconds kMigrateWindowMinimum{10};
    static constexpr std::chrono::seconds kActivationWait{10};
    static constexpr std::chrono::seconds kGuardQueryBound{1};
    void loginDidFinish(const platform::Notification& notification);
    void postLoginStep();
    void shareFolderMigrateComplete();
    void processAfterLoginSuc();
    void processAfterDidLoginBlock();
    void ChooseFolderFinished();
    void prepareForLaunchSync();
    // The guard came up while logged in and the engine is stopped.
    void startSync();
    void showPemraDriveMissAlert();
    void dissmissSyncLocation(const platform::Notification& notification);
    void dissmissedFirstLayerRootFolderLocation(const platform::Notification& notification);
    // YES when the guard or its armed marks are missing.
    bool checkPermissionForHybrid(bool alert);
    bool retryES(bool alert);
    // YES when the activation object already existed.
    bool setupSystmeExtension();

    // ---- Session ends and system events
    static constexpr std::chrono::seconds kDisconnectWait{1};
    static constexpr std::chrono::milliseconds kCookieAlertDelay{500};
    static constexpr std::chrono::seconds kKickOutAlertDelay{2};
    static constexpr std::chrono::seconds kWakeLoginDelay{2};
    // The reachability notification's status: -1 unknown, 0 not reachable, anything else reachable.
    static constexpr const char* kNetworkStatusKey = "status";
    void setSessionNeighbours(YVSessionNeighbours neighbours) { session_ = std::move(neighbours); }
    void logoutDidFinish();
    void logoutDidFinishWithoutRefreshMainMenu();
    void cancelIconSyncTimer();
    void stopShareFolderMigrate();
    // From any thread: the block and the end of the migration display run on the main queue.
    void doLogoutDrive(std::function<void()> block);
    void SSOLoginOut();
    // `sender`: the menu's Logout (the user logged out); without: the logout before sleep.
    void loginOutYorvi(bool sender);
    void readOnlyLogout();
    void refreshCookieFail();
    // `notification` is null when the network handler calls it.
    void sessionDidDisconnect(const platform::Notification* notification);
    void netWorkStatusChanged(std::int64_t status);
    void receiveSleepNote(const std::string& name);
    void receiveWakeNote(const std::string& name);
    void syncStopOperationFailed();
    void quitApp(bool sender);
    // The platform's termination steps, after the event loop ended.
    void applicationWillTerminate();

    // ---- Menu commands (sender: the menu item was clicked; without: the application runs the command)
    void menuItemClicked(bool sender, const std::string& name);
    void openYorviPath(bool sender);
    void openYorvilink(bool sender);
    void showFailureItems(bool sender);
    void showSetting();
    void showEvnSetting(bool sender);
    void reSynchronize(bool sender);
    void showHelpPage(bool sender);
    void showNoticeList(bool sender);
    void pauseSync(bool sender);
    void configMenuLanguage();
    // The tray icon was activated: YES when something was done.
    bool applicationShouldHandleReopen();
    void showSyncStatusMenuItem(bool show);
    // Runs the command of the tray menu's item `tag`, as the menu's sender.
    void runMenuCommand(int tag);
    // `loginEnable` of the notification's user info; none: the notification had no user info.
    void updateLoginMenuItem(std::optional<bool> loginEnable);
    void nBadgeStatusChanged(bool unread);
    void closeWelcomeDocumentNote();
    // The "progressstate" of the notification's user info.
    void syncStatusChanged(std::optional<std::int64_t> state);
    void syncFailedNote();
    void syncRootFolderChanged();

    // The names the observer table registers, in its order (tests check the whole table).
    std::vector<std::string> observedNotifications() const;

    bool callLoginMethod = false;
    bool haveShowAlert = false;
    // The login id the status row shows (`sUserName`) is kept by the menu model: statusMenu().setUserName.
    bool isSystemIdle() const { return isSystemIdle_; }
    // A wake's keyring save has not been answered on the main queue yet.
    bool isKeepingCookiesAtWake() const { return wakeSavesPending_ > 0; }

private:
    void observe(const std::string& name, const std::string& handler,
                 std::function<void(const platform::Notification&)> run = {});
    // Runs `block` on the main queue unless the delegate is gone by then.
    void onMain(std::function<void()> block);
    // The login request's keychain decision, then the login page.
    void requestLogin();
    // Hands the login to the session, or holds it in the update popup.
    void checkNoticesThenHandOver(const YVLogin& login);
    void shareFolderMigrate();
    void showNoFolderRow();
    // The sync-root alert, modal: 1000 choose a folder, 1001 cancel.
    int askSyncFolderChanged();
    // A guard query answered on a worker while the event loop turns; NO when no answer within the bound.
    bool askGuard(const std::function<bool()>& query);

    YVShellSettings settings_;
    YVLaunchNeighbours neighbours_;
    std::unique_ptr<YVMainMenuModel> menu_;
    RowClickFacts rowFacts_;
    std::function<void()> modalAborter_;
    bool statusMenuReachable_ = true;
    // Read by engine threads too.
    std::atomic<std::int64_t> loginStatus_{0};
    bool isSystemIdle_ = false;
    std::vector<std::pair<std::string, platform::NotificationToken>> observers_;
    std::shared_ptr<platform::ScheduledCall> updateCheckTimeout_;
    std::shared_ptr<platform::ScheduledCall> loginRetry_;
    std::shared_ptr<void> reachabilityObservation_;
    YVLoginChainNeighbours chain_;
    std::shared_ptr<platform::ScheduledCall> aclAlert_;
    std::shared_ptr<platform::ScheduledCall> migrateTimer_;
    std::chrono::steady_clock::time_point migrateStart_;
    // The permission check's process-wide state: one activation, one retry.
    bool activationMade_ = false;
    bool retried_ = false;
    YVSessionNeighbours session_;
    std::shared_ptr<platform::ScheduledCall> disconnectWait_;
    std::shared_ptr<platform::ScheduledCall> cookieAlert_;
    std::shared_ptr<platform::ScheduledCall> kickOutAlert_;
    std::shared_ptr<platform::ScheduledCall> wakeLogin_;
    // The keyring's answer at wake, handled on the main queue: relaunch, or log in again in-process. A result
    // that a logout or a sleep overtook (`wakeSave` is no longer `wakeSave_`) only removes what a late save left
    // against a logout that removed the kept cookies.
    void wakeCookiesSaved(bool saved, std::uint64_t wakeSave);
    // Keyring calls at wake run here, off the main queue and in the order asked: an unlock prompt must
    // not freeze the tray.
    std::shared_ptr<platform::DispatchQueue> keyring_;
    // Counts wakes and what ends the session state a wake's save was for (logouts, sleep).
    std::uint64_t wakeSave_ = 0;
    int wakeSavesPending_ = 0;
    // Cleared first in the destructor: blocks still queued see it gone and do nothing.
    std::shared_ptr<YVAppDelegate*> alive_;
};

} // namespace yvshell
