/*
 * Drives the application from launch to login and turns notifications into handler calls. Launch
 * runs in a fixed order: setup with its observers, the reachability monitor, the sync controller,
 * then the update check, whose answer either stops the launch or leads on to the login. Work that
 * arrives late, from timers, other threads or the notification center, holds a weak reference to
 * alive_ and does nothing once the delegate is gone. The login status is copied from here to the
 * login manager and the sync controller. A click on the status row is decided by replaceable facts
 * and carried out on the main queue.
 */
#include "app/shell/YVAppDelegate.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/finder/YVFileOperation.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVWatchFileSystemMgr.h"
#include "app/logging/YVDriveLogMgr.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVDocumentController.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"
#include "platform/core/MainQueue.h"
#include "platform/process/UrlOpener.h"
#include "platform/time/Clock.h"

#include "VantorSDK/Logger/VantorLogger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <any>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace yvshell {

namespace {

// The installer marker's stamp, read without following a link: its text, or for an empty marker of an older
// package its modification time; nothing when there is no marker (or something other than a file in its place).
std::optional<std::string> installerMarkerStamp(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a link, and O_NONBLOCK keeps
    // it from hanging on a pipe that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status
    {
    };
    // At most the first 256 bytes of the marker count as its stamp.
    std::string text(256, '\0');
    ssize_t length = -1;
    // The type is checked on the open descriptor, so the check and the read concern the same file.
    // For a directory or a device the length stays -1 and the result is none.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        length = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (length < 0)
        return std::nullopt;
    text.resize(static_cast<size_t>(length));
    // Line ends are dropped so that "7\n" and "7" are the same stamp.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // The nanoseconds are not padded: 1000 s and 5 ns give "modified 1000.5". That is enough here,
    // because stamps are only compared for equality and never read as numbers.
    if (text.empty())
        text = "modified " + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    return text;
}

// A boolean of a notification's user info, however it was boxed.
bool userInfoFlag(const platform::UserInfo& info, const std::string& key, bool fallback)
{
    const auto found = info.find(key);
    if (found == info.end())
        return fallback;
    // any_cast matches the exact type and gives null for any other, so each way of boxing needs
    // its own attempt. A value of a further type ends in the fallback, just like a missing key.
    if (const auto* flag = std::any_cast<bool>(&found->second))
        return *flag;
    if (const auto* number = std::any_cast<std::int64_t>(&found->second))
        return *number != 0;
    if (const auto* number = std::any_cast<int>(&found->second))
        return *number != 0;
    return fallback;
}

// Accepts a value boxed as std::int64_t or int. A missing key or another type, bool included,
// gives none, which lets the caller tell "not given" from 0.
std::optional<std::int64_t> userInfoInteger(const platform::UserInfo& info, const std::string& key)
{
    const auto found = info.find(key);
    if (found == info.end())
        return std::nullopt;
    if (const auto* number = std::any_cast<std::int64_t>(&found->second))
        return *number;
    if (const auto* number = std::any_cast<int>(&found->second))
        return *number;
    return std::nullopt;
}

} // namespace

// The facts are functions and not stored values, so every click asks for the state of that moment,
// and a caller of the constructor can pass others in their place.
YVAppDelegate::RowClickFacts YVAppDelegate::RowClickFacts::live()
{
    RowClickFacts facts;
    // The permission check's least form until the access-control link lands: nothing to prompt for.
    facts.checkPermissionForHybrid = [] {
        YVLogInfo(YVLogCategoryEndpoint, "no access-control extension link yet: permission not checked");
        // False lets decideRowClick() go on to its next question instead of choosing the help
        // page.
        return false;
    };
    facts.syncRootExistsOnDisk = [] {
        // Without a configured root directory the answer is false, and the path check is not
        // reached.
        const auto url = YVPreferences::getUrlFormatRootDirectory();
        return url && YVCommonDef::isExistSyncUrlPath(*url);
    };
    facts.isSyncSettingListEmpty = [] { return YVSyncDataBaseMgr::isSetingSyncListEmpty(); };
    facts.isExistSyncFailedItem = [] { return YVSyncDataBaseMgr::isExistSyncFailedItem(); };
    return facts;
}

