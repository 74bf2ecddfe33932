#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(OperationQueue, NeverRunsMoreThanItsWidth)
{
    for (int width : {1, 3, 5}) {
        OperationQueue queue("test.width", width);
        std::atomic<int> active{0};
        std::atomic<int> maxActive{0};
        for (int i = 0; i < 30; ++i)
            queue.addOperation([&] {
                int now = ++active;
                int seen = maxActive.load();
                while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(2ms);
                --active;
            });
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
        EXPECT_EQ(maxActive.load(), width) << "width " << width;
        EXPECT_EQ(queue.operationCount(), 0u);
    }
}

TEST(OperationQueue, CancelledOperationsThatHaveNotStartedNeverRun)
{
    OperationQueue queue("test.cancel", 1);
    Semaphore gate;
    Semaphore started;
    std::atomic<int> ran{0};
    auto first = queue.addOperation([&] {
        started.signal();
        gate.wait(5s);
        ++ran;
    });
    std::vector<std::shared_ptr<Operation>> later;
    for (int i = 0; i < 5; ++i)
        later.push_back(queue.addOperation([&] { ++ran; }));
    ASSERT_TRUE(started.wait(5s));
    queue.cancelAllOperations();
    EXPECT_TRUE(first->isCancelled());
    gate.signal();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
    EXPECT_EQ(ran.load(), 1); // the running one was asked to stop but finishes its block
    for (auto& operation : later)
        EXPECT_TRUE(operation->isFinished());
}

TEST(OperationQueue, WaitIsBounded)
{
    OperationQueue queue("test.wait", 1);
    Semaphore gate;
    queue.addOperation([&] { gate.wait(5s); });
    EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(20ms));
    gate.signal();
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
}
