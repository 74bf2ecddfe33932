#include "app/shell/YVHeadlessStart.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/YVSyncTreeWork.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVUnfinishedDownloads.h"
#include "app/finder/YVFileOperation.h"
#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/finder/YVGuardOpenRequests.h"
#include "app/finder/YVOpenWithChannelBridge.h"
#include "app/finder/menu/YVFinderMenuAction.h"
#include "app/finder/menu/YVFinderMenuShow.h"
#include "app/foundation/YVFoundationServices.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVConflictView.h"
#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/localfolder/YVDeleteBurstRule.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/logging/LogManager.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetworkGroupFolderSource.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVHeadlessKeepLocal.h"
#include "app/shell/YVHeadlessProbe.h"
#include "app/synctree/enums/YVSyncTarget.h"
#include "app/ui/model/YVUserNotificationGateway.h"
#include "platform/core/NoDestructor.h"
#include "platform/core/TextEscape.h"
#include "platform/http/HttpTransport.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr const char* kLastUsernameKey = "LastUsername";
// The database's batch interval while logged in, as the end of the post-login chain sets it.
constexpr double kLoggedInBatchInterval = 2.0;
// The login record's keys the server code reads.
constexpr const char* kLoginCookieKey = "cookie";
constexpr const char* kLoginDomainIdKey = "domainID";
// While waiting for the engine operation's release, a launch that was still on its way is stopped again.
constexpr std::chrono::milliseconds kReleasePoll{50};
// The clear of every badge reaches the helper within this bound at a stop, or is given up.
constexpr std::chrono::milliseconds kBadgeClearBound{3000};
constexpr std::chrono::milliseconds kStopAgainEvery{1000};

// The root folder kind of a path below the sync root, by its first component.
std::optional<YVSyncTarget> targetOfPath(const std::string& path)
{
    const auto end = path.find('/', 1);
    const std::string root = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (root == YVMyDriveFolderName)
        return YVSyncTarget::Personal;
    if (root == YVSharedFolderName)
        return YVSyncTarget::Share;
    if (root == YVGroupFolderName)
        return YVSyncTarget::Group;
    if (root == YVPublicFolderName)
        return YVSyncTarget::Public;
    return std::nullopt;
}

// The administrator's blocked extensions as the controller keeps them: none when the answer is no
// success, empty when the drive is not among its services.
std::optional<std::vector<std::string>> fetchAdminFilterList()
{
    const auto domainId = YVLoginManager::defaultManager().loginInfo()[kLoginDomainIdKey];
    const auto answer = YVServerDataModel::getAdminFilterFileList(domainId);
    if (!answer || !answer->is_object())
        return std::nullopt;
    const auto code = answer->find("returnCode");
    if (code == answer->end() || !code->is_number_integer() || code->get<long long>() != 0)
        return std::nullopt;
    std::vector<std::string> extensions;
    const auto services = answer->find("services");
    const bool drive = services != answer->end() && services->is_array() &&
                       std::find(services->begin(), services->end(), "drive") != services->end();
    const auto listed = answer->find("extensions");
    if (drive && listed != answer->end() && listed->is_array()) {
        for (const auto& extension : *listed) {
            if (extension.is_string())
                extensions.push_back(extension.get<std::string>());
        }
    }
    return extensions;
}

} // namespace

bool YVHeadlessStart::start(const YVHeadlessOptions& options, const YVHeadlessSession& session, std::string& error)
{
    YVFoundationServices::install();
    applySession(session);
    // The per-user folder is known from here on: the log goes there.
    YVLogSetup();
    YVLogInfo(YVLogCategorySyncControl, "headless start for user {}", session.userIdNo);
    applyNetwork(options);
    if (!placeSyncRoot(options, error) || !openDatabase(session, error)) {
        YVLogError(YVLogCategorySyncControl, "headless start failed: {}", error);
        return false;
    }
    const bool firstRun = YVSyncDataBaseMgr::isSetingSyncListEmpty();
    if (firstRun && !targetOfPath(options.select)) {
        error = "the selection " + options.select + " is not in one of the sync root's four root folders";
        YVLogError(YVLogCategorySyncControl, "headless start failed: {}", error);
        return false;
    }
    // No task runs yet: whatever waits in the download folder was cut off in an earlier run.
    YVUnfinishedDownloads::removeLeftovers(YVPreferences::getLocationSyncRootPath());
    installServices(session);
    // A first pass that cannot reach the server would only fail request after request.
    if (const auto cause = YVHeadlessProbe::reachServer()) {
        error = *cause;
        return false;
    }
    // With a push broker, the login session's finish begins sync.
    if (options.mqtt)
        return true;
    return beginSync(options.select, error);
}

