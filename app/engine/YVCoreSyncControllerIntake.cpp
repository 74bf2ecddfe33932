// The controller's job intake and push topics. Defined in yv_engine_core.

#include "app/engine/seam/YVCoreSyncController.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCacheManager.h"
#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/seam/YVAppDelegate.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVServerUpdateInfo.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVDriveTopic.h"
#include "app/session/records/YVMqttTopicCommit.h"

#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace {

// Drops every trailing slash but never the last remaining character: "/a/b//" gives "/a/b", and
// "/" stays "/".
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A number or a text of a record, as text.
std::optional<std::string> textOf(const nlohmann::json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return found->get<std::string>();
    // Integers are tested before the general number case, which would also accept them and send
    // them through a double. Booleans, arrays and objects fall through to no text.
    if (found->is_number_integer())
        return std::to_string(found->get<std::int64_t>());
    if (found->is_number())
        return fmt::format("{}", found->get<double>());
    return std::nullopt;
}

// The longest a topic request may take: a selection change waits for it holding the controller's lock.
constexpr std::chrono::seconds kTopicRequestBound{30};

// Requests made in its scope end, as cancelled, once the bound has passed or the thread's own token fires.
class BoundedRequestScope
{
public:
    // The thread's current token is read in the initializer list, before the body installs the new
    // one; it would otherwise find its own token as the outer one.
    explicit BoundedRequestScope(std::chrono::nanoseconds bound)
        : token_(platform::CancelToken::create()), outer_(platform::CancelToken::current())
    {
        static const auto queue = platform::DispatchQueue::create("com.syncop.topicbound");
        timer_ = std::make_unique<platform::DispatchTimer>(queue);
        // The callbacks hold the token itself and not this object, so one that runs late, while
        // the scope is being destroyed, still fires a living token.
        timer_->start(bound, bound, false, [token = token_] { token->fire(); });
        if (outer_)
            outerCallback_ = outer_->onFire([token = token_] { token->fire(); });
        // Installed last, once the timer and the outer token can both fire the new token.
        scope_ = std::make_unique<platform::CancelToken::Scope>(token_);
    }
    ~BoundedRequestScope()
    {
        // The token is uninstalled first, so the thread no longer runs under it while the timer
        // and the outer callback are taken down.
        scope_.reset();
        timer_->cancel();
        // The outer token may outlive this scope; without the removal it would keep one callback,
        // and the token held by it, for each request made.
        if (outer_ && outerCallback_ != 0)
            outer_->removeCallback(outerCallback_);
    }
    // A copy would remove the same outer callback a second time.
    BoundedRequestScope(const BoundedRequestScope&) = delete;
    BoundedRequestScope& operator=(const BoundedRequestScope&) = delete;

private:
    std::shared_ptr<platform::CancelToken> token_;
    std::shared_ptr<platform::CancelToken> outer_;
    platform::CancelToken::CallbackId outerCallback_ = 0;
    std::unique_ptr<platform::DispatchTimer> timer_;
    std::unique_ptr<platform::CancelToken::Scope> scope_;
};

} // namespace

// Hands the job straight to the engine, without the merging that server updates go through in the
// cache.
void YVCoreSyncController::addJobToSyncEngine(const std::shared_ptr<YVJobInfo>& job)
{
    if (job)
        syncEngine().addJob(job);
}

void YVCoreSyncController::onServerUpdate(const YVServerUpdateInfo* info,
                                          const std::optional<std::string>& serverChange)
{
    if (!info)
        return;
    // The notification comes before the job is built, so it is raised even for an update that
    // yields no job.
    YVAppDelegate::shared().toastUserNotification(*info, serverChange);
    if (auto job = YVJobInfo::jobInfoWithServerUpdate(info))
        cacheManager().addJobToCache(job);
}

