#pragma once

#include "platform/dispatch/OperationQueue.h"

#include <atomic>
#include <memory>

class YVMergeBase;
namespace platform {
class CancelToken;
}

// One task: runs the sync job of one tree node through a YVDispatchSyncAction, on a thread of the queue
// that holds it. The tree owns the node and the task holds it weakly; a task whose node has gone does
// nothing. The queue that enqueues a task marks its node queued (YVMergeBase::isAddIntoQueue); the task
// clears the mark when it has run.
class YVCoreSyncOperation : public platform::Operation
{
public:
    YVCoreSyncOperation() = default;

    // Set once, before the task is handed over.
    void setBaseObjInfo(const std::shared_ptr<YVMergeBase>& node) { baseObjInfo_ = node; }
    std::shared_ptr<YVMergeBase> baseObjInfo() const { return baseObjInfo_.lock(); }
    // The cancel token of the pass that made the task: every request the task makes carries it.
    void setCancelToken(std::shared_ptr<platform::CancelToken> token) { cancelToken_ = std::move(token); }

    void start() override;
    // A task that is executing is marked finished and not executing at once; its work is asked to stop.
    void cancel() override;

    bool isConcurrent() const { return isConcurrent_; }
    void setIsConcurrent(bool value) { isConcurrent_ = value; }
    void setIsExecuting(bool value) { setExecuting(value); }
    void setIsFinished(bool value) { setFinished(value); }

private:
    void runNodeTask(const std::shared_ptr<YVMergeBase>& node);

    std::weak_ptr<YVMergeBase> baseObjInfo_;
    std::shared_ptr<platform::CancelToken> cancelToken_;
    std::atomic<bool> isConcurrent_{false};
};