// Takes over the menu and the settings but starts nothing: observers and timers come with the
// launch calls. The alive_ token holds the delegate's own address and is what late callbacks test
// before they touch it.
YVAppDelegate::YVAppDelegate(YVShellSettings settings, YVLaunchNeighbours neighbours,
                             std::unique_ptr<YVMainMenuModel> menu, RowClickFacts rowFacts)
    : settings_(std::move(settings)), neighbours_(std::move(neighbours)), menu_(std::move(menu)),
      rowFacts_(std::move(rowFacts)), chain_(YVLoginChainNeighbours::live()), session_(YVSessionNeighbours::live()), alive_(std::make_shared<YVAppDelegate*>(this))
{
}

YVAppDelegate::~YVAppDelegate()
{
    // The token goes first, so a callback that starts from here on finds it expired and leaves the
    // members alone while the timers are being cancelled.
    alive_.reset();
    if (updateCheckTimeout_)
        updateCheckTimeout_->cancel();
    if (loginRetry_)
        loginRetry_->cancel();
    if (aclAlert_)
        aclAlert_->cancel();
    if (migrateTimer_)
        migrateTimer_->cancel();
    // A timer that was never started is null, hence the test before each cancel.
    for (const auto& timer : {disconnectWait_, cookieAlert_, kickOutAlert_, wakeLogin_})
        if (timer)
            timer->cancel();
    removeObservers();
}

// Posts the block to the main queue and runs it only if the delegate still exists when its turn
// comes, so blocks may capture `this`. The token is tested but does not prolong the delegate's
// life, so the delegate must not be destroyed on another thread while a block runs.
void YVAppDelegate::onMain(std::function<void()> block)
{
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    platform::MainQueue::shared().post([alive, block = std::move(block)] {
        if (alive.lock())
            block();
    });
}

// ---- Login state

int YVAppDelegate::loginStatus() const
{
    return static_cast<int>(loginStatus_.load());
}

// The three holders differ: the delegate and the sync controller get the status as it is, the
// login manager only 2 or 0. A status of 1 is thus 1 for the controller but 0 for the login
// manager.
void YVAppDelegate::setLoginStatus(std::int64_t status)
{
    loginStatus_ = status;
    YVLoginManager::defaultManager().setLoginState(status == 2 ? 2 : 0);
    YVCoreSyncController::sharedInstance().setLoginStatus(static_cast<int>(status));
}

void YVAppDelegate::refreshMainMenuWithSyncProgressInfo(std::int64_t total, std::int64_t finish)
{
    onMain([this, total, finish] { menu_->refreshMainMenuWithSyncProgressInfo(total, finish); });
}

void YVAppDelegate::abortModal()
{
    // With no aborter installed there is nothing to end, and the call does nothing.
    if (modalAborter_)
        modalAborter_();
}

void YVAppDelegate::clearAllUserNotification()
{
    YVUserNotificationManager::defaultCenter().clearAllUserNotification();
}

// ---- Launch

void YVAppDelegate::awakeFromNib()
{
    menu_->initMainMenuStatus();
}

void YVAppDelegate::applicationWillFinishLaunching(const std::vector<std::string>& arguments)
{
    // A tray program has no dock icon to hide: the setting is only reported.
    YVLogInfo(YVLogCategorySyncControl, "dock hide enabled: {}", YVPreferences::isDockHideEnabled());
    // The marker is the package's, in a folder only root writes: each user records the install they have seen
    // in their own settings, so every user's application enables the extension once per install.
    if (const auto stamp = installerMarkerStamp(settings_.installerMarkerPath);
        stamp && YVUserDefaults::stringForKey(kInstallerMarkerSeenKey) != *stamp) {
        // Storing the stamp makes the next launch with the same marker skip this branch. A marker
        // with another stamp, or an empty one with a new modification time, runs it once more.
        YVUserDefaults::setObject(kInstallerMarkerSeenKey, *stamp);
        neighbours_.turnOnFinderSyncExtension();
    }
    // The argument counts at any position in the list.
    if (std::find(arguments.begin(), arguments.end(), kRedirectLogArgument) != arguments.end())
        neighbours_.redirectLogToDocumentFolder();
}

