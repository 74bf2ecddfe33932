#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class YVJobInfo;

// The server-job cache: local changes and server changes wait here while another thread holds the cache,
// merge with jobs that still wait (an add and a delete of one item cancel out, a rename follows an add)
// and are handed to the engine at the end of every addition, under the cache's lock. Lock order: the
// cache, then the tree, then the engine's job queues.
class YVCacheManager
{
public:
    // Receives the cache's jobs, first to last, under the cache's lock (the controller's drain).
    using Drain = std::function<void(const std::shared_ptr<YVJobInfo>&)>;
    // YES while the engine is stopped: the merge scans end early.
    using StopCheck = std::function<bool()>;

    YVCacheManager(Drain drain, StopCheck isStopped);

    // Merges or appends the job, then drains the cache (a null job only drains). Without a drain the
    // jobs wait.
    void addJobToCache(const std::shared_ptr<YVJobInfo>& job);
    // The jobs waiting now (copies of the pointers).
    std::vector<std::shared_ptr<YVJobInfo>> serverCache() const;

private:
    void mergeLocked(const std::shared_ptr<YVJobInfo>& job);
    void drainLocked();

    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<YVJobInfo>> serverCache_;
    Drain drain_;
    StopCheck isStopped_;
};
