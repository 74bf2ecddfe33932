/*
 * Hands blocks to a queue, either waiting for the block to finish or not. Both calls check the
 * block before the queue, so an empty block passes quietly even when there is no queue to run it
 * on.
 */
#include "app/foundation/YVDispatch.h"

#include "app/logging/YVLog.h"

platform::DispatchQueuePtr YVDispatchQueueCreate(std::string label, platform::DispatchQueue::Kind attributes)
{
    return platform::DispatchQueue::create(std::move(label), attributes);
}

bool YVDispatchSyncSafe(const platform::DispatchQueuePtr& queue, const YVDispatchBlock& block)
{
    if (!block)
        return true;
    if (!queue) {
        YVLogError(YVLogCategoryLogin, "sync dispatch without a queue");
        return false;
    }
    // This path does not go through the queue's sync, so its bound on starting cannot make an
    // inline run fail.
    if (queue->isCurrent()) {
        block();
        return true;
    }
    if (!queue->sync(block)) {
        YVLogError(YVLogCategoryLogin, "sync dispatch on {} did not start in time", queue->label());
        return false;
    }
    return true;
}

void YVDispatchAsyncSafe(const platform::DispatchQueuePtr& queue, YVDispatchBlock block)
{
    if (!block)
        return;
    if (!queue) {
        YVLogError(YVLogCategoryLogin, "async dispatch without a queue");
        return;
    }
    queue->async(std::move(block));
}
