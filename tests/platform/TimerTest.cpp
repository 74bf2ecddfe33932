/*
 * Checks callback order and wall time on ManualClock, then drives DispatchTimer with that clock
 * and once with its default clock. Manual time moves only through advance, while handlers run
 * through a queue, so the tests wait for their effects before moving time again.
 */
#include "platform/dispatch/DispatchTimer.h"
#include "platform/time/Clock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;
using namespace std::chrono_literals;

TEST(ManualClock, RunsDueCallbacksInDeadlineOrderAndMovesWallTime)
{
    ManualClock clock;
    const auto start = clock.now();
    std::vector<int> order;
    clock.schedule(2s, [&] { order.push_back(2); });
    clock.schedule(1s, [&] { order.push_back(1); });
    auto cancelled = clock.schedule(1500ms, [&] { order.push_back(99); });
    cancelled->cancel();
    // At 1.9 s the 1 s callback has run, the cancelled 1.5 s one has passed silently and the 2 s
    // one is still waiting.
    clock.advance(1900ms);
    EXPECT_EQ(order, std::vector<int>{1});
    // This reaches exactly 2 s: a deadline equal to the current time counts as due.
    clock.advance(100ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.now() - start, 2s);
}

TEST(DispatchTimer, RepeatsOnTheManualClockUntilCancelled)
{
    ManualClock clock;
    auto queue = DispatchQueue::create("test.timer");
    DispatchTimer timer(queue, clock);
    std::atomic<int> fired{0};
    timer.start(1s, 500ms, true, [&] { ++fired; });
    clock.advance(999ms);
    // Gives a handler queued too early the chance to run before the count is read.
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(yvtest::waitFor([&] { return fired == 1; }));
    // The next period is armed once the handler has run.
    ASSERT_TRUE(yvtest::waitFor([&] { return clock.pendingCount() == 1; }));
    // Advancing before the timer is armed again would start the 500 ms period from the later time,
    // and the second firing would not come.
    clock.advance(500ms);
    ASSERT_TRUE(yvtest::waitFor([&] { return fired == 2; }));
    timer.cancel();
    clock.advance(5s);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 2);
}

TEST(DispatchTimer, OneShotOnTheSystemClock)
{
    auto queue = DispatchQueue::create("test.oneshot");
    DispatchTimer timer(queue);
    std::atomic<int> fired{0};
    timer.start(10ms, 0ms, false, [&] { ++fired; });
    ASSERT_TRUE(yvtest::waitFor([&] { return fired == 1; }));
    EXPECT_TRUE(yvtest::waitFor([&] { return !timer.isRunning(); }));
}
