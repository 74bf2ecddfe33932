#include "app/engine/YVCoreSyncManager.h"

#include "app/engine/YVCoreSyncOperation.h"
#include "app/engine/YVNodeTaskRunner.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVSyncJob.h"
#include "platform/core/NoDestructor.h"

namespace {

constexpr int kUploadAndDownloadWidth = 3;
constexpr int kCommonWidth = 1;
constexpr int kHighPriorityWidth = 5;
// Transfers and other work start only while the high-priority queue holds at most this many tasks.
constexpr std::size_t kHighPriorityRoom = 1;

bool isNodeQueued(const YVCoreSyncOperation& task)
{
    auto node = task.baseObjInfo();
    return node && node->isAddIntoQueue();
}

bool isEngineStopped()
{
    return YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

} // namespace

YVCoreSyncManager& YVCoreSyncManager::defaultManager()
{
    static platform::NoDestructor<YVCoreSyncManager> instance;
    return *instance;
}

YVCoreSyncManager::YVCoreSyncManager()
    : uploadAndDownloadSyncQueue_("YVCoreSyncManager.uploadAndDownloadSyncQueue", kUploadAndDownloadWidth),
      commonSyncQueue_("YVCoreSyncManager.commonSyncQueue", kCommonWidth),
      highPriorityQueue_("YVCoreSyncManager.highPriorityQueue", kHighPriorityWidth)
{
    finishedToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        YVSyncTaskFinishedNotification, [this](const platform::Notification&) { operaionCompleteCallback(); });
}

void YVCoreSyncManager::addSyncOperation(const std::shared_ptr<YVCoreSyncOperation>& task)
{
    if (!task)
        return;
    if (isEngineStopped()) {
        YVLogInfo(YVLogCategorySyncLoop, "syncEngine stoped,not add YVCoreSyncOperation");
        return;
    }
    auto node = task->baseObjInfo();
    const bool highPriority = node && node->priority() != 1;
    {
        std::lock_guard lock(mutex_);
        isCancelTask_ = false;
        if (highPriority)
            placeHighLocked(task, false);
        else
            placeNormalLocked(task, false);
    }
    postTaskNumberChange();
}

void YVCoreSyncManager::addSyncOperation(const std::shared_ptr<YVCoreSyncOperation>& task, bool isLoopAdd)
{
    if (!task)
        return;
    {
        std::lock_guard lock(mutex_);
        placeNormalLocked(task, isLoopAdd);
    }
    postTaskNumberChange();
}

// A high-priority task does not wait for the normal queues or their waiting list, but a second task of a
// node waits until the first has ended, and waiting high-priority tasks keep their order.
YVCoreSyncManager::Placement YVCoreSyncManager::placeHighLocked(const std::shared_ptr<YVCoreSyncOperation>& task,
                                                                bool isLoopAdd)
{
    if (!isLoopAdd)
        ++operationTotalCount_;
    // The cheap test first: behind an earlier waiting task, the node's mark does not matter.
    if (!highPrioritySyncCacheList_.empty() || isNodeQueued(*task)) {
        highPrioritySyncCacheList_.push_back(task);
        return Placement::Waiting;
    }
    highPriorityQueue_.enqueue(task);
    return Placement::Queued;
}

YVCoreSyncManager::Placement YVCoreSyncManager::placeNormalLocked(const std::shared_ptr<YVCoreSyncOperation>& task,
                                                                  bool isLoopAdd)
{
    if (!isLoopAdd)
        ++operationTotalCount_;
    // An earlier waiting task and a queued node both keep this one waiting, so the list keeps its order.
    // The cheap test first: behind an earlier waiting task, the node's mark does not matter.
    YVCoreSyncOperationQueue* queue = syncCacheList_.empty() ? normalQueueWithRoomLocked(*task) : nullptr;
    if (!queue) {
        syncCacheList_.push_back(task);
        return Placement::Waiting;
    }
    queue->enqueue(task);
    return Placement::Queued;
}

