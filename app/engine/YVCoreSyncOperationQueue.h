#pragma once

#include "platform/dispatch/OperationQueue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class YVCoreSyncOperation;

// An operation queue of sync tasks that marks each task's node queued and counts the tasks it was given
// and the ones that finished without being cancelled. When a task has left the queue's count, the queue
// posts YVSyncTaskFinishedNotification on the task's thread.
class YVCoreSyncOperationQueue : public platform::OperationQueue
{
public:
    explicit YVCoreSyncOperationQueue(std::string name, int width = 1);

    // Marks and counts the task, enqueues it and posts YVSyncTaskNumberChangeNotification.
    void addOperation(const std::shared_ptr<YVCoreSyncOperation>& task);
    // The same without the notification, for a caller that posts once it holds no lock.
    void enqueue(const std::shared_ptr<YVCoreSyncOperation>& task);

    // Tasks added since the last reset.
    std::int64_t total() const { return syncTaskTotal(); }
    std::int64_t syncTaskTotal() const;
    // Tasks finished without being cancelled since the last reset.
    std::int64_t finish() const { return syncTaskFinishCount(); }
    std::int64_t syncTaskFinishCount() const;
    void resetNumber();
    // Cancels every task and resets both counts; a task that ends later does not count.
    void cancelAllOperations();

    // The tasks queued or running.
    std::vector<std::shared_ptr<YVCoreSyncOperation>> syncOperations() const;

private:
    // Shared with the completion actions of the tasks, which may end after the queue.
    struct Counters
    {
        // Guards both counts.
        std::mutex myLock;
        std::int64_t syncTaskTotal = 0;
        std::int64_t syncTaskFinishCount = 0;
    };
    std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};