void YVAppDelegate::applicationDidFinishLaunching()
{
    neighbours_.loadReadNoticeList();
    // Registers the observers, among them the one for reachability changes, before the monitor
    // below is started.
    setup();
    reachabilityObservation_ = neighbours_.startReachabilityMonitor();
    // The sync controller builds its engine, watcher, job cache and operation queue.
    YVCoreSyncController::sharedInstance();
    // The login item stays off until the update check is decided, so that the user cannot log in
    // ahead of a forced update.
    menu_->setLoginMenuItemEnable(false);
    updateDrive([this](bool forced) {
        // After a forced update the launch stops here: the update ends with a relaunch or a quit.
        if (forced) {
            // Returning here leaves the login item disabled and the request timer unstarted.
            YVLogInfo(YVLogCategoryUpgrade, "forced update found at launch; no login");
            return;
        }
        neighbours_.startRequestTimer();
        menu_->setLoginMenuItemEnable(true);
        tryOpenLoginAfterLaunchDrive();
    });
}

void YVAppDelegate::setup()
{
    YVDriveLogMgr::shareInstance();
    // Observers are in place before servicesReady() tells the neighbours to go on, so a
    // notification posted from there is not missed.
    addObservers();
    configMenuLanguage();
    servicesReady();
    recordUserInfo();
    updateFolderLocalized();
    if (auto logger = YVLogRecord::shared().logger())
        logger->addAttribute("C_OSVersion", YVDevice::sharedDevice().systemVersion());
}

void YVAppDelegate::servicesReady()
{
    neighbours_.servicesReady();
}

// Gives the logger the user's id, mail domain and enciphered name, each only when it can be had. A
// missing id does not keep the name from being recorded, but an empty name ends the method.
void YVAppDelegate::recordUserInfo()
{
    auto logger = YVLogRecord::shared().logger();
    if (!logger)
        return;
    if (const auto idNum = YVPreferences::getUserIDNum(); idNum && !idNum->empty()) {
        logger->setUserId(*idNum);
        logger->addAttribute("C_UserID", *idNum);
    }
    const std::string userName = YVPreferences::lastUsername();
    if (userName.empty())
        return;
    // Only a name with exactly one "@" has a domain: "user@corp" gives "corp", while "user" and
    // "a@b@c" add no attribute.
    if (const auto at = userName.find('@'); at != std::string::npos && userName.find('@', at + 1) == std::string::npos)
        logger->addAttribute("C_UserDomain", userName.substr(at + 1));
    // Never in the clear: the address is enciphered under the device's product name.
    if (const auto enciphered = YVStringAdditions::AESEncrypt(userName, YVDevice::sharedDevice().productName()))
        logger->addAttribute("C_UserEmail", *enciphered);
}

