/*
 * Checks how blocks are handed to a dispatch queue, with and without waiting for them. A waiting
 * call made from inside the queue has to run its block at once, since queuing it behind the very
 * block that waits would deadlock. The same call from another thread has to wait its turn.
 */
#include "app/foundation/YVDispatch.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(YVDispatch, SyncFromInsideTheQueueRunsInlineBeforeTheOuterBlockContinues)
{
    const auto queue = YVDispatchQueueCreate("test.yvdispatch.reentrant");
    std::vector<std::string> steps;
    const bool ran = YVDispatchSyncSafe(queue, [&] {
        steps.push_back("outer start");
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_TRUE(YVDispatchSyncSafe(queue, [&] {
            steps.push_back("inner");
            YVDispatchSyncSafe(queue, [&] { steps.push_back("innermost"); });
        }));
        steps.push_back("outer end");
    });
    // steps needs no lock, because the outer call returns only after its block and the nested ones
    // have finished.
    EXPECT_TRUE(ran);
    EXPECT_EQ(steps, (std::vector<std::string>{"outer start", "inner", "innermost", "outer end"}));
}

TEST(YVDispatch, SyncFromAnotherThreadWaitsForTheQueue)
{
    const auto queue = YVDispatchQueueCreate("test.yvdispatch.cross");
    // Hold the queue busy until the other thread has asked for its sync block.
    std::atomic<bool> release{false};
    std::atomic<bool> asked{false};
    YVDispatchAsyncSafe(queue, [&] { ASSERT_TRUE(yvtest::waitFor([&] { return release.load(); })); });

    std::atomic<bool> blockRan{false};
    std::atomic<bool> callerReturned{false};
    std::thread caller([&] {
        asked = true;
        EXPECT_TRUE(YVDispatchSyncSafe(queue, [&] {
            EXPECT_TRUE(queue->isCurrent());
            blockRan = true;
        }));
        EXPECT_TRUE(blockRan.load());
        callerReturned = true;
    });
    ASSERT_TRUE(yvtest::waitFor([&] { return asked.load(); }));
    // asked is set just before the sync call, and the holding block occupies the queue until
    // release is set, so the caller cannot have returned yet.
    EXPECT_FALSE(callerReturned.load());
    release = true;
    caller.join();
    EXPECT_TRUE(callerReturned.load());
}

TEST(YVDispatch, EmptyBlocksAndMissingQueuesDoNothing)
{
    const auto queue = YVDispatchQueueCreate("test.yvdispatch.empty", platform::DispatchQueue::Kind::Concurrent);
    EXPECT_EQ(queue->label(), "test.yvdispatch.empty");
    EXPECT_EQ(queue->kind(), platform::DispatchQueue::Kind::Concurrent);
    // An empty block on a real queue counts as success, whereas a null queue below gives false.
    EXPECT_TRUE(YVDispatchSyncSafe(queue, YVDispatchBlock()));
    YVDispatchAsyncSafe(queue, YVDispatchBlock());

    bool ran = false;
    EXPECT_FALSE(YVDispatchSyncSafe(nullptr, [&] { ran = true; }));
    YVDispatchAsyncSafe(nullptr, [&] { ran = true; });
    EXPECT_FALSE(ran);

    // The queue still works after the empty blocks.
    std::atomic<int> count{0};
    YVDispatchAsyncSafe(queue, [&] { ++count; });
    // Waiting here also keeps count alive until the async block, which captures it by reference,
    // has incremented it.
    EXPECT_TRUE(yvtest::waitFor([&] { return count.load() == 1; }));
}
