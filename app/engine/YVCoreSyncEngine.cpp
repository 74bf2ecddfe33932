#include "app/engine/YVCoreSyncEngine.h"

#include "app/engine/YVFailedItemRetry.h"

#include "VantorSDK/Logger/VantorLogger.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVCoreSyncOperation.h"
#include "app/engine/YVFailedItemRetry.h"
#include "app/engine/seam/YVAppDelegate.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDictionaryAdditions.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/localfolder/YVESConnector.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "app/rest/FileStorageRequest.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// Build failures that ask for a full build at once: the change list failed, too many changed folders,
// the changed-folder list failed.
bool isSmartBuildFailure(std::int64_t code)
{
    return code == 4 || code == 5 || code == 7;
}

constexpr std::int64_t kBuildFailCodeNameTooLong = 258;
constexpr YVSyncFailCode kFailCodeBuildNameTooLong = 110;
constexpr YVSyncFailCode kFailCodeBuildFailed = 44;

void setRemoteAttribute(const std::string& key, const VantorAttributeValue& value)
{
    if (const auto logger = YVLogRecord::shared().logger())
        logger->addAttribute(key, value);
}

void setRemoteFileCounts()
{
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return;
    // One read of the table for all five: each count alone reads every row of it again.
    const auto counts = database->getFileCounts();
    setRemoteAttribute("C_TotalSyncFiles", counts.all);
    setRemoteAttribute("C_TotalPersonalFiles", counts.byTarget[0]);
    setRemoteAttribute("C_TotalGroupFiles", counts.byTarget[2]);
    setRemoteAttribute("C_TotalSharedFiles", counts.byTarget[1]);
    setRemoteAttribute("C_TotalPublicFiles", counts.byTarget[3]);
}

// The decider reaches the engine through this: the two delegate protocols share a member name with
// different answers, so the engine takes the decider's side through a small forwarder.
class DetermineForwarder final : public YVDetermineDelegate
{
public:
    explicit DetermineForwarder(std::weak_ptr<YVCoreSyncEngine> engine) : engine_(std::move(engine)) {}

    std::optional<bool> isSyncEngineRunning() override
    {
        const auto engine = engine_.lock();
        return engine ? std::optional<bool>(engine->isSyncEngineRunning()) : std::nullopt;
    }
    void determineTask(const std::shared_ptr<YVMergeBase>& node) override
    {
        if (const auto engine = engine_.lock())
            engine->determineTask(node);
    }
    void placeHolderDetermineTask(const std::shared_ptr<YVMergeBase>& node) override
    {
        if (const auto engine = engine_.lock())
            engine->placeHolderDetermineTask(node);
    }
    bool respondsToDeterminTaskCompleted() const override { return true; }
    void determinTaskCompleted() override
    {
        if (const auto engine = engine_.lock())
            engine->determinTaskCompleted();
    }
    std::string determinWithSyncRootPath() override
    {
        const auto engine = engine_.lock();
        return engine ? engine->determinWithSyncRootPath() : std::string();
    }
    void runOnEngineThread(std::function<void()> block) override
    {
        if (const auto engine = engine_.lock())
            engine->runOnEngineThread(std::move(block));
    }

private:
    std::weak_ptr<YVCoreSyncEngine> engine_;
};

// Two refreshes of the same server folder that both wait do the same work: a burst of changes in one
// folder (many of them the program's own uploads) asks for one listing, not one per change.
bool isSameFolderRefresh(const YVJobInfo& queued, const YVJobInfo& job)
{
    return job.eventType == YVChangeEvent::ServerFolderUpdate && queued.eventType == job.eventType &&
           job.localPath.empty() && queued.localPath.empty() && queued.serverPath == job.serverPath &&
           queued.destPath == job.destPath && queued.resourceKey == job.resourceKey &&
           queued.parentResouceKey == job.parentResouceKey && queued.isFolder == job.isFolder &&
           queued.syncType == job.syncType && queued.ownerid == job.ownerid && queued.priority == job.priority &&
           queued.isHandleGroupRemovePermissionNoti == job.isHandleGroupRemovePermissionNoti;
}

} // namespace

YVCoreSyncEngine::YVCoreSyncEngine()
    : rootPath_(YVPreferences::getLocationSyncRootPath()), cancelToken_(platform::CancelToken::create())
{
    cancelToken_->fire();
}

YVCoreSyncEngine::~YVCoreSyncEngine() = default;

void YVCoreSyncEngine::setTreeWork(std::shared_ptr<TreeWork> work)
{
    std::lock_guard lock(mutex_);
    treeWork_ = std::move(work);
}

