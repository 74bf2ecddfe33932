#include "tests/engine/TaskManagerFixture.h"

#include <random>
#include <thread>

namespace {

// The queue a node's running task is in: the only executing task of the node.
YVCoreSyncOperationQueue* stressQueueRunning(YVCoreSyncManager& manager, const std::shared_ptr<YVMergeBase>& node)
{
    for (auto* queue :
         {&manager.uploadAndDownloadSyncQueue(), &manager.commonSyncQueue(), &manager.highPriorityQueue()})
        for (const auto& operation : queue->syncOperations())
            if (operation->isExecuting() && operation->baseObjInfo() == node)
                return queue;
    return nullptr;
}

} // namespace

class TaskManagerStressTest : public yvtest::TaskManagerFixture
{
};

// Four threads hand over 2,000 tasks of random kind, priority, node (out of 50) and outcome. Every task
// runs once and is counted once, no two tasks of a node overlap, transfers never run beside other
// normal-priority work, and the run ends with both waiting lists empty.
TEST_F(TaskManagerStressTest, FourThreadsTwoThousandTasks)
{
    constexpr int kThreads = 4;
    constexpr int kTasksPerThread = 500;
    constexpr int kNodes = 50;
    const YVSyncJob fileJobs[] = {YVSyncJob::Upload, YVSyncJob::Download, YVSyncJob::Store, YVSyncJob::RenameServer,
                                  YVSyncJob::DeleteLocal};
    std::vector<std::shared_ptr<YVMergeBase>> nodes;
    std::mt19937 setup(26);
    for (int i = 0; i < kNodes; ++i) {
        const std::string name = "n" + std::to_string(i);
        if (i % 5 == 4)
            nodes.push_back(folder(name, YVSyncJob::Download));
        else
            nodes.push_back(file(name, fileJobs[setup() % std::size(fileJobs)]));
    }

    std::atomic<int> gatingViolations{0};
    work->setOnStart([&](const std::shared_ptr<YVMergeBase>& node) {
        auto* queue = stressQueueRunning(manager, node);
        if (queue == &manager.uploadAndDownloadSyncQueue() && manager.commonSyncQueue().operationCount() != 0)
            ++gatingViolations;
        if (queue == &manager.commonSyncQueue() && manager.uploadAndDownloadSyncQueue().operationCount() != 0)
            ++gatingViolations;
        // Some work takes a moment, so that tasks meet.
        if (node->name().back() % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(1000 + t);
            for (int i = 0; i < kTasksPerThread; ++i) {
                auto& node = nodes[random() % kNodes];
                node->setPriority(random() % 4 == 0 ? 3 : 1);
                work->plan(node->name(), {random() % 3 == 0 ? YVSyncState::Fail : YVSyncState::Success, true});
                manager.addSyncOperation(task(node));
                // Hand-overs spread over the run, so that new tasks meet running ones.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
            }
        });
    for (auto& thread : threads)
        thread.join();

    constexpr int kTotal = kThreads * kTasksPerThread;
    ASSERT_TRUE(
        yvtest::waitFor([&] { return manager.syncFinishCount() == kTotal && isIdle(); }, std::chrono::seconds(60)))
        << "finished " << manager.syncFinishCount() << ", waiting " << manager.syncCacheList().size() << " + "
        << manager.highPrioritySyncCacheList().size();
    EXPECT_TRUE(manager.syncCacheList().empty());
    EXPECT_TRUE(manager.highPrioritySyncCacheList().empty());
    EXPECT_EQ(manager.syncTotalCount(), kTotal);
    EXPECT_TRUE(manager.isCompletedAllTasks());
    EXPECT_EQ(work->started(), kTotal);
    EXPECT_EQ(finishedNotes, kTotal);
    EXPECT_EQ(work->overlaps(), 0);
    EXPECT_EQ(gatingViolations, 0);
}