// Rebuilds the localized folder names below the sync root, but only when the table of names has
// changed since it was last recorded in the preferences. Without a sync root there is nothing to
// rebuild.
void YVAppDelegate::updateFolderLocalized()
{
    const std::string root = YVPreferences::getLocationSyncRootPath();
    if (root.empty())
        return;
    // Without a strings file the table built into YVFileOperation is compared, otherwise the file
    // at the configured path.
    const bool changed = settings_.englishStringsPath.empty()
                             ? YVPreferences::isFolderLocalizedTextChanged(std::string(YVFileOperation::englishFolderNames()))
                             : YVPreferences::isFolderLocalizedUpdateNeeded(settings_.englishStringsPath);
    if (!changed)
        return;
    std::error_code error;
    // Only the direct children of the root are visited. If the root cannot be opened, the error
    // code overload gives an empty range instead of throwing, and the error is logged after the
    // loop.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        // A separate error code keeps trouble with one entry from being reported as a failure to
        // list the root.
        std::error_code entryError;
        const auto localized = entry.path() / ".localized";
        // Folders that carry no ".localized" are skipped, so none gets localized names that it did
        // not have before.
        if (!entry.is_directory(entryError) || !std::filesystem::exists(localized, entryError))
            continue;
        // The folder's names are made anew from the changed table.
        std::filesystem::remove_all(localized, entryError);
        YVFileOperation::copyFolderLocalized(entry.path().string());
    }
    if (error)
        YVLogError(YVLogCategorySyncControl, "sync root not listed for its folder names: {}", error.message());
}

// Asks for the update notice and calls the completion on the main queue with whether the update is
// forced. The completion is called at most once, and not at all after the delegate has gone, so it
// may use the delegate freely.
void YVAppDelegate::updateDrive(std::function<void(bool forced)> completion)
{
    // Whichever comes first, the answer or the bound, decides; the other is dropped.
    auto decided = std::make_shared<std::atomic<bool>>(false);
    // The answer may come on another thread, after the delegate is gone: only the main queue touches it.
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    auto decide = [this, alive, decided, completion](std::optional<YVLaunchNeighbours::UpdateNotice> notice) {
        // exchange() returns the earlier value, so even when the answer and the bound arrive
        // together on two threads, just one of them sees false and goes on. Both copies of this
        // closure share the flag through its pointer.
        if (decided->exchange(true))
            return;
        platform::MainQueue::shared().post([this, alive, notice, completion] {
            if (!alive.lock())
                return;
            // Stops the bound when the answer came first.
            if (updateCheckTimeout_)
                updateCheckTimeout_->cancel();
            // No notice, as after the bound has passed, counts as not forced.
            const bool forced = notice && notice->forceUpdate;
            // The download is started before the completion is told, since the caller ends the
            // launch on a forced update.
            if (forced)
                neighbours_.downLoadAndInstall();
            if (completion)
                completion(forced);
        });
    };
    // The bound is set before the question is asked, so an answer given at once already finds the
    // timer to cancel, and a neighbour that never answers cannot hold up the launch.
    updateCheckTimeout_ = platform::Clock::shared().schedule(kUpdateCheckBound, [decide] {
        YVLogInfo(YVLogCategoryNotice, "no update answer within {} s: no forced update", kUpdateCheckBound.count());
        decide(std::nullopt);
    });
    neighbours_.getUpdateNoticeBeforeLogin(decide);
}

void YVAppDelegate::readyForHybrid()
{
    neighbours_.readyForHybrid();
}

// Opens the welcome document once per user settings: the flag written at the end makes later calls
// return at the top. The preferences item is switched off along with the opening.
void YVAppDelegate::showHybridWelcomeIfFirstUse()
{
    if (YVPreferences::isUsedHybrid())
        return;
    YVDocumentController::sharedDocumentController().openDocumentWithType(
        YVDocumentController::kHybridWelcomeDocumentType, true);
    menu_->setItemEnabled(YVMainMenuModel::kPreferences, false);
    YVPreferences::setUsedHybrid(true);
}

// Logs in at once when the network is there, else looks once more after kLoginRetryDelay. There is
// no further attempt from here. The hybrid part is made ready in both cases, before the network is
// asked.
void YVAppDelegate::tryOpenLoginAfterLaunchDrive()
{
    readyForHybrid();
    if (neighbours_.isNetworkReachable()) {
        loginYorvi();
        return;
    }
    // Still unreachable then: the reachability change brings the login.
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    loginRetry_ = platform::Clock::shared().schedule(kLoginRetryDelay, [this, alive] {
        // This test covers the call of onMain(), which reads a member. onMain() tests again when
        // the block's turn comes, because the delegate may go in between.
        if (!alive.lock())
            return;
        onMain([this] {
            if (neighbours_.isNetworkReachable())
                loginYorvi();
            else
                YVLogInfo(YVLogCategoryLogin, "network still unreachable {} s after launch", kLoginRetryDelay.count());
        });
    });
}