bool YVHeadlessStart::beginSync(const std::string& selectedPath, std::string& error)
{
    // A first start applies its selection, which starts sync; a later one starts sync as a login does.
    if (YVSyncDataBaseMgr::isSetingSyncListEmpty())
        return writeSelection(selectedPath, error);
    YVLogInfo(YVLogCategorySyncControl, "sync settings kept; --select not used");
    startSync();
    return true;
}

void YVHeadlessStart::applySession(const YVHeadlessSession& session)
{
    std::vector<platform::HttpCookie> cookies;
    for (const auto& [name, value] : session.cookies)
        cookies.emplace_back(name, value);
    YVLoginCookieManager::setCookies(std::move(cookies));

    auto& login = YVLoginManager::defaultManager();
    login.setCmsInfo(session.cmsInfo);
    // The login record holds the session cookie's presence, not its value.
    login.setLoginInfo({{kLoginCookieKey, "1"}, {kLoginDomainIdKey, session.domainId}});
    login.setUserid(session.userId);

    // The id number first: it names the per-user folder the other values are kept in, which the login
    // makes (settings, database and logs go there; the user's eyes only).
    YVPreferences::setUserIDNum(session.userIdNo);
    std::error_code failure;
    const std::filesystem::path personal = YVPreferences::newPersonalLogDirectory();
    if (!personal.empty() && std::filesystem::create_directories(personal, failure))
        std::filesystem::permissions(personal, std::filesystem::perms::owner_all, failure);
    YVPreferences::setDomainID(session.domainId);
    YVUserDefaults::setObject(kLastUsernameKey, session.userId);
    YVPreferences::setDataBaseUserId(session.userIdNo);
}

void YVHeadlessStart::applyNetwork(const YVHeadlessOptions& options)
{
    platform::HttpTransport::shared().setSettings(networkSettings(options));
}

platform::HttpSettings YVHeadlessStart::networkSettings(const YVHeadlessOptions& options)
{
    platform::HttpSettings settings;
    if (options.caFile)
        settings.caBundle = *options.caFile;
    // The first entry that matches wins: the named routes before the catch-all.
    for (const auto& route : options.routes)
        settings.connectTo.push_back(
            platform::HttpConnectTo{route.from.host, route.from.port, route.to.host, route.to.port});
    if (options.connectTo) {
        std::string host = options.connectTo->host;
        // curl's connect-to takes an IPv6 address in brackets as well.
        settings.connectTo.push_back(platform::HttpConnectTo{"", 0, std::move(host), options.connectTo->port});
    }
    return settings;
}

bool YVHeadlessStart::placeSyncRoot(const YVHeadlessOptions& options, std::string& error)
{
    std::string root;
    if (options.syncRootParent) {
        std::error_code failure;
        const auto parent = std::filesystem::absolute(*options.syncRootParent, failure);
        if (failure) {
            error = "the sync root's parent " + *options.syncRootParent + " cannot be resolved";
            return false;
        }
        root = YVPathText::appendingPathComponent(parent.lexically_normal().string(),
                                                  YVPreferences::fixedLocationRootName());
        YVPreferences::setUrlFormatRootDirectory(root);
    } else if (YVPreferences::getLocationSyncRootPath().empty()) {
        root = YVPreferences::defaultYorviRootDirectory();
        YVPreferences::setUrlFormatRootDirectory(root);
    } else {
        YVLogInfo(YVLogCategorySyncControl, "sync root from the settings: {}",
                  YVPreferences::getLocationSyncRootPath());
        return true;
    }
    std::error_code failure;
    std::filesystem::create_directories(root, failure);
    if (failure) {
        error = "the sync root " + root + " cannot be made: " + failure.message();
        return false;
    }
    YVLogInfo(YVLogCategorySyncControl, "sync root: {}", root);
    return true;
}

bool YVHeadlessStart::openDatabase(const YVHeadlessSession& session, std::string& error)
{
    if (!YVSyncDataBaseMgr::shareManager().setupDatabaseWithUser(session.userId, session.userIdNo)) {
        error = "the database of user " + session.userIdNo + " cannot be opened";
        return false;
    }
    return true;
}