// The queue a normal-priority task may enter now, or none: not while its node is queued, a transfer only
// while no other work is queued, other work only while no transfer is, and neither while the
// high-priority queue is busy.
YVCoreSyncOperationQueue* YVCoreSyncManager::normalQueueWithRoomLocked(const YVCoreSyncOperation& task)
{
    if (isNodeQueued(task))
        return nullptr;
    if (highPriorityQueue_.operationCount() > kHighPriorityRoom)
        return nullptr;
    if (isUploadAndDownloadOperation(task))
        return commonSyncQueue_.operationCount() == 0 ? &uploadAndDownloadSyncQueue_ : nullptr;
    return uploadAndDownloadSyncQueue_.operationCount() == 0 ? &commonSyncQueue_ : nullptr;
}

bool YVCoreSyncManager::isUploadAndDownloadOperation(const YVCoreSyncOperation& task) const
{
    auto node = task.baseObjInfo();
    if (!node || node->isDir())
        return false;
    switch (static_cast<YVSyncJob>(node->syncJob())) {
    case YVSyncJob::Upload:
    case YVSyncJob::Download:
    case YVSyncJob::ForceUpload:
    case YVSyncJob::Store:
        return true;
    default:
        return false;
    }
}

void YVCoreSyncManager::operaionCompleteCallback()
{
    if (isEngineStopped()) {
        YVLogInfo(YVLogCategorySyncLoop, "syncEngine stoped, not add YVCoreSyncOperation in operaionCompleteCallback");
        return;
    }
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (isCancelTask_)
            return;
        changed = offerWaitingListsLocked();
    }
    if (changed)
        postTaskNumberChange();
}

// Each list is offered in order: tasks leave its front while they can start, and the first that cannot
// keeps its place with every later one behind it, so the order stays. An offer thus costs what it places,
// not the length of the list. The high-priority list goes first: normal-priority order never holds up
// high-priority work.
bool YVCoreSyncManager::offerWaitingListsLocked()
{
    const bool hadWaiting = !highPrioritySyncCacheList_.empty() || !syncCacheList_.empty();
    while (!highPrioritySyncCacheList_.empty() && !isNodeQueued(*highPrioritySyncCacheList_.front())) {
        auto task = std::move(highPrioritySyncCacheList_.front());
        highPrioritySyncCacheList_.pop_front();
        highPriorityQueue_.enqueue(task);
    }
    while (!syncCacheList_.empty()) {
        auto* queue = normalQueueWithRoomLocked(*syncCacheList_.front());
        if (!queue)
            break;
        auto task = std::move(syncCacheList_.front());
        syncCacheList_.pop_front();
        queue->enqueue(task);
    }
    return hadWaiting;
}

void YVCoreSyncManager::cancleAllOperation()
{
    TaskList discarded;
    {
        std::lock_guard lock(mutex_);
        isCancelTask_ = true;
        // Under the manager's lock, so no task handed over meanwhile is lost from the counts.
        discarded.swap(syncCacheList_);
        discarded.insert(discarded.end(), highPrioritySyncCacheList_.begin(), highPrioritySyncCacheList_.end());
        highPrioritySyncCacheList_.clear();
        uploadAndDownloadSyncQueue_.cancelAllOperations();
        commonSyncQueue_.cancelAllOperations();
        highPriorityQueue_.cancelAllOperations();
        resetSyncCount();
        if (operationQueueSuspended())
            setOperationQueueSuspended(false);
    }
    // The discarded tasks are let go here, outside the lock.
}

bool YVCoreSyncManager::operationQueueSuspended() const
{
    return uploadAndDownloadSyncQueue_.isSuspended() || commonSyncQueue_.isSuspended();
}

void YVCoreSyncManager::setOperationQueueSuspended(bool suspended)
{
    uploadAndDownloadSyncQueue_.setSuspended(suspended);
    commonSyncQueue_.setSuspended(suspended);
}