bool YVCoreSyncController::isCopyingFileEvent(const YVJobInfo&) const
{
    // Linux has no type code or 1904 creation date of a file being copied in; the watcher reports a
    // written file only once the writer has closed it.
    return false;
}

void YVCoreSyncController::observeServerCache()
{
    // The cache drains itself at the end of every addition; an addition of nothing drains what waits.
    cacheManager().addJobToCache(nullptr);
}

// Builds the job for a user's request on one path, clears the failed items it covers, updates the
// Finder status and hands the job to the engine. Folders are recognised by a trailing slash alone:
// "/r/Docs/" becomes a folder job for "/r/Docs", while "/r/Docs" becomes a file job.
void YVCoreSyncController::addTaskToJobQueue(const std::string& path, YVChangeEvent event)
{
    auto& controller = sharedInstance();
    const bool isFolder = path.size() > 1 && path.back() == '/';
    auto job = std::make_shared<YVJobInfo>();
    job->localPath = withoutTrailingSlash(path);
    job->isFolder = isFolder;
    job->eventType = event;
    job->syncType = YVCommonTool::judgeTypeFolder(job->localPath, YVPreferences::getLocationSyncRootPath());
    job->priority = event == YVChangeEvent::LocalUserDownload ? 2 : 1;

    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (database && !controller.isSyncEngineStoped()) {
        // Both sides are decomposed, so an accented name matches whichever Unicode form it was
        // stored in.
        const auto requested = YVUnicodeText::decomposed(job->localPath);
        for (const auto& item : database->getFailItems().value_or(std::vector<YVFailItemInfo>{})) {
            if (controller.isSyncEngineStoped())
                break;
            const auto itemPath = YVUnicodeText::decomposed(item.localPath());
            // The added slash limits the match to real descendants: a request for "/r/Doc" clears
            // "/r/Doc/x" but not "/r/Docs/x".
            if (itemPath == requested || itemPath.starts_with(requested + "/"))
                database->removeFailItemObj(item);
        }
    }
    YVFinderSyncBridge::shareBridge().updateSyncStatusWithSyncPath(job->localPath, 0);
    // Asked again because the engine may have stopped during the loop above. The Finder status has
    // been updated by then, but no job is handed over.
    if (!controller.isSyncEngineStoped())
        controller.addJobToSyncEngine(job);
}

void YVCoreSyncController::createDownLoadTaskByOpenWith(const std::optional<std::string>& path)
{
    if (!path)
        return;
    std::string request = *path;
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as a file. For
    // a directory the slash is added because addTaskToJobQueue tells folders by it.
    if (std::filesystem::is_directory(request, error) && !request.ends_with('/'))
        request.push_back('/');
    addTaskToJobQueue(request, YVChangeEvent::LocalUserDownload);
}

void YVCoreSyncController::finderMenuTask(const std::optional<std::string>& path, std::int64_t action)
{
    if (!path)
        return;
    // The path is passed on unchanged, so the caller's trailing slash decides whether the job is
    // for a folder. Action numbers without a case do nothing.
    switch (action) {
    case 0:
        addTaskToJobQueue(*path, YVChangeEvent::LocalUserStore);
        return;
    case 1:
        addTaskToJobQueue(*path, YVChangeEvent::LocalFree);
        return;
    case 19:
        addTaskToJobQueue(*path, YVChangeEvent::LocalUserCache);
        return;
    case 20:
        addTaskToJobQueue(*path, YVChangeEvent::LocalResync);
        return;
    default:
        return;
    }
}

// ---- Sync settings and push topics ----

void YVCoreSyncController::reloadSyncConfig()
{
    YVLogInfo(YVLogCategorySyncControl, "recieve reloadSyncConfig notification");
    // The cached rows are refreshed before the engine reloads; in the opposite order it could
    // still pick up the old ones.
    YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
    syncEngine().reloadSyncSettingConfig();
}