std::shared_ptr<YVCoreSyncEngine::TreeWork> YVCoreSyncEngine::treeWork() const
{
    std::lock_guard lock(mutex_);
    return treeWork_;
}

std::shared_ptr<platform::CancelToken> YVCoreSyncEngine::passCancelToken() const
{
    std::lock_guard lock(mutex_);
    return cancelToken_;
}

void YVCoreSyncEngine::setSyncStopped(bool stopped)
{
    isstop_ = stopped;
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(stopped);
}

// ---- The pass ----

void YVCoreSyncEngine::proccessSync(std::optional<std::uint64_t> stopsWhenMade)
{
    // A smart build that failed asks for a full build: it runs here, after the failed pass, instead of
    // inside the build's callback, so the stack stays flat and the order stays: last sync time reset
    // (in the callback), then the full build at once.
    while (runPass(stopsWhenMade)) {
    }
    onSyncStateChanage(5);
    YVLogInfo(YVLogCategoryBuildTree, "sync completed, sync proccess complete");
}

std::uint64_t YVCoreSyncEngine::stopCount() const
{
    std::lock_guard lock(stopMutex_);
    return stopCount_;
}

bool YVCoreSyncEngine::runPass(std::optional<std::uint64_t> stopsWhenMade)
{
    // The token first: a stop from here on fires it.
    const auto token = platform::CancelToken::create();
    {
        std::lock_guard lock(mutex_);
        cancelToken_ = token;
    }
    {
        std::lock_guard lock(stopMutex_);
        if (stopsWhenMade && *stopsWhenMade != stopCount_) {
            YVLogInfo(YVLogCategorySyncLoop, "engine stopped before the pass began, pass not run");
            return false;
        }
        setSyncStopped(false);
    }
    // Every request of the pass made on this thread carries the token.
    const platform::CancelToken::Scope scope(token);
    rebuildRequested_ = false;
    pause_ = false;
    YVCoreSyncController::sharedInstance().setSyncEnginePaused(false);

    auto& tasks = YVCoreSyncManager::defaultManager();
    if (tasks.operationQueueSuspended())
        tasks.setOperationQueueSuspended(false);
    YVFinderSyncBridge::shareBridge().setupSyncPath(rootPath());
    onSyncStateChanage(0);
    onSyncStateChanage(1);

    const auto work = treeWork();
    if (!work) {
        YVLogError(YVLogCategoryBuildTree, "no tree work installed, sync pass abandoned");
        setSyncStopped(true);
        return false;
    }
    auto& manager = YVTreeNodeManger::shareManager();
    manager.setDelegate(shared_from_this());
    // The forwarder lives as long as the pass: the decider holds it weakly.
    building_ = true;
    work->buildCacheTree();
    building_ = false;
    if (rebuildRequested_.exchange(false) && !isstop_.load()) {
        YVLogInfo(YVLogCategoryBuildTree, "full build after a failed smart build");
        return true;
    }

    const auto root = manager.getRootNode();
    const auto determineDelegate = makeDetermineDelegate();
    YVTreeNodeDetermine::shareManager().setDelegate(determineDelegate);
    {
        const auto began = std::chrono::steady_clock::now();
        if (root && !isstop_.load())
            work->startDetermineNode(root);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        YVLogInfo(YVLogCategoryBuildTree, "determine spend {:f} second", seconds);
        setRemoteAttribute("C_DetermineTime", fmt::format("{:f}", seconds));
    }
    YVLogInfo(YVLogCategoryBuildTree, "start sync loop");
    setRemoteFileCounts();
    startSyncLoop();
    return false;
}

std::shared_ptr<YVDetermineDelegate> YVCoreSyncEngine::makeDetermineDelegate()
{
    return std::make_shared<DetermineForwarder>(weak_from_this());
}

void YVCoreSyncEngine::startSyncLoop()
{
    if (isstop_.load()) {
        YVLogInfo(YVLogCategorySyncLoop, "engine is stoped, quit start SyncLoop");
        return;
    }
    platform::DispatchQueue::global().after(std::chrono::seconds(1), [] {
        platform::MainQueue::shared().post(
            [] { platform::NotificationCenter::defaultCenter().post(YVSyncTaskNumberChangeNotification); });
    });
    while (!isstop_.load()) {
        runEngineThreadBlocks();
        if (applyJobs())
            continue;
        // Nothing applied: wait for a new job, a block or a stop. A job left waiting (for its parent, say) is
        // tried again after the loop's interval; with none queued there is nothing to try, and every job, block
        // and stop wakes the loop: an idle engine sleeps until then.
        const bool jobsWaiting = getJobFromQueue() != nullptr;
        std::unique_lock lock(wakeMutex_);
        const auto woken = [this] { return wakeSignalled_ || isstop_.load(); };
        if (jobsWaiting)
            wake_.wait_for(lock, kLoopWait, woken);
        else
            wake_.wait(lock, woken);
        wakeSignalled_ = false;
    }
    runEngineThreadBlocks();
    YVLogInfo(YVLogCategorySyncLoop, "sync loop ended!");
}