bool YVHeadlessStart::writeSelection(const std::string& selectedPath, std::string& error)
{
    if (!YVSyncDataBaseMgr::isSetingSyncListEmpty()) {
        YVLogInfo(YVLogCategorySyncControl, "sync settings kept; --select not used");
        return true;
    }
    const auto target = targetOfPath(selectedPath);
    if (!target) {
        error = "the selection " + selectedPath + " is not in one of the sync root's four root folders";
        return false;
    }
    makeRootFolders();
    auto& controller = YVCoreSyncController::sharedInstance();
    controller.setLoginStatus(YVCoreSyncController::kLoginStatusLoggedIn);
    YVSyncDataBaseMgr::shareManager().setDBTimeInterval(kLoggedInBatchInterval);
    const nlohmann::json selection = nlohmann::json::array(
        {{{"fullPath", selectedPath}, {"isFolder", 1}, {"syncType", static_cast<std::int64_t>(*target)}}});
    controller.startSyncWithSelectedPaths(selection, std::vector<std::string>{});
    if (YVSyncDataBaseMgr::isSetingSyncListEmpty()) {
        error = "the selection " + selectedPath + " cannot be written";
        return false;
    }
    YVLogInfo(YVLogCategorySyncControl, "selection written: {}", selectedPath);
    return true;
}

void YVHeadlessStart::makeRootFolders()
{
    // The sync root stands with its four root folders from the first start on, also those whose storage
    // is not selected (empty, with their translated names), before the first pass watches the root.
    const std::string root = YVPreferences::getLocationSyncRootPath();
    for (const auto name : {YVMyDriveFolderName, YVSharedFolderName, YVGroupFolderName, YVPublicFolderName}) {
        const std::string folder = YVPathText::appendingPathComponent(root, std::string(name));
        if (!YVFileOperation::createDirectoryAndIcon(folder, root))
            YVLogError(YVLogCategorySyncControl, "root folder not made: {}", folder);
    }
}

void YVHeadlessStart::installServices(const YVHeadlessSession& session)
{
    installSyncServices([] { startSync(); });
    YVUserInfo::singleUserInfo().setUseridx(session.userIdNo);
}

void YVHeadlessStart::installSyncServices(std::function<void()> startSync)
{
    YVNetworkGroupFolderSource::install();
    // Badges go to the Finder bridge; failed items and read-only marks to the user's database and disk.
    YVFinderExtensionHelper::install();
    // The file manager's context menu: its items and their actions.
    YVFinderMenuAction::install();
    auto& controller = YVCoreSyncController::sharedInstance();
    controller.setAdminFilterFetch(fetchAdminFilterList);
    // The engine's passes build the tree with the tree manager and decide with the shared decider.
    controller.syncEngine().setTreeWork(std::make_shared<YVSyncTreeWork>());
    // When the guard starts after the engine stopped, sync starts again as at a login.
    YVESConnector::setLaunchServices({[] { return YVCoreSyncController::sharedInstance().isSyncEngineStoped(); },
                                      [] { return YVCoreSyncController::sharedInstance().loginStatus(); },
                                      std::move(startSync)});
}

namespace {

std::atomic<std::uint64_t>& tasksRunCount()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

} // namespace

YVOpenWithChannelBridge& YVHeadlessStart::installOpenWith(std::function<int()> loginStatus)
{
    const auto settings = openWithSettings(std::move(loginStatus));
    // The opens the guard holds for other programs are served with the same checks and downloads.
    YVGuardOpenRequests::Settings guardOpens;
    guardOpens.loginStatus = settings.loginStatus;
    guardOpens.isReadyForSync = settings.isReadyForSync;
    guardOpens.createDownLoadTaskByOpenWith = settings.createDownLoadTaskByOpenWith;
    YVGuardOpenRequests::install(std::move(guardOpens));
    return YVOpenWithChannelBridge::install(settings);
}

YVOpenWithChannelBridge::Settings YVHeadlessStart::openWithSettings(std::function<int()> loginStatus)
{
    YVOpenWithChannelBridge::Settings settings;
    settings.loginStatus = std::move(loginStatus);
    settings.isReadyForSync = [] { return YVCoreSyncController::sharedInstance().isReadyForSync(); };
    settings.createDownLoadTaskByOpenWith = [](const std::string& path) {
        YVCoreSyncController::createDownLoadTaskByOpenWith(path);
    };
    return settings;
}

void YVHeadlessStart::installTaskExecutor()
{
    YVCoreSyncManager::defaultManager().setDispatchActionMaker([] {
        tasksRunCount().fetch_add(1, std::memory_order_relaxed);
        return std::make_unique<YVDispatchSyncAction>();
    });
}

std::uint64_t YVHeadlessStart::tasksRun()
{
    return tasksRunCount().load(std::memory_order_relaxed);
}

void YVHeadlessStart::installToasts()
{
    // Lives for the process: engine and push threads may deliver a notice while it exits.
    static platform::NoDestructor<YVUserNotificationGateway> gateway(YVUserNotificationGateway::Settings{});
    YVUserNotificationManager::setDefaultCenter(&*gateway);
}

