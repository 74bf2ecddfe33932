#include "app/engine/YVCoreSyncOperationQueue.h"

#include "app/engine/YVCoreSyncOperation.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVSyncJob.h"
#include "platform/core/NotificationCenter.h"

namespace {

// The queued mark goes on the task's node, on the node a copy (with or without the delete) copies from
// and on the destination parent of a server move: the engine holds back jobs of every node a task works
// on. A split move's delete of the source thus waits until the copy has ended, even when the source's
// job would take the high-priority path.
void markQueued(const YVCoreSyncOperation& task)
{
    auto node = task.baseObjInfo();
    if (!node)
        return;
    node->setIsAddIntoQueue(true);
    const auto job = static_cast<YVSyncJob>(node->syncJob());
    if (job == YVSyncJob::CopyAndDeleteServer || job == YVSyncJob::CopyServer) {
        if (auto orgNode = node->orgNode())
            orgNode->setIsAddIntoQueue(true);
    } else if (job == YVSyncJob::MoveServer) {
        if (auto destParent = node->destParent())
            destParent->setIsAddIntoQueue(true);
    }
}

} // namespace

YVCoreSyncOperationQueue::YVCoreSyncOperationQueue(std::string name, int width)
    : platform::OperationQueue(std::move(name), width)
{
    // The end of a task, once it no longer counts in this queue, is what lets waiting tasks in.
    setEndHandler([](const std::shared_ptr<platform::Operation>&) {
        platform::NotificationCenter::defaultCenter().post(YVSyncTaskFinishedNotification);
    });
}

void YVCoreSyncOperationQueue::addOperation(const std::shared_ptr<YVCoreSyncOperation>& task)
{
    enqueue(task);
    if (task)
        platform::NotificationCenter::defaultCenter().post(YVSyncTaskNumberChangeNotification);
}

void YVCoreSyncOperationQueue::enqueue(const std::shared_ptr<YVCoreSyncOperation>& task)
{
    if (!task)
        return;
    markQueued(*task);
    {
        std::lock_guard lock(counters_->myLock);
        ++counters_->syncTaskTotal;
    }
    task->setCompletionBlock([counters = counters_, weakTask = std::weak_ptr<YVCoreSyncOperation>(task)] {
        auto finished = weakTask.lock();
        if (!finished)
            return;
        {
            // Under the lock with the cancel: a task is counted before its queue is reset, or not at all.
            std::lock_guard lock(counters->myLock);
            if (finished->isCancelled())
                return;
            ++counters->syncTaskFinishCount;
        }
        platform::NotificationCenter::defaultCenter().post(YVSyncTaskNumberChangeNotification);
    });
    platform::OperationQueue::addOperation(task);
}

std::int64_t YVCoreSyncOperationQueue::syncTaskTotal() const
{
    std::lock_guard lock(counters_->myLock);
    return counters_->syncTaskTotal;
}

std::int64_t YVCoreSyncOperationQueue::syncTaskFinishCount() const
{
    std::lock_guard lock(counters_->myLock);
    return counters_->syncTaskFinishCount;
}

void YVCoreSyncOperationQueue::resetNumber()
{
    std::lock_guard lock(counters_->myLock);
    counters_->syncTaskTotal = 0;
    counters_->syncTaskFinishCount = 0;
}

void YVCoreSyncOperationQueue::cancelAllOperations()
{
    std::lock_guard lock(counters_->myLock);
    platform::OperationQueue::cancelAllOperations();
    counters_->syncTaskTotal = 0;
    counters_->syncTaskFinishCount = 0;
}

std::vector<std::shared_ptr<YVCoreSyncOperation>> YVCoreSyncOperationQueue::syncOperations() const
{
    std::vector<std::shared_ptr<YVCoreSyncOperation>> tasks;
    for (auto& operation : operations())
        if (auto task = std::dynamic_pointer_cast<YVCoreSyncOperation>(operation))
            tasks.push_back(std::move(task));
    return tasks;
}