void YVCoreSyncEngine::wakeLoop()
{
    {
        std::lock_guard lock(wakeMutex_);
        wakeSignalled_ = true;
    }
    wake_.notify_all();
}

void YVCoreSyncEngine::runOnEngineThread(std::function<void()> block)
{
    if (!block)
        return;
    {
        std::lock_guard lock(mutex_);
        engineBlocks_.push_back(std::move(block));
    }
    wakeLoop();
}

void YVCoreSyncEngine::runEngineThreadBlocks()
{
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(mutex_);
        blocks.swap(engineBlocks_);
    }
    for (auto& block : blocks)
        block();
}

void YVCoreSyncEngine::stopSyncEngine()
{
    YVLogInfo(YVLogCategorySyncLoop, "stop sync engine");
    {
        std::lock_guard lock(stopMutex_);
        ++stopCount_;
        setSyncStopped(true);
    }
    pause_ = false;
    YVCoreSyncController::sharedInstance().setSyncEnginePaused(false);
    isReady_ = false;
    wakeLoop();
    wakeConflictWaiters();
    passCancelToken()->fire();

    YVFinderSyncBridge::shareBridge().clearFinderSyncStatus();
    YVTreeNodeManger::shareManager().stop();
    sendStopSyncToSystemExtension();
    // Asked for here, not from a post to the main thread: the end must reach the question that is up now,
    // not one the next pass has opened by the time a queued call ran.
    YVAppDelegate::shared().abortModal();

    {
        std::lock_guard lock(pausedMutex_);
        syncPauseTaskAry_.clear();
    }
    {
        std::lock_guard lock(highPriorityLock_);
        mHighPriorityJobQueue_.clear();
    }
    {
        std::lock_guard lock(jobQueueLock_);
        mJobQueue_.clear();
    }
    YVCoreSyncManager::defaultManager().cancleAllOperation();
    YVHTTPNetWorkMannager::sharedManager().cancelAllRequestsOperation();
    FileStorageRequest::cancleAllRequests();
}

void YVCoreSyncEngine::reloadSyncSettingConfig()
{
    YVTreeNodeManger::shareManager().syncSettingListChanged();
}

void YVCoreSyncEngine::setRootPath(const std::optional<std::string>& path)
{
    if (!path)
        return;
    std::lock_guard lock(mutex_);
    rootPath_ = *path;
}

std::string YVCoreSyncEngine::rootPath() const
{
    std::lock_guard lock(mutex_);
    return rootPath_;
}

// ---- Job queues ----

std::mutex& YVCoreSyncEngine::queueMutexFor(const YVJobInfo& job) const
{
    return job.priority == 2 || job.priority == 3 ? highPriorityLock_ : jobQueueLock_;
}

std::deque<std::shared_ptr<YVJobInfo>>& YVCoreSyncEngine::queueFor(const YVJobInfo& job)
{
    return job.priority == 2 || job.priority == 3 ? mHighPriorityJobQueue_ : mJobQueue_;
}

void YVCoreSyncEngine::enqueueForSyncJob(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job)
        return;
    {
        std::lock_guard lock(queueMutexFor(*job));
        auto& queue = queueFor(*job);
        // The front job may be in the middle of being applied, and a change after its listing began needs
        // a listing of its own: only jobs behind it take a newcomer in.
        if (job->eventType == YVChangeEvent::ServerFolderUpdate && queue.size() > 1 &&
            std::any_of(std::next(queue.begin()), queue.end(),
                        [&](const auto& queued) { return isSameFolderRefresh(*queued, *job); }))
            return;
        queue.push_back(job);
    }
    wakeLoop();
}

std::shared_ptr<YVJobInfo> YVCoreSyncEngine::getJobFromQueue()
{
    {
        std::lock_guard lock(highPriorityLock_);
        if (!mHighPriorityJobQueue_.empty())
            return mHighPriorityJobQueue_.front();
    }
    std::lock_guard lock(jobQueueLock_);
    return mJobQueue_.empty() ? nullptr : mJobQueue_.front();
}