// Derives the push topic from a file record's memberShare object. Group and public folders use the
// owner id; a shared folder joins owner and share number, so 12 and 34 give "12_34". Other
// targets, or a missing id, give nothing.
std::optional<std::string> YVCoreSyncController::getTopic(const nlohmann::json& entry, YVSyncTarget target)
{
    const auto found = entry.is_object() ? entry.find("memberShare") : entry.end();
    if (!entry.is_object() || found == entry.end() || !found->is_object())
        return std::nullopt;
    const auto& memberShare = *found;
    switch (target) {
    case YVSyncTarget::Group:
    case YVSyncTarget::Public:
        return textOf(memberShare, "ownerId");
    case YVSyncTarget::Share: {
        const auto owner = textOf(memberShare, "ownerId");
        const auto share = textOf(memberShare, "shareNo");
        if (!owner || !share) {
            YVLogError(YVLogCategorySyncControl, "shared folder topic error: {}", memberShare.dump());
            return std::nullopt;
        }
        return *owner + "_" + *share;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> YVCoreSyncController::getTopicFromAttributes(const YVLocalSyncInfo& row)
{
    const auto location = YVResourceConfig::resourceLocationForResourceKey(row.resourceKey, row.localPath());
    std::optional<YVFileInfo> info;
    {
        // The inner block ends the time bound as soon as the request returns, before its result is
        // examined.
        BoundedRequestScope bounded(kTopicRequestBound);
        info = YVNetwork::getFileInfoWithResourceKey(row.resourceKey, location);
    }
    if (!info) {
        YVLogError(YVLogCategorySyncControl, "get topic failed, path : {}, resourcekey : {}", row.localPath(),
                   row.resourceKey);
        return std::nullopt;
    }
    return getTopic(info->dictionary(), static_cast<YVSyncTarget>(row.syncInfoType));
}

// Collects one topic for each non-personal row, filling in and storing those still empty, then
// passes the list to the subscription calls. A stored topic is reused without a server request, so
// only rows without one can block here.
void YVCoreSyncController::commitTopicsBy(std::vector<YVLocalSyncInfo>& rows)
{
    std::vector<YVDriveTopic> topics;
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    for (auto& row : rows) {
        const auto target = static_cast<YVSyncTarget>(row.syncInfoType);
        if (target == YVSyncTarget::Personal)
            continue;
        if (!row.topic.empty()) {
            topics.push_back({row.topic, row.serverPath(), row.syncInfoType, 1});
            continue;
        }
        std::optional<std::string> topic;
        if (target == YVSyncTarget::Share) {
            topic = getTopicFromAttributes(row);
        } else {
            const auto& path = row.serverPath();
            // The topic runs from the last "@" up to the next dot: "/x/@sales.org" gives "@sales".
            // Without an "@", or without a dot after it, the server is asked.
            const auto at = path.rfind('@');
            if (at == std::string::npos) {
                topic = getTopicFromAttributes(row);
            } else {
                const auto piece = path.substr(at + 1);
                const auto dot = piece.find('.');
                topic = dot == std::string::npos ? getTopicFromAttributes(row)
                                                 : std::optional<std::string>("@" + piece.substr(0, dot));
            }
        }
        // The row keeps its empty topic, so the next call tries it again; until then it is absent
        // from both subscription calls.
        if (!topic)
            continue;
        row.topic = *topic;
        // Added before the database write, so a failed write does not keep the topic out of this
        // round's subscriptions.
        topics.push_back({row.topic, row.serverPath(), row.syncInfoType, 1});
        if (!database || !database->updateConfigInfo(row))
            YVLogError(YVLogCategorySyncControl, "update topic failed, path : {}, resourcekey : {}", row.localPath(),
                       row.resourceKey);
    }
    // Both calls receive the complete list, even when it is empty, and the unsubscribing comes
    // first.
    YVMqttTopicCommit::unSubscribeUnusedTopics(topics);
    YVMqttTopicCommit::subscribeBySyncList(topics);
}
