/*
 * Lets a test decide how each task of the shared task manager runs, then check what happened. The
 * fixture installs a maker whose actions pass every file or folder task to one shared recorder,
 * which looks up holds and planned outcomes by node name. A test adds nodes to a small tree, wraps
 * them in operations, hands these to the manager and asks where a task is or whether all work has
 * ended. Since the manager outlives each test, teardown has to drain it before resetting its count
 * and removing the maker.
 */
#pragma once

#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVCoreSyncOperation.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "platform/core/NotificationCenter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace yvtest {

// Work that the tests script for the task manager's tasks, by node: each run is recorded with its start
// and end, waits while its node is held, then leaves the node in the planned state. An upload's
// completion, which clears the queued mark, is part of the planned work unless the plan says otherwise.
class ScriptedTaskWork
{
public:
    using Clock = std::chrono::steady_clock;

    struct Plan
    {
        YVSyncState state = YVSyncState::Success;
        // When false, an upload ends with its queued mark still set, as if its transfer were still
        // going on.
        bool completesTransfer = true;
    };

    // Stored only when the run ends, so the list is in order of finishing, and a held node is
    // missing from it although it already counts as started.
    struct Run
    {
        std::string name;
        Clock::time_point start;
        Clock::time_point end;
    };

    // Called first in every run, on the task's thread.
    void setOnStart(std::function<void(const std::shared_ptr<YVMergeBase>&)> onStart) { onStart_ = std::move(onStart); }

    // The mutex is free during the start callback and the state change, so either can lead back
    // into this object, for example to plan or hold, without a deadlock.
    void run(const std::shared_ptr<YVMergeBase>& node)
    {
        // Read without the lock, so the callback has to be set before any task is handed over.
        if (onStart_)
            onStart_(node);
        const std::string name = node->name();
        // The start is taken before the wait, so the recorded span includes the time a node was
        // held.
        Run record{name, Clock::now(), {}};
        Plan plan;
        {
            std::unique_lock lock(mutex_);
            ++started_;
            // Counted by name, so two nodes sharing a name would count as overlapping. If a second
            // and a third run of "a" begin while the first is held, the active count goes 1, 2, 3
            // and overlaps becomes 2.
            if (++active_[name] > 1)
                ++overlaps_;
            // Returns at once when the name is not held. After 20 seconds the run goes on even if
            // still held, so a forgotten release cannot block a worker forever.
            released_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_.count(name); });
            // Looked up after the wait, so a plan made while the node is held still applies to
            // this run. It stays in force for later runs until replaced.
            plan = plans_.count(name) ? plans_[name] : Plan{};
        }
        node->setFileSyncState(static_cast<std::int32_t>(plan.state));
        record.end = Clock::now();
        {
            std::lock_guard lock(mutex_);
            // Lowered only after the state is set, so another run of the node beginning before
            // that point counts as an overlap.
            --active_[name];
            runs_.push_back(record);
        }
        const auto job = static_cast<YVSyncJob>(node->syncJob());
        if (plan.completesTransfer && (job == YVSyncJob::Upload || job == YVSyncJob::ForceUpload))
            node->setIsAddIntoQueue(false);
    }

    // Affects runs that have yet to reach the wait; one already past it finishes normally.
    void hold(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        held_.insert(name);
    }
    void release(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        held_.erase(name);
        // Wakes every waiter, because runs of different names share this condition and each checks
        // its own name again.
        released_.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        held_.clear();
        released_.notify_all();
    }
    void plan(const std::string& name, Plan plan)
    {
        std::lock_guard lock(mutex_);
        plans_[name] = plan;
    }

    std::vector<Run> runs() const
    {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::vector<std::string> runNames() const
    {
        // Takes no lock here: runs() locks the mutex itself, and it is not recursive.
        std::vector<std::string> names;
        for (const auto& run : runs())
            names.push_back(run.name);
        return names;
    }
    int started() const
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int overlaps() const
    {
        std::lock_guard lock(mutex_);
        return overlaps_;
    }

private:
    std::function<void(const std::shared_ptr<YVMergeBase>&)> onStart_;
    // Guards all the members below it, but not the start callback above.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> held_;
    std::map<std::string, Plan> plans_;
    std::map<std::string, int> active_;
    std::vector<Run> runs_;
    int started_ = 0;
    int overlaps_ = 0;
};

class ScriptedDispatchAction : public YVDispatchSyncAction
{
public:
    explicit ScriptedDispatchAction(std::shared_ptr<ScriptedTaskWork> work) : work_(std::move(work)) {}
    void syncFileTask(const std::shared_ptr<YVMergeFile>& node) override { work_->run(node); }
    void syncFolderTask(const std::shared_ptr<YVMergeFolder>& node) override { work_->run(node); }

private:
    std::shared_ptr<ScriptedTaskWork> work_;
};

