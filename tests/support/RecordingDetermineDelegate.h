#pragma once

#include "app/synctree/YVMergeBase.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yvtest {

// The engine as the decider sees it, for tests: it keeps every hand-over with what the node carried at
// that moment, answers a Conflict at once (nothing waits for a question), and keeps the blocks meant for
// the engine thread until the test runs them.
class RecordingDetermineDelegate : public YVDetermineDelegate
{
public:
    enum class Kind { Task, Placeholder };

    struct HandOver
    {
        Kind kind = Kind::Task;
        std::shared_ptr<YVMergeBase> node;
        std::int64_t job = 0;
        std::int64_t state = 0;
        std::int64_t storeState = 0;
        std::shared_ptr<YVMergeBase> orgNode;
        std::shared_ptr<YVMergeBase> destParent;
        std::optional<std::string> orgName;
    };

    explicit RecordingDetermineDelegate(std::string syncRootPath = {}) : syncRootPath_(std::move(syncRootPath)) {}

    // Whether the engine answers that it runs; nothing makes it silent. A countdown stops it after that
    // many more running checks.
    void setRunning(std::optional<bool> running)
    {
        std::lock_guard lock(mutex_);
        running_ = running;
    }
    void stopAfterChecks(int checks)
    {
        std::lock_guard lock(mutex_);
        checksLeft_ = checks;
    }
    void setSyncRootPath(std::string path)
    {
        std::lock_guard lock(mutex_);
        syncRootPath_ = std::move(path);
    }

    std::optional<bool> isSyncEngineRunning() override
    {
        std::lock_guard lock(mutex_);
        if (running_ && *running_ && checksLeft_ >= 0 && checksLeft_-- == 0)
            running_ = false;
        ++checks_;
        return running_;
    }
    void determineTask(const std::shared_ptr<YVMergeBase>& node) override { record(Kind::Task, node); }
    void placeHolderDetermineTask(const std::shared_ptr<YVMergeBase>& node) override
    {
        // The engine sets job CreatePlacheHolder (22) while it takes the node.
        if (node)
            node->setSyncJob(22);
        record(Kind::Placeholder, node);
    }
    bool respondsToDeterminTaskCompleted() const override { return true; }
    void determinTaskCompleted() override { ++completed_; }
    std::string determinWithSyncRootPath() override
    {
        std::lock_guard lock(mutex_);
        return syncRootPath_;
    }
    void runOnEngineThread(std::function<void()> block) override
    {
        std::lock_guard lock(mutex_);
        engineBlocks_.push_back(std::move(block));
    }

    // Runs the blocks posted to the engine thread so far, in order, on the calling thread; their count.
    int runEngineBlocks()
    {
        int ran = 0;
        for (;;) {
            std::function<void()> block;
            {
                std::lock_guard lock(mutex_);
                if (engineBlocks_.empty())
                    return ran;
                block = std::move(engineBlocks_.front());
                engineBlocks_.pop_front();
            }
            block();
            ++ran;
        }
    }

    std::vector<HandOver> handOvers() const
    {
        std::lock_guard lock(mutex_);
        return handOvers_;
    }
    void clearHandOvers()
    {
        std::lock_guard lock(mutex_);
        handOvers_.clear();
    }
    int completedCount() const { return completed_; }
    int runningChecks() const { return checks_; }

private:
    void record(Kind kind, const std::shared_ptr<YVMergeBase>& node)
    {
        HandOver handOver;
        handOver.kind = kind;
        handOver.node = node;
        if (node) {
            handOver.job = node->syncJob();
            handOver.state = node->fileSyncState();
            handOver.storeState = node->storeState();
            handOver.orgNode = node->orgNode();
            handOver.destParent = node->destParent();
            handOver.orgName = node->orgName();
        }
        std::lock_guard lock(mutex_);
        handOvers_.push_back(std::move(handOver));
    }

    mutable std::mutex mutex_;
    std::optional<bool> running_ = true;
    int checksLeft_ = -1;
    std::atomic<int> checks_{0};
    std::atomic<int> completed_{0};
    std::string syncRootPath_;
    std::vector<HandOver> handOvers_;
    std::deque<std::function<void()>> engineBlocks_;
};

} // namespace yvtest