void YVAppDelegate::loginYorvi()
{
    requestLogin();
}

// ---- Observers

void YVAppDelegate::observe(const std::string& name, const std::string& handler,
                            std::function<void(const platform::Notification&)> run)
{
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        name, [alive, handler, run = std::move(run)](const platform::Notification& notification) {
            // The observer holds only the weak token, so a notification that arrives after the
            // delegate's end is ignored.
            if (!alive.lock())
                return;
            // An observer registered with an empty function only logs the notification's name and
            // the handler's.
            if (run)
                run(notification);
            else
                YVLogInfo(YVLogCategorySyncControl, "{} ({}): not handled yet", notification.name, handler);
        });
    // The token is kept beside the name because the observation is tied to it; removeObservers()
    // ends them all by clearing the list.
    observers_.emplace_back(name, std::move(token));
}

void YVAppDelegate::addObservers()
{
    // A second call changes nothing; otherwise each handler would run twice for one notification.
    if (!observers_.empty())
        return;
    // Three cases reach the handler: no user info gives none, user info without a usable
    // "loginEnable" gives true, and a usable one gives its value.
    observe(YVUpdateLoginButtonNotification, "updateLoginMenuItem:", [this](const platform::Notification& note) {
        updateLoginMenuItem(note.userInfo.empty() ? std::nullopt
                                                  : std::optional<bool>(userInfoFlag(note.userInfo, "loginEnable", true)));
    });
    observe(YVSSOLoginDidFinishedNotification, "ssoLoginFinished:",
            [this](const platform::Notification& note) { ssoLoginFinished(note); });
    observe(YVSSOLoginDidFailedNotification, "ssoLoginFailed:",
            [this](const platform::Notification& note) { ssoLoginFailed(note); });
    observe(YVCMSLoginDidFinishedNotification, "loginDidFinish:",
            [this](const platform::Notification& note) { loginDidFinish(note); });
    observe(YVCMSLoginDidFailedNotification, "sessionSSOLoginDidFail:",
            [this](const platform::Notification& note) { sessionSSOLoginDidFail(note); });
    // The handler gets a pointer to the notification, valid only during the call, so it must copy
    // whatever it needs later.
    observe(YVCMSDidDisconnectedNotification, "sessionDidDisconnect:",
            [this](const platform::Notification& note) { sessionDidDisconnect(&note); });
    observe(YVRrefreshCookieErrorNotification, "refreshCookieFail:",
            [this](const platform::Notification&) { refreshCookieFail(); });
    // A missing or differently boxed state reaches the handler as none and not as 0.
    observe(YVSyncStateChangedNotification, "syncStatusChanged:", [this](const platform::Notification& note) {
        syncStatusChanged(userInfoInteger(note.userInfo, YVSyncStateKey));
    });
    observe(yvdetermine::kSyncFailedNotification, "syncFailedNote:",
            [this](const platform::Notification&) { syncFailedNote(); });
    observe(kSyncRootFolderChangedNotification, "syncRootFolderChanged:",
            [this](const platform::Notification&) { syncRootFolderChanged(); });
    observe(YVWatchFileSystemMgr::kDissmissSyncLocationNotification, "dissmissSyncLocation:",
            [this](const platform::Notification& note) {
                // The notification is captured by value, because the reference may no longer be
                // valid when the main queue runs the block.
                onMain([this, note] { dissmissSyncLocation(note); });
            });
    observe(YVWatchFileSystemMgr::kFirstLayerRootFolderChange, "dissmissedFirstLayerRootFolderLocation:",
            [this](const platform::Notification& note) { dissmissedFirstLayerRootFolderLocation(note); });
    // Without a readable status the handler gets -1.
    observe(kReachabilityChangedNotification, "netWorkStatusChanged:", [this](const platform::Notification& note) {
        netWorkStatusChanged(userInfoInteger(note.userInfo, kNetworkStatusKey).value_or(-1));
    });
    observe(YVDReadOnlyLogoutNotification, "readOnlyLogout:",
            [this](const platform::Notification&) { readOnlyLogout(); });
    // A badge flag that is missing or of an unknown type counts as false.
    observe(kNBadgeStatusChangedNotification, "nBadgeStatusChanged:", [this](const platform::Notification& note) {
        nBadgeStatusChanged(userInfoFlag(note.userInfo, YVNotificationObjectKey, false));
    });
    observe(YVSyncStopOperationFailedNotification, "syncStopOperationFailed:",
            [this](const platform::Notification&) { syncStopOperationFailed(); });
    observe(kWorkspaceWillSleepNotification, "receiveSleepNote:",
            [this](const platform::Notification& note) { receiveSleepNote(note.name); });
    observe(kWorkspaceDidWakeNotification, "receiveWakeNote:",
            [this](const platform::Notification& note) { receiveWakeNote(note.name); });
    observe(kHybridWelcomeDocumentNotification, "closeWelcomeDocumentNote:",
            [this](const platform::Notification&) { closeWelcomeDocumentNote(); });
    observe(kShowDevelopSelectionNotification, "showDevelopSelection:",
            [this](const platform::Notification&) { onMain([this] { menu_->showEnvMenu(); }); });
}

