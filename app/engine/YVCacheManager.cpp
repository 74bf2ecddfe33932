/*
 * Folds each incoming job into the jobs still waiting, then passes the whole list to the drain
 * callback in order. Merging and draining use one recursive lock, so a callback that adds a job on
 * the same thread enters again instead of deadlocking. A server delete or rename may be absorbed
 * by a waiting job; other events are simply appended.
 */
#include "app/engine/YVCacheManager.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVUnicodeText.h"

#include <algorithm>

YVCacheManager::YVCacheManager(Drain drain, StopCheck isStopped)
    : drain_(std::move(drain)), isStopped_(std::move(isStopped))
{
}

void YVCacheManager::addJobToCache(const std::shared_ptr<YVJobInfo>& job)
{
    {
        std::lock_guard lock(lock_);
        if (job)
            mergeLocked(job);
    }
    // The change announcement: drains what waits, jobs that came meanwhile included.
    std::lock_guard lock(lock_);
    drainLocked();
}

std::vector<std::shared_ptr<YVJobInfo>> YVCacheManager::serverCache() const
{
    std::lock_guard lock(lock_);
    return serverCache_;
}

void YVCacheManager::mergeLocked(const std::shared_ptr<YVJobInfo>& job)
{
    const auto stopped = [this] { return isStopped_ && isStopped_(); };
    if (job->eventType == YVChangeEvent::ServerDelete) {
        // A delete takes the waiting adds at or below its path with it; an add of the very same item
        // and its delete cancel out.
        std::vector<std::size_t> marked;
        bool samePath = false;
        // Scanning back to front yields descending indexes, so each erase below leaves the indexes
        // still to be erased valid.
        for (std::size_t index = serverCache_.size(); index-- > 0 && !stopped();) {
            const auto& cached = serverCache_[index];
            if (cached->eventType != YVChangeEvent::ServerAdd)
                continue;
            const auto relation = YVCommonDef::comparePath(cached->serverPath, job->serverPath);
            if (relation == YVCommonDef::kSamePath || relation == YVCommonDef::kPathInsideBase) {
                marked.push_back(index);
                samePath = samePath || relation == YVCommonDef::kSamePath;
            }
        }
        for (const auto index : marked)
            serverCache_.erase(serverCache_.begin() + static_cast<std::ptrdiff_t>(index));
        // With only an add of /a/b waiting, a delete of /a removes that add and is queued itself;
        // had an add of /a waited too, the delete would be dropped.
        if (!samePath)
            serverCache_.push_back(job);
        return;
    }
    if (job->eventType == YVChangeEvent::ServerRename && !serverCache_.empty()) {
        const auto source = YVUnicodeText::decomposed(job->serverPath);
        bool updated = false;
        for (const auto& cached : serverCache_) {
            if (stopped())
                break;
            if (cached->eventType == YVChangeEvent::ServerAdd &&
                YVUnicodeText::decomposed(cached->serverPath) == source) {
                cached->serverPath = job->destPath;
                updated = true;
            } else if (cached->eventType == YVChangeEvent::ServerRename &&
                       YVUnicodeText::decomposed(cached->destPath) == source) {
                // Two renames, /a to /b and then /b to /c, become the single rename /a to /c.
                cached->destPath = job->destPath;
                updated = true;
            }
        }
        if (!updated)
            serverCache_.push_back(job);
        return;
    }
    serverCache_.push_back(job);
}

void YVCacheManager::drainLocked()
{
    // The engine's admission runs under this lock. Without an engine to take them, jobs wait.
    if (!drain_)
        return;
    // The jobs move to a local list first: a callback that adds a job would otherwise change the
    // vector during the loop.
    auto jobs = std::move(serverCache_);
    serverCache_.clear();
    for (const auto& job : jobs)
        drain_(job);
}
