/*
 * Checks what becomes of sync tasks that are decided while the engine is paused. They are parked
 * in syncPauseTaskAry, then queued in order on resume or dropped when the pass stops. Tests start
 * from a running pass, pause it, pass nodes through decide() and compare tasks() with the expected
 * lines. The high-priority test skips the engine's parking and adds its operations straight to the
 * manager.
 */
#include "app/engine/YVCoreSyncOperation.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "platform/core/NotificationCenter.h"
#include "tests/engine/core/ConflictFixture.h"
#include "tests/engine/core/SyncStateRecorder.h"

namespace {

using namespace enginetest;

class Pause : public ConflictEngine
{
protected:
    void SetUp() override
    {
        ConflictEngine::SetUp();
        stateRecorder.start();
        startPass(false);
    }

    // A file in Docs decided for a local delete: its tasks run one at a time, in the order queued.
    std::shared_ptr<YVMergeFile> decided(const std::string& name)
    {
        auto file = addFile(docs, name);
        file->setSyncInfo(jobOf(YVSyncJob::DeleteLocal), static_cast<std::int32_t>(YVSyncState::Schedule));
        return file;
    }
    // The decider hands the nodes over on the engine thread; answers once it has done so.
    void decide(const std::vector<std::shared_ptr<YVMergeBase>>& nodes)
    {
        // Reset before the post, or a second call would see the earlier true and return at once.
        returned = false;
        // The list is captured by copy, so it stays valid if the wait below gives up before the
        // block runs.
        engine->runOnEngineThread([this, nodes] {
            for (const auto& node : nodes)
                engine->determineTask(node);
            returned = true;
        });
        ASSERT_TRUE(pumpUntil([this] { return returned.load(); }));
    }
    std::string line(const std::shared_ptr<YVMergeBase>& node) const
    {
        return std::to_string(node->syncJob()) + " " + node->getRelativePath();
    }
    SyncStateRecorder stateRecorder;
};

TEST_F(Pause, ParkedTasksAreQueuedInTheirOrderOnResume)
{
    const auto a = decided("a.txt");
    const auto b = decided("b.txt");
    const auto c = decided("c.txt");
    engine->pauseSyncTask(true);
    EXPECT_TRUE(YVCoreSyncController::sharedInstance().isSyncEnginePaused());
    decide({a, b, c});
    EXPECT_EQ(engine->syncPauseTaskAry().size(), 3u);
    EXPECT_EQ(YVCoreSyncManager::defaultManager().syncTotalCount(), 0) << "no task is queued while paused";

    // Drops the states announced since SetUp, leaving only those of the resume to compare.
    stateRecorder.clear();
    engine->pauseSyncTask(false);
    EXPECT_EQ(stateRecorder.seen(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(engine->syncPauseTaskAry().empty());
    ASSERT_TRUE(yvtest::waitFor([&] { return tasks().size() == 3; }));
    EXPECT_EQ(tasks(), (std::vector<std::string>{line(a), line(b), line(c)}));
}

TEST_F(Pause, ParkedConflictIsAskedOnceAndItsAnswerQueuesOneTask)
{
    const auto file = conflictFile("a.txt", 5000, 4000);
    const auto after = decided("b.txt");
    engine->pauseSyncTask(true);
    // Parking does not merge duplicates: the same file twice plus b.txt makes three entries, yet
    // the resume asks once and queues two tasks.
    decide({file, file, after});
    EXPECT_TRUE(prompter.shown().empty()) << "a paused engine parks the conflict without asking";
    EXPECT_EQ(engine->syncPauseTaskAry().size(), 3u);

    // The answer must be scripted before the resume, which asks during the call: the prompt is
    // counted right after it, without a wait.
    prompter.script({YVTipsAlert::kConflictAnswerUseRecent, false, false, 20ms});
    engine->pauseSyncTask(false);
    EXPECT_EQ(prompter.shown().size(), 1u);
    ASSERT_TRUE(yvtest::waitFor([&] { return tasks().size() == 2; }));
    // The job is written out as 1 because the answer replaces the conflict job the node was parked
    // with.
    EXPECT_EQ(tasks(), (std::vector<std::string>{"1 " + file->getRelativePath(), line(after)}));
    EXPECT_EQ(YVCoreSyncManager::defaultManager().syncTotalCount(), 2);
}

// Paused, the transfer and common queues hold what they have; the high-priority queue goes on.
TEST_F(Pause, HighPriorityTaskRunsWhilePaused)
{
    engine->pauseSyncTask(true);
    auto handOver = [](const std::shared_ptr<YVMergeBase>& node) {
        auto task = std::make_shared<YVCoreSyncOperation>();
        task->setBaseObjInfo(node);
        YVCoreSyncManager::defaultManager().addSyncOperation(task);
    };
    const auto normal = decided("normal.txt");
    const auto urgent = decided("urgent.txt");
    urgent->setPriority(3);
    // The normal task goes in first, so the urgent one running alone cannot be put down to queue
    // order.
    handOver(normal);
    handOver(urgent);
    ASSERT_TRUE(yvtest::waitFor([&] { return tasks().size() == 1; }));
    EXPECT_EQ(tasks(), (std::vector<std::string>{line(urgent)}));

    engine->pauseSyncTask(false);
    ASSERT_TRUE(yvtest::waitFor([&] { return tasks().size() == 2; }));
    EXPECT_EQ(tasks().back(), line(normal));
}

TEST_F(Pause, StopWhilePausedDropsTheParkedTasks)
{
    engine->pauseSyncTask(true);
    decide({decided("a.txt"), decided("b.txt")});
    EXPECT_EQ(engine->syncPauseTaskAry().size(), 2u);
    stopPass();
    EXPECT_TRUE(engine->syncPauseTaskAry().empty());

    // Resuming after the stop shows that the dropped tasks do not come back.
    engine->pauseSyncTask(false);
    EXPECT_TRUE(engine->syncPauseTaskAry().empty());
    EXPECT_EQ(YVCoreSyncManager::defaultManager().syncTotalCount(), 0);
    EXPECT_TRUE(tasks().empty());
}

} // namespace