void YVCoreSyncEngine::removeObjectFromJobQueue(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job)
        return;
    std::lock_guard lock(queueMutexFor(*job));
    auto& queue = queueFor(*job);
    std::erase(queue, job);
}

void YVCoreSyncEngine::addJobQueueTail(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job)
        return;
    std::lock_guard lock(queueMutexFor(*job));
    auto& queue = queueFor(*job);
    if (queue.size() < 2)
        return;
    std::erase(queue, job);
    queue.push_back(job);
}

std::vector<std::shared_ptr<YVJobInfo>> YVCoreSyncEngine::normalQueue() const
{
    std::lock_guard lock(jobQueueLock_);
    return {mJobQueue_.begin(), mJobQueue_.end()};
}

std::vector<std::shared_ptr<YVJobInfo>> YVCoreSyncEngine::highPriorityQueue() const
{
    std::lock_guard lock(highPriorityLock_);
    return {mHighPriorityJobQueue_.begin(), mHighPriorityJobQueue_.end()};
}

bool YVCoreSyncEngine::applyJobs()
{
    const auto job = getJobFromQueue();
    if (isstop_.load()) {
        YVLogInfo(YVLogCategorySyncLoop, "engine is stoped, applyjobs abort");
        return false;
    }
    if (!job)
        return false;
    const auto work = treeWork();
    if (!work)
        return false;
    std::unique_lock tree(YVTreeNodeManger::shareManager().treeLock());
    if (!job->localPath.empty()) {
        if (!isParentNodeEixst(*job)) {
            addJobQueueTail(job);
            return false;
        }
        handleSubSprsefileCountProperty(*job);
        if (YVCommonTool::isIgnoreSyncFile(YVPathText::lastPathComponent(job->localPath))) {
            removeObjectFromJobQueue(job);
            return false;
        }
        if (isInSyncTaskQueue(*job, false))
            return false;
        const auto node = work->applyJob_Local(job);
        removeObjectFromJobQueue(job);
        tree.unlock();
        applySubFiles(node, job->eventType != YVChangeEvent::LocalAdd);
        return true;
    }
    if (isInSyncTaskQueue(*job, true) ||
        (job->eventType == YVChangeEvent::ServerFolderUpdate && isExistSubTaskInQueue(*job)))
        return false;
    if (YVCommonTool::isIgnoreSyncFile(YVPathText::lastPathComponent(job->serverPath))) {
        removeObjectFromJobQueue(job);
        return false;
    }
    // A node whose children still have queued tasks waits before the job touches it: it is looked up
    // without changing the tree, and the job is applied once, when they have gone.
    const auto standing = lookUpServerNode(*job);
    if (standing && standing->isDir() && isSubFilesInQueue(std::static_pointer_cast<YVMergeFolder>(standing)))
        return false;
    const auto node = work->applyJob_Server(job);
    if (node)
        node->setIsHandleGroupRemovePermissionNoti(job->isHandleGroupRemovePermissionNoti);
    removeObjectFromJobQueue(job);
    tree.unlock();
    applySubFiles(node, true);
    return true;
}

std::shared_ptr<YVMergeBase> YVCoreSyncEngine::childOf(const std::shared_ptr<YVMergeFolder>& parent,
                                                       const std::string& path, bool isFolder) const
{
    if (!parent)
        return nullptr;
    const auto name = YVPathText::lastPathComponent(path);
    if (isFolder)
        return parent->getSubFolderByNameHash(name);
    return parent->getFileByNameHash(name);
}

std::shared_ptr<YVMergeBase> YVCoreSyncEngine::lookUpServerNode(const YVJobInfo& job)
{
    if (job.serverPath.empty())
        return nullptr;
    return childOf(YVTreeNodeManger::getParent(job.serverPath, true, job.syncType), job.serverPath, job.isFolder);
}

// ---- Delegates ----

std::string YVCoreSyncEngine::buildTreeWithRootPath()
{
    return YVPreferences::getLocationSyncRootPath();
}

void YVCoreSyncEngine::buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>& rootNode)
{
    const auto path = rootNode ? rootNode->getFullPath(YVExistPosition::Local) : std::nullopt;
    YVLogInfo(YVLogCategoryBuildTree, "build tree completed: {}", path.value_or(""));
    failedBuilds_ = 0;
    const auto userId = YVLoginManager::defaultManager().userid();
    platform::DispatchQueue::global().async([weak = weak_from_this(), path, userId] {
        // No other program adds, removes or renames a share folder or a root container.
        if (path)
            YVRootFolderWriteAccess::protectRootFolders(*path);
        if (const auto engine = weak.lock())
            engine->sendSyncInfoToSystenExtension(path, std::nullopt,
                                                  userId.empty() ? std::nullopt : std::optional<std::string>(userId));
    });
}