// The shared task manager with scripted work, a small tree under "My Drive.localized" and counts of the
// task notifications. Every test leaves the manager empty, resumed and at zero.
class TaskManagerFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        // Captures the pointer by value, so every action made shares this recorder and keeps it
        // alive.
        manager.setDispatchActionMaker([work = work] { return std::make_unique<ScriptedDispatchAction>(work); });
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(YVSyncTaskNumberChangeNotification,
                                            [this](const platform::Notification&) { ++numberChanges; }));
        tokens.push_back(center.addObserver(YVSyncTaskFinishedNotification,
                                            [this](const platform::Notification&) { ++finishedNotes; }));
        root = std::make_shared<YVMergeRootFolder>();
        root->setLocalPath(std::string("/R"));
        root->setServerPath(std::string("/"));
        drive = std::make_shared<YVMergeFolder>();
        drive->setFolderInfo("My Drive.localized", 7);
        root->addSubItem(drive);
    }

    void TearDown() override
    {
        // Cancel first, so that nothing waiting starts when the held work goes on.
        manager.cancleAllOperation();
        work->releaseAll();
        // An expectation, not an assertion, so the cleanup below still happens after a timeout.
        EXPECT_TRUE(waitUntilIdle());
        manager.resetSyncCount();
        manager.setDispatchActionMaker(nullptr);
        tokens.clear();
    }

    std::shared_ptr<YVMergeFile> file(const std::string& name, YVSyncJob job, std::uint64_t priority = 1)
    {
        auto node = std::make_shared<YVMergeFile>();
        node->setFileInfo(name, 1, std::nullopt, 1);
        node->setSyncJob(static_cast<std::int64_t>(job));
        node->setPriority(priority);
        drive->addSubItem(node);
        return node;
    }
    std::shared_ptr<YVMergeFolder> folder(const std::string& name, YVSyncJob job, std::uint64_t priority = 1)
    {
        auto node = std::make_shared<YVMergeFolder>();
        node->setFolderInfo(name, 1);
        node->setSyncJob(static_cast<std::int64_t>(job));
        node->setPriority(priority);
        drive->addSubItem(node);
        return node;
    }
    // Makes a new operation on each call without handing it over, so one node can have several
    // tasks.
    static std::shared_ptr<YVCoreSyncOperation> task(const std::shared_ptr<YVMergeBase>& node)
    {
        auto operation = std::make_shared<YVCoreSyncOperation>();
        operation->setBaseObjInfo(node);
        return operation;
    }
    // Hands over a task of a node that is held until released.
    std::shared_ptr<YVCoreSyncOperation> handHeld(const std::shared_ptr<YVMergeBase>& node)
    {
        // Held before the hand-over, otherwise the task could run to its end first.
        work->hold(node->name());
        auto operation = task(node);
        manager.addSyncOperation(operation);
        return operation;
    }

    // The place a task is in: a queue's name, "waiting" or "high waiting"; "" when nowhere.
    std::string placeOf(const std::shared_ptr<YVCoreSyncOperation>& operation)
    {
        // Compares operations, not nodes, which tells two tasks of one node apart. The places are
        // read one after another, so the answer is dependable only while the task stays put, as a
        // held one does.
        auto in = [&](const std::vector<std::shared_ptr<YVCoreSyncOperation>>& tasks) {
            return std::find(tasks.begin(), tasks.end(), operation) != tasks.end();
        };
        if (in(manager.uploadAndDownloadSyncQueue().syncOperations()))
            return "transfers";
        if (in(manager.commonSyncQueue().syncOperations()))
            return "common";
        if (in(manager.highPriorityQueue().syncOperations()))
            return "high";
        if (in(manager.syncCacheList()))
            return "waiting";
        if (in(manager.highPrioritySyncCacheList()))
            return "high waiting";
        return "";
    }

    // Both waiting lists empty and every queue done, end handlers included.
    bool isIdle()
    {
        auto done = [](YVCoreSyncOperationQueue& queue) {
            // A zero timeout turns the wait into a query that does not block.
            return queue.waitUntilAllOperationsAreFinished(std::chrono::milliseconds(0));
        };
        // The waiting lists are read before the queues, so a task moving from a list into a queue
        // during the check is still found there.
        return manager.syncCacheList().empty() && manager.highPrioritySyncCacheList().empty() &&
               done(manager.uploadAndDownloadSyncQueue()) && done(manager.commonSyncQueue()) &&
               done(manager.highPriorityQueue());
    }
    bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return waitFor([&] { return isIdle(); }, timeout);
    }

    YVCoreSyncManager& manager = YVCoreSyncManager::defaultManager();
    std::shared_ptr<ScriptedTaskWork> work = std::make_shared<ScriptedTaskWork>();
    std::shared_ptr<YVMergeRootFolder> root;
    std::shared_ptr<YVMergeFolder> drive;
    std::atomic<int> numberChanges{0};
    std::atomic<int> finishedNotes{0};
    std::vector<platform::NotificationToken> tokens;
};

} // namespace yvtest
