/*
 * Checks how an operation queue limits, cancels, suspends and reports its work. Apart from the
 * width test, each queue has a single place, and a first operation waiting at a semaphore gate
 * occupies it, so the test decides what is still queued when it cancels, suspends or adds more.
 * Where the first operation must already be running, it signals a second semaphore that the test
 * waits on. Blocks capture the test's locals by reference, so the bounded wait for all operations
 * also keeps those locals alive until the blocks are done.
 */
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Semaphore.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
                // Raises the maximum without losing a higher value from another thread. A failed
                // exchange reloads seen: with now 3 and seen 2, if another thread stores 4 first,
                // seen becomes 4 and the loop ends with 4 kept.
                while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
                }
                // Keeps operations overlapping long enough for the count to reach the width, since
                // the check below wants exactly that number and not merely no more.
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
    // Cancelling before the first block has started would stop that one too, and ran would end at
    // 0 instead of 1.
    ASSERT_TRUE(started.wait(5s));
    queue.cancelAllOperations();
    EXPECT_TRUE(first->isCancelled());
    gate.signal();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
    EXPECT_EQ(ran.load(), 1); // the running one was asked to stop but finishes its block
    // An operation cancelled before its start still counts as finished, although its block never
    // ran.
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

// Suspended, a queue starts nothing new; the running operation goes on and the queued one starts on resume.
TEST(OperationQueue, SuspendedQueueHoldsQueuedOperations)
{
    OperationQueue queue("test.suspend", 1);
    Semaphore gate;
    Semaphore started;
    std::atomic<int> ran{0};
    queue.addOperation([&] {
        started.signal();
        gate.wait(5s);
        ++ran;
    });
    ASSERT_TRUE(started.wait(5s));
    queue.setSuspended(true);
    EXPECT_TRUE(queue.isSuspended());
    auto held = queue.addOperation([&] { ++ran; });
    gate.signal();
    // The gate is open, so the running operation ends, but the held one stays in the count and the
    // wait runs out its 50 ms.
    EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(50ms));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(queue.operationCount(), 1u);
    EXPECT_EQ(queue.operations(), std::vector<std::shared_ptr<Operation>>{held});

    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
    EXPECT_EQ(ran.load(), 2);
}

// The end handler runs once per operation once it has left the count: for one that ran, one cancelled
// before it was added, one cancelled while it waited (on a suspended queue too) and one cancelled while
// running.
TEST(OperationQueue, EndHandlerRunsOnceAfterTheOperationLeftTheCount)
{
    OperationQueue queue("test.end", 1);
    std::mutex mutex;
    std::map<Operation*, int> ends;
    int stillCounted = 0;
    queue.setEndHandler([&](const std::shared_ptr<Operation>& operation) {
        // The list is taken before the test's mutex is locked, so the handler never calls into the
        // queue while holding it.
        const auto all = queue.operations();
        std::lock_guard lock(mutex);
        ++ends[operation.get()];
        if (std::find(all.begin(), all.end(), operation) != all.end())
            ++stillCounted;
    });
    Semaphore gate;
    Semaphore started;
    std::atomic<int> ran{0};

    auto finished = queue.addOperation([&] { ++ran; });
    auto cancelledFirst = std::make_shared<BlockOperation>([&] { ++ran; });
    cancelledFirst->cancel();
    queue.addOperation(cancelledFirst);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));

    auto running = queue.addOperation([&] {
        started.signal();
        gate.wait(5s);
    });
    ASSERT_TRUE(started.wait(5s));
    queue.setSuspended(true);
    auto waiting = queue.addOperation([&] { ++ran; });
    queue.cancelAllOperations();
    // The waiting one leaves at once, though the queue is suspended and its only place is taken.
    EXPECT_TRUE(yvtest::waitFor([&] { return queue.operationCount() == 1; }));
    gate.signal();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));

    // Only the first operation adds to ran: the running one's block does not touch it, and the
    // other two were cancelled before they could start.
    EXPECT_EQ(ran.load(), 1);
    std::lock_guard lock(mutex);
    // A missed end would leave a key out and a repeated one would give 2. The test still holds all
    // four pointers, so no address can be reused and merge two operations under one key.
    EXPECT_EQ(ends, (std::map<Operation*, int>{
                        {finished.get(), 1}, {cancelledFirst.get(), 1}, {running.get(), 1}, {waiting.get(), 1}}));
    EXPECT_EQ(stillCounted, 0);
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_TRUE(running->isCancelled());
}

// Once an operation has ended, the thread that ran it goes on with the next one that fits, after the ended
// one's end handler: no other thread is woken for it.
TEST(OperationQueue, TheThreadThatEndedAnOperationRunsTheNextAfterItsEndHandler)
{
    OperationQueue queue("test.next", 1);
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    const auto note = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        threads.push_back(std::this_thread::get_id());
    };
    std::map<Operation*, std::string> names;
    queue.setEndHandler([&](const std::shared_ptr<Operation>& operation) { note("end " + names.at(operation.get())); });
    Semaphore gate;
    Semaphore started;
    auto first = std::make_shared<BlockOperation>([&] {
        started.signal();
        gate.wait(5s);
        note("run a");
    });
    auto second = std::make_shared<BlockOperation>([&] { note("run b"); });
    auto third = std::make_shared<BlockOperation>([&] { note("run c"); });
    // Filled before the first operation is added, because the end handler reads the map on another
    // thread without a lock, and at() throws for an unknown operation.
    names = {{first.get(), "a"}, {second.get(), "b"}, {third.get(), "c"}};
    queue.addOperation(first);
    // With the first block held at the gate, the other two are already queued when it ends, so its
    // thread has a next operation to go on with.
    ASSERT_TRUE(started.wait(5s));
    queue.addOperation(second);
    queue.addOperation(third);
    gate.signal();
    // The expected events include "end c", so this wait must not return before the last end
    // handler has run.
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));

    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"run a", "end a", "run b", "end b", "run c", "end c"}));
    // all_of is true for an empty list, so the thread check would pass without this even if
    // nothing had been noted.
    ASSERT_FALSE(threads.empty());
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads.front(); }));
}