std::int64_t YVCoreSyncManager::syncFinishCount() const
{
    return uploadAndDownloadSyncQueue_.syncTaskFinishCount() + commonSyncQueue_.syncTaskFinishCount() +
           highPriorityQueue_.syncTaskFinishCount();
}

bool YVCoreSyncManager::isCompletedAllTasks() const
{
    return operationTotalCount() == syncFinishCount();
}

void YVCoreSyncManager::resetSyncCount()
{
    std::lock_guard lock(mutex_);
    uploadAndDownloadSyncQueue_.resetNumber();
    commonSyncQueue_.resetNumber();
    highPriorityQueue_.resetNumber();
    operationTotalCount_ = 0;
}

void YVCoreSyncManager::sendNotificationToRefreshTaskNumber()
{
    postTaskNumberChange();
}

void YVCoreSyncManager::postTaskNumberChange()
{
    platform::NotificationCenter::defaultCenter().post(YVSyncTaskNumberChangeNotification);
}

std::set<std::string> YVCoreSyncManager::unsynchronizedFiles()
{
    std::vector<std::shared_ptr<YVCoreSyncOperation>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks = uploadAndDownloadSyncQueue_.syncOperations();
        const auto common = commonSyncQueue_.syncOperations();
        tasks.insert(tasks.end(), common.begin(), common.end());
        tasks.insert(tasks.end(), syncCacheList_.begin(), syncCacheList_.end());
        const auto high = highPriorityQueue_.syncOperations();
        tasks.insert(tasks.end(), high.begin(), high.end());
        tasks.insert(tasks.end(), highPrioritySyncCacheList_.begin(), highPrioritySyncCacheList_.end());
    }
    std::set<std::string> paths;
    for (const auto& task : tasks) {
        auto node = task->baseObjInfo();
        if (!node)
            continue;
        // A download of a file on the server leaves nothing unsynchronised on the server's side.
        const auto job = static_cast<YVSyncJob>(node->syncJob());
        const bool upload = job == YVSyncJob::Upload || job == YVSyncJob::ForceUpload;
        if (node->isExist(YVExistPosition::Server) && !upload)
            continue;
        if (auto path = node->getFullPath(YVExistPosition::Server))
            paths.insert(*path);
    }
    return paths;
}

std::vector<std::shared_ptr<YVCoreSyncOperation>> YVCoreSyncManager::syncCacheList() const
{
    std::lock_guard lock(mutex_);
    return {syncCacheList_.begin(), syncCacheList_.end()};
}

std::vector<std::shared_ptr<YVCoreSyncOperation>> YVCoreSyncManager::highPrioritySyncCacheList() const
{
    std::lock_guard lock(mutex_);
    return {highPrioritySyncCacheList_.begin(), highPrioritySyncCacheList_.end()};
}

void YVCoreSyncManager::setDispatchActionMaker(DispatchActionMaker maker)
{
    std::lock_guard lock(makerMutex_);
    dispatchActionMaker_ = std::move(maker);
}

std::unique_ptr<YVNodeTaskRunner> YVCoreSyncManager::makeDispatchAction() const
{
    DispatchActionMaker maker;
    {
        std::lock_guard lock(makerMutex_);
        maker = dispatchActionMaker_;
    }
    return maker ? maker() : nullptr;
}

void YVCoreSyncManager::setTaskObserver(TaskObserver observer)
{
    std::lock_guard lock(makerMutex_);
    taskObserver_ = std::move(observer);
}

void YVCoreSyncManager::taskEnded(std::int64_t job, const std::string& localPath, bool isFolder, bool succeeded) const
{
    TaskObserver observer;
    {
        std::lock_guard lock(makerMutex_);
        observer = taskObserver_;
    }
    if (observer)
        observer(job, localPath, isFolder, succeeded);
}