namespace {

// The conflict question without windows: both versions kept, no side chosen by comparing clocks.
class HeadlessConflictAnswer final : public YVTipsAlert
{
public:
    void showOnlineFileCopyOutAlert() override
    {
        YVLogInfo(YVLogCategoryUserAction, "tip not shown (no windows): Hybrid_Offline_OnlineCopy_Popup");
    }
    int showConflictAlertWithAccessoryView(YVConflictView& view) override { return answer(view); }
    int showConflictAlertWithAccessoryView2(YVConflictView& view) override { return answer(view); }

private:
    static int answer(const YVConflictView& view)
    {
        std::cout << "conflict, both versions kept: "
                  << platform::text::escapeControls(view.view().localFileInfoTextField) << std::endl;
        return kConflictAnswerKeepBoth;
    }
};

} // namespace

void YVHeadlessStart::installConflictAnswer()
{
    static platform::NoDestructor<HeadlessConflictAnswer> answer;
    YVTipsAlert::setShared(&*answer);
}

void YVHeadlessStart::installDeleteHold(bool confirmAll)
{
    YVDeleteBurstRule::Settings settings;
    settings.movedAwayAsks = false;
    settings.confirmAll = confirmAll;
    settings.howToLetGo = "to delete them on the server as well, start the program again with --confirm-deletions";
    static platform::NoDestructor<YVDeleteBurstRule> rule(std::move(settings));
    YVDeleteAlertManager::setShared(&*rule);
}

void YVHeadlessStart::startSync()
{
    auto& controller = YVCoreSyncController::sharedInstance();
    controller.setLoginStatus(YVCoreSyncController::kLoginStatusLoggedIn);
    // A vanished folder of the settings loses its rows; the windows will offer the choices the tray
    // application makes then, both of which start sync. A vanished sync root is not looked into (every
    // row would go): the controller's launch reports it.
    const std::string root = YVPreferences::getLocationSyncRootPath();
    std::error_code failure;
    if (!root.empty() && std::filesystem::is_directory(root, failure)) {
        controller.checkRootFolderMissing([](YVSyncTarget target, bool missing) {
            if (missing)
                YVLogWarn(YVLogCategoryRootFolderMissing, "folder of the sync settings missing, sync type: {}",
                          static_cast<std::int64_t>(target));
        });
    }
    controller.processAfterLoginFinish();
    YVFinderMenuShow::loadDocumentViewerConfig();
}

bool YVHeadlessStart::isReadyForRequests()
{
    return YVCoreSyncController::sharedInstance().isReadyForSync();
}

void YVHeadlessStart::commitSettingTopics()
{
    auto rows = YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>{});
    YVCoreSyncController::sharedInstance().commitTopicsBy(rows);
}

void YVHeadlessStart::keepLocal(const std::string& relativePath)
{
    YVHeadlessKeepLocal(relativePath).ask();
}

bool YVHeadlessStart::stop(std::chrono::milliseconds bound, bool syncStarted)
{
    YVLogInfo(YVLogCategorySyncControl, "headless stop");
    bool released = true;
    if (syncStarted) {
        auto& controller = YVCoreSyncController::sharedInstance();
        // Logged out first: a restart that is still due then ends without starting an operation.
        controller.setLoginStatus(YVCoreSyncController::kLoginStatusLoggedOut);
        controller.stopSyncTask();
        const auto start = std::chrono::steady_clock::now();
        auto lastStop = start;
        while (!(controller.isOperationDealloc() && controller.engineOperationNames().empty())) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start >= bound) {
                released = false;
                YVLogError(YVLogCategorySyncControl, "engine operation not released {} ms after the stop",
                           bound.count());
                break;
            }
            if (now - lastStop >= kStopAgainEvery) {
                controller.stopSyncTask();
                lastStop = now;
            }
            std::this_thread::sleep_for(kReleasePoll);
        }
    }
    // Every badge goes, as when the application terminates; the helper gets the clear before the exit.
    YVFinderSyncBridge::shareBridge().clearFinderSyncStatus();
    YVFinderSyncBridge::shareBridge().waitUntilSent(kBadgeClearBound);
    auto& databases = YVSyncDataBaseMgr::shareManager();
    const bool written = databases.flushPendingFiles();
    if (!written)
        YVLogError(YVLogCategorySyncControl, "database rows left unwritten at stop");
    YVSyncDataBaseMgr::clear();
    LogManager::instance().flush();
    return released && written;
}

std::chrono::milliseconds YVHeadlessStart::passIntervalWithoutPush()
{
    constexpr double kDefaultSeconds = 60;
    return YVUserDefaults::secondsForKey("PassIntervalWithoutPush", kDefaultSeconds);
}
