#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/WorkerPool.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(DispatchQueue, SyncFromInsideTheQueueRunsInlineBeforeTheOuterBlockContinues)
{
    auto queue = DispatchQueue::create("test.reentrant");
    std::vector<int> order;
    bool ok = queue->sync([&] {
        order.push_back(1);
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_TRUE(queue->sync([&] { order.push_back(2); }));
        order.push_back(3);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchQueue, SyncFromAnotherThreadWaitsForTheBlockOnTheQueue)
{
    auto queue = DispatchQueue::create("test.cross");
    std::atomic<bool> ranOnQueue{false};
    std::thread other([&] {
        queue->sync([&] {
            std::this_thread::sleep_for(20ms);
            ranOnQueue = queue->isCurrent();
        });
    });
    other.join();
    EXPECT_TRUE(ranOnQueue);
}

TEST(DispatchQueue, EmptyBlocksNeitherRunNorFail)
{
    auto queue = DispatchQueue::create("test.null");
    queue->async(nullptr);
    EXPECT_TRUE(queue->sync(nullptr));
}

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder)
{
    auto queue = DispatchQueue::create("test.serial");
    std::vector<int> seen;
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    for (int i = 0; i < 500; ++i)
        queue->async([&, i] {
            int now = ++active;
            maxActive = std::max(maxActive.load(), now);
            seen.push_back(i);
            --active;
        });
    queue->sync([] {});
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(maxActive.load(), 1);
}

TEST(DispatchQueue, SyncThatCannotStartInTimeReturnsFalseAndNeverRuns)
{
    auto queue = DispatchQueue::create("test.bound");
    Semaphore release;
    queue->async([&] { release.wait(5s); });
    std::atomic<bool> ran{false};
    EXPECT_FALSE(queue->sync([&] { ran = true; }, 30ms));
    release.signal();
    queue->sync([] {});
    EXPECT_FALSE(ran);
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksAtTheSameTime)
{
    auto queue = DispatchQueue::create("test.concurrent", DispatchQueue::Kind::Concurrent);
    // Shared with the blocks: they may still be leaving wait() when the test returns.
    auto bothStarted = std::make_shared<Semaphore>();
    auto gate = std::make_shared<Semaphore>();
    for (int i = 0; i < 2; ++i)
        queue->async([bothStarted, gate] {
            bothStarted->signal();
            gate->wait(5s);
        });
    EXPECT_TRUE(bothStarted->wait(5s));
    EXPECT_TRUE(bothStarted->wait(5s));
    gate->signal();
    gate->signal();
}

TEST(DispatchQueue, ManyBlockedBlocksDoNotStarveOtherQueues)
{
    // Blocks that wait on work of another queue must not take every worker.
    auto waiting = DispatchQueue::create("test.waiting", DispatchQueue::Kind::Concurrent);
    auto answering = DispatchQueue::create("test.answering");
    std::atomic<int> done{0};
    for (int i = 0; i < 64; ++i)
        waiting->async([&] {
            auto answered = std::make_shared<Semaphore>();
            answering->async([answered] { answered->signal(); });
            if (answered->wait(5s))
                ++done;
        });
    EXPECT_TRUE(yvtest::waitFor([&] { return done == 64; }));
}

TEST(WorkerPool, WaitIdleReturnsOnceQueuedWorkAndWhatItQueuedHaveRun)
{
    WorkerPool pool(4);
    EXPECT_TRUE(pool.waitIdle(0ms));
    auto gate = std::make_shared<Semaphore>();
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i)
        pool.submit([&pool, &ran, gate] {
            ASSERT_TRUE(gate->wait(10s));
            pool.submit([&ran] { ++ran; });
            ++ran;
        });
    // Eight blocks on four threads, all held at the gate.
    EXPECT_FALSE(pool.waitIdle(50ms));
    for (int i = 0; i < 8; ++i)
        gate->signal();
    ASSERT_TRUE(pool.waitIdle(10s));
    EXPECT_EQ(ran.load(), 16);
}

