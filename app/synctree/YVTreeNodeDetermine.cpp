/*
 * Keeps the process-wide decider's weakly held, mutex-guarded link to the engine delegate, and
 * answers two yes-or-no questions from that link or from a node's store state.
 */
#include "app/synctree/YVTreeNodeDetermine.h"

#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "platform/core/NoDestructor.h"

YVTreeNodeDetermine& YVTreeNodeDetermine::shareManager()
{
    static platform::NoDestructor<YVTreeNodeDetermine> instance;
    return *instance;
}

std::shared_ptr<YVDetermineDelegate> YVTreeNodeDetermine::delegate() const
{
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void YVTreeNodeDetermine::setDelegate(const std::shared_ptr<YVDetermineDelegate>& delegate)
{
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

bool YVTreeNodeDetermine::isSyncEngineRunning(int category) const
{
    const auto engine = delegate();
    // A delegate that is gone and one that has no answer both give nullopt here, and both count as
    // not running.
    const auto running = engine ? engine->isSyncEngineRunning() : std::nullopt;
    if (!running) {
        YVLogInfo(category, "delegate is null");
        return false;
    }
    if (!*running) {
        YVLogInfo(category, "engine is not running");
        return false;
    }
    return true;
}

bool YVTreeNodeDetermine::checkDownloadNecessity(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || node->isDir())
        return false;
    // Cache, Local and even an unset 0 all answer true; the test rules out just the placeholder,
    // whose stored number is 1.
    return node->storeState() != static_cast<std::int64_t>(YVStoreState::Online);
}