void YVAppDelegate::removeObservers()
{
    // The emptied list also lets addObservers() register everything anew.
    observers_.clear();
}

// Lists the names in the order of registration.
std::vector<std::string> YVAppDelegate::observedNotifications() const
{
    std::vector<std::string> names;
    for (const auto& [name, token] : observers_)
        names.push_back(name);
    return names;
}

// ---- Row click and reopen

YVAppDelegate::RowClick YVAppDelegate::decideRowClick() const
{
    // The questions are asked in order of precedence, and the first that applies decides: a
    // permission to prompt for wins over everything about the sync state.
    if (rowFacts_.checkPermissionForHybrid())
        return RowClick::HelpPage;
    // With a root on disk and a sync list that is not empty, only failed items are worth showing.
    // If either is lacking, the questions below decide: a root with an empty list leads to the
    // preferences, unless the welcome document is open.
    if (rowFacts_.syncRootExistsOnDisk() && !rowFacts_.isSyncSettingListEmpty())
        return rowFacts_.isExistSyncFailedItem() ? RowClick::FailedItems : RowClick::Nothing;
    // While the welcome document is open, a click opens nothing beside it.
    if (YVDocumentController::sharedDocumentController().hasOpenDocument(
            YVDocumentController::kHybridWelcomeDocumentType))
        return RowClick::Nothing;
    return RowClick::Preferences;
}

void YVAppDelegate::statusRowClicked()
{
    onMain([this] {
        auto& documents = YVDocumentController::sharedDocumentController();
        // The decision is made inside the posted block, so it uses the facts and open documents at
        // the time the block runs, not those at the click.
        switch (decideRowClick()) {
        case RowClick::HelpPage:
            // The two texts are joined as they are, so any slash between them must be part of one
            // of them.
            platform::UrlOpener::open(settings_.helpSite + kRowHelpPath);
            break;
        case RowClick::FailedItems:
            documents.openDocumentWithType(YVDocumentController::kFailedItemsDocumentType, true);
            break;
        case RowClick::Preferences:
            documents.openDocumentWithType(YVDocumentController::kPreferenceDocumentType, true, false);
            break;
        case RowClick::Nothing:
            break;
        }
    });
}

void YVAppDelegate::reopen()
{
    // Takes the same path as the application's own reopen event.
    applicationShouldHandleReopen();
}

} // namespace yvshell