// An idle program lets its idle threads go at once; a busy thread stays, and later work starts threads again.
TEST(WorkerPool, EndIdleThreadsEndsOnlyTheIdleOnesAndLaterWorkStillRuns)
{
    WorkerPool pool(4);
    auto gate = std::make_shared<Semaphore>();
    auto held = std::make_shared<Semaphore>();
    pool.submit([gate, held] {
        held->signal();
        ASSERT_TRUE(gate->wait(10s));
    });
    ASSERT_TRUE(held->wait(10s));
    // The first thread is held, so these start three more, which then go idle.
    auto done = std::make_shared<Semaphore>();
    for (int i = 0; i < 3; ++i)
        pool.submit([done, held] {
            ASSERT_TRUE(held->wait(10s));
            done->signal();
        });
    for (int i = 0; i < 3; ++i)
        held->signal();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(done->wait(10s));
    ASSERT_EQ(pool.threadCount(), 4u);
    // A thread that has just signalled may not wait for work yet: asked again until all three went.
    size_t ended = 0;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         ended < 3 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms))
        ended += pool.endIdleThreads(10s);
    EXPECT_EQ(ended, 3u);
    EXPECT_EQ(pool.threadCount(), 1u);

    gate->signal();
    std::atomic<int> ran{0};
    pool.submit([&ran] { ++ran; });
    ASSERT_TRUE(pool.waitIdle(10s));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_GE(pool.endIdleThreads(10s), 1u);
    EXPECT_EQ(pool.threadCount(), 0u);
    EXPECT_EQ(pool.endIdleThreads(10s), 0u);
}

// The process's end: running work finishes, queued work is dropped unrun (what it holds goes at once),
// later work is refused, and every thread has ended when shutDown() answers true.
TEST(WorkerPool, ShutDownLetsRunningWorkEndDropsTheRestAndRefusesMore)
{
    WorkerPool pool(2);
    auto gate = std::make_shared<Semaphore>();
    auto started = std::make_shared<Semaphore>();
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i)
        pool.submit([&ran, gate, started] {
            started->signal();
            ASSERT_TRUE(gate->wait(10s));
            ++ran;
        });
    ASSERT_TRUE(started->wait(10s));
    ASSERT_TRUE(started->wait(10s));
    auto held = std::make_shared<int>(0);
    EXPECT_TRUE(pool.submit([&ran, held] { ++ran; }));

    std::thread releaser([gate] {
        std::this_thread::sleep_for(50ms);
        gate->signal();
        gate->signal();
    });
    EXPECT_TRUE(pool.shutDown(10s));
    releaser.join();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(pool.threadCount(), 0u);
    EXPECT_TRUE(pool.isShutDown());
    EXPECT_FALSE(pool.submit([&ran] { ++ran; }));
    EXPECT_EQ(ran.load(), 2);
}

TEST(WorkerPool, ShutDownAnswersFalseWhileWorkStillRunsAfterTheBound)
{
    WorkerPool pool(1);
    auto gate = std::make_shared<Semaphore>();
    auto started = std::make_shared<Semaphore>();
    pool.submit([gate, started] {
        started->signal();
        gate->wait(10s);
    });
    ASSERT_TRUE(started->wait(10s));
    EXPECT_FALSE(pool.shutDown(20ms));
    gate->signal();
}

// A caller of sync() whose block was queued when the shared pool shut down is not held for its start bound:
// that block never runs and the call says so at once. Once every thread of the pool has ended, a sync()
// block runs on its caller's thread, so shared state behind a queue still works while the process exits.
// In a child process, as the shared pool stays down.
TEST(DispatchQueueDeathTest, SyncAfterTheSharedPoolShutDownEndsAtOnceThenRunsOnTheCaller)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto serial = DispatchQueue::create("test.end.serial");
            serial->sync([] {});
            // Queued behind a block that is still running when the pool shuts down.
            auto gate = std::make_shared<Semaphore>();
            serial->async([gate] { gate->wait(2s); });
            std::atomic<bool> late{false};
            std::thread waiter([&] {
                const auto start = std::chrono::steady_clock::now();
                const bool ran = serial->sync([] {}, 30s);
                late = ran || std::chrono::steady_clock::now() - start > 10s;
            });
            std::this_thread::sleep_for(50ms);
            std::thread releaser([gate] {
                std::this_thread::sleep_for(100ms);
                gate->signal();
            });
            const bool ended = WorkerPool::shared().shutDown(10s);
            releaser.join();
            waiter.join();
            const auto start = std::chrono::steady_clock::now();
            const auto caller = std::this_thread::get_id();
            int ranHere = 0;
            const auto here = [&] { ranHere += std::this_thread::get_id() == caller ? 1 : 0; };
            const bool ran = serial->sync(here, 30s) && DispatchQueue::global().sync(here, 30s);
            const bool quick = std::chrono::steady_clock::now() - start < 10s;
            std::_Exit(ended && !late && ran && ranHere == 2 && quick ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Semaphore, MayBeDestroyedAsSoonAsAWaitReturns)
{
    // The waiter owns the semaphore and destroys it once its wait took the unit: signal() must be done
    // with it by then (the sanitizer builds catch a late touch).
    auto signaller = DispatchQueue::create("test.signaller");
    for (int i = 0; i < 2000; ++i) {
        auto semaphore = std::make_unique<Semaphore>();
        signaller->async([raw = semaphore.get()] { raw->signal(); });
        ASSERT_TRUE(semaphore->wait(5s));
        semaphore.reset();
    }
    signaller->sync([] {});
}
