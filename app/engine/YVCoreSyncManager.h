#pragma once

#include "app/engine/YVCoreSyncOperationQueue.h"
#include "platform/core/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class YVCoreSyncOperation;
class YVNodeTaskRunner;

namespace platform {
template <typename T> class NoDestructor;
}

// The task manager: decides where each sync task runs. Transfers (file uploads, downloads and stores) and
// other normal-priority work never share the queues at one time, both stand back while the high-priority
// queue holds two or more tasks, and no two tasks of one node are queued at once: a task that cannot
// start waits in a waiting list, which is offered again, in order, each time a task has left its queue.
//
// One recursive mutex (mutex()) guards the waiting lists, the total count and every placement decision;
// readers that need a consistent count take it too. Notifications are posted after it is released.
class YVCoreSyncManager
{
public:
    using DispatchActionMaker = std::function<std::unique_ptr<YVNodeTaskRunner>()>;

    static YVCoreSyncManager& defaultManager();

    // Hands a task over: dropped while the engine is stopped; a task whose node has a priority other than
    // 1 goes to the high-priority path, any other is placed by addSyncOperation(task, false).
    void addSyncOperation(const std::shared_ptr<YVCoreSyncOperation>& task);
    // Places a normal-priority task; `isLoopAdd` when it comes back from the waiting list (not counted
    // again).
    void addSyncOperation(const std::shared_ptr<YVCoreSyncOperation>& task, bool isLoopAdd);
    // YES for a file node whose job is Upload, Download, ForceUpload or Store.
    bool isUploadAndDownloadOperation(const YVCoreSyncOperation& task) const;
    // Offers the waiting lists again, the high-priority one first. Runs on every
    // YVSyncTaskFinishedNotification.
    void operaionCompleteCallback();
    // Empties the waiting lists, cancels the three queues, resets the counts and resumes the queues.
    // Until the next task is handed over, ending tasks offer nothing.
    void cancleAllOperation();

    // YES when the transfer queue or the common queue is suspended.
    bool operationQueueSuspended() const;
    // Suspends or resumes the transfer and common queues; the high-priority queue always runs.
    void setOperationQueueSuspended(bool suspended);

    std::int64_t syncTotalCount() const { return operationTotalCount(); }
    std::int64_t syncFinishCount() const;
    bool isCompletedAllTasks() const;
    void resetSyncCount();
    void sendNotificationToRefreshTaskNumber();
    // The server paths of the tasks not yet finished; a node on the server is listed only for an upload.
    std::set<std::string> unsynchronizedFiles();

    YVCoreSyncOperationQueue& uploadAndDownloadSyncQueue() { return uploadAndDownloadSyncQueue_; }
    YVCoreSyncOperationQueue& commonSyncQueue() { return commonSyncQueue_; }
    YVCoreSyncOperationQueue& highPriorityQueue() { return highPriorityQueue_; }
    // The normal waiting list, first in first out.
    std::vector<std::shared_ptr<YVCoreSyncOperation>> syncCacheList() const;
    // High-priority tasks whose node was queued when they came.
    std::vector<std::shared_ptr<YVCoreSyncOperation>> highPrioritySyncCacheList() const;
    std::int64_t operationTotalCount() const { return operationTotalCount_; }
    void setOperationTotalCount(std::int64_t count) { operationTotalCount_ = count; }
    bool isCancelTask() const { return isCancelTask_; }

    // The manager's synchronisation.
    std::recursive_mutex& mutex() const { return mutex_; }

    // What makes the executor of each task run; none installed runs nothing (logged).
    void setDispatchActionMaker(DispatchActionMaker maker);
    std::unique_ptr<YVNodeTaskRunner> makeDispatchAction() const;

    // Told of every task that ran: the job it started with, the item's local path, whether it is a folder and
    // whether it ended in success. Called on the task's thread; none installed tells nobody.
    using TaskObserver = std::function<void(std::int64_t job, const std::string& localPath, bool isFolder, bool succeeded)>;
    void setTaskObserver(TaskObserver observer);
    void taskEnded(std::int64_t job, const std::string& localPath, bool isFolder, bool succeeded) const;

private:
    YVCoreSyncManager();
    friend class platform::NoDestructor<YVCoreSyncManager>;

    using TaskList = std::deque<std::shared_ptr<YVCoreSyncOperation>>;
    enum class Placement { Queued, Waiting };

    Placement placeNormalLocked(const std::shared_ptr<YVCoreSyncOperation>& task, bool isLoopAdd);
    Placement placeHighLocked(const std::shared_ptr<YVCoreSyncOperation>& task, bool isLoopAdd);
    YVCoreSyncOperationQueue* normalQueueWithRoomLocked(const YVCoreSyncOperation& task);
    // Offers both lists again; answers whether anything moved or went back.
    bool offerWaitingListsLocked();
    static void postTaskNumberChange();

    mutable std::recursive_mutex mutex_;
    std::atomic<bool> isCancelTask_{false};
    YVCoreSyncOperationQueue uploadAndDownloadSyncQueue_;
    YVCoreSyncOperationQueue commonSyncQueue_;
    YVCoreSyncOperationQueue highPriorityQueue_;
    TaskList syncCacheList_;
    TaskList highPrioritySyncCacheList_;
    std::atomic<std::int64_t> operationTotalCount_{0};
    mutable std::mutex makerMutex_;
    DispatchActionMaker dispatchActionMaker_;
    TaskObserver taskObserver_;
    platform::NotificationToken finishedToken_;
};