void YVCoreSyncEngine::buildTreeFailed(std::int64_t code, const std::optional<std::string>& path,
                                       const std::optional<YVError>& error)
{
    const std::string description = error ? error->description() : std::string("(null)");
    if (!building_.load()) {
        // A folder's listing failed while the job loop ran (a resync, a folder job): its caller records the failed
        // item and retries it. Stopping the engine here would leave every later change unsynced until a restart.
        YVLogError(YVLogCategoryBuildTree, "folder listing failed during the job loop, sync goes on: {}", description);
        return;
    }
    if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
        database->setLastSyncTime(std::nullopt, true);
    if (isSmartBuildFailure(code)) {
        YVLogError(YVLogCategoryBuildTree, "smart build tree failed, start full build tree, error: {}", description);
        // proccessSync runs the full build once this build has returned.
        rebuildRequested_ = true;
        return;
    }
    YVLogInfo(YVLogCategoryBuildTree, "build tree failed with error: {}", description);
    setSyncStopped(true);
    isReady_ = false;
    wakeLoop();
    const bool nameTooLong = error && (error->code == kBuildFailCodeNameTooLong || error->code == ENAMETOOLONG);
    YVSyncDataBaseMgr::addFailedPath(path.value_or(rootPath()), static_cast<std::int64_t>(YVSyncJob::BuildTree),
                                     nameTooLong ? kFailCodeBuildNameTooLong : kFailCodeBuildFailed);
    retryAfterFailedBuild();
}

// A build whose listings failed in any way (an error status, a proxy's page of HTML, cut or wrong JSON)
// leaves nothing synced until the next pass: that pass comes after the back-off of a folder whose listing
// failed (YVFailedItemRetry: "SyncRetryFirstDelay", doubled after each failure up to "SyncRetryMaxDelay"), as
// long as the user stays logged in and nobody stopped sync meanwhile.
void YVCoreSyncEngine::retryAfterFailedBuild()
{
    const int failures = failedBuilds_.fetch_add(1) + 1;
    const auto delay = YVFailedItemRetry::backoff(failures);
    YVLogInfo(YVLogCategoryBuildTree, "build tree failed {} times in a row, next pass in {} ms", failures,
              delay.count());
    const auto stops = stopCount();
    platform::DispatchQueue::global().after(delay, [weak = weak_from_this(), stops] {
        const auto engine = weak.lock();
        auto& controller = YVCoreSyncController::sharedInstance();
        if (!engine || engine->stopCount() != stops || !engine->isstop_.load() || !controller.isUserLogin())
            return;
        controller.requestSyncRestart();
    });
}

void YVCoreSyncEngine::determineTask(const std::shared_ptr<YVMergeBase>& node)
{
    addOperationSyncTask(node);
}

void YVCoreSyncEngine::placeHolderDetermineTask(const std::shared_ptr<YVMergeBase>& node)
{
    if (node)
        node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::CreatePlacheHolder));
    addOperationSyncTask(node);
}

// ---- Endpoint Security extension ----

void YVCoreSyncEngine::sendSyncInfoToSystenExtension(const std::optional<std::string>& syncPath,
                                                     const std::optional<std::string>& groupPath,
                                                     const std::optional<std::string>& userName)
{
    if (!syncPath || !userName)
        return;
    const nlohmann::json message = {
        {"username", *userName},
        {"loginStatus", 1},
        {"logPath", YVPreferences::newLogDirectory()},
        {"result", {{"syncPath", *syncPath}, {"grouppath", groupPath.value_or("")}}},
    };
    auto& connector = YVESConnector::shareInstance();
    connector.connect();
    connector.sendMessageToSE(YVDictionaryAdditions::jsonString(message), kSystemExtensionMessageId);
}

void YVCoreSyncEngine::sendStopSyncToSystemExtension()
{
    const nlohmann::json message = {{"loginStatus", 0}};
    YVESConnector::shareInstance().sendMessageToSE(YVDictionaryAdditions::jsonString(message),
                                                   kSystemExtensionMessageId);
}

void YVCoreSyncEngine::onSyncStateChanage(int state)
{
    auto post = [state] {
        platform::NotificationCenter::defaultCenter().post(YVSyncStateChangedNotification,
                                                           {{YVSyncStateKey, static_cast<std::int64_t>(state)}});
    };
    auto& main = platform::MainQueue::shared();
    if (main.isMainThread())
        post();
    else
        main.post(post);
}
