/*
 * Supplies wall time, steady time and delayed callbacks, either from the real clocks with a timer
 * thread or from values that move only on request. Both clocks keep pending entries in a map
 * ordered by steady deadline, take the first due one out under the mutex and run its callback with
 * the mutex released. The map and the caller's handle share one entry, so a cancellation is seen
 * through a flag checked just before the callback. An atomic pointer decides which clock shared()
 * returns.
 */
#include "platform/time/Clock.h"

#include "platform/core/NoDestructor.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

std::atomic<Clock*> gInstalledClock{nullptr};

// A scheduled entry shared by the clock and the handle given to the caller.
struct Entry final : ScheduledCall
{
    std::function<void()> callback;
    std::atomic<bool> cancelled{false};
    // Only sets the flag: the entry stays in the map until its deadline, and a callback already
    // past the check still runs to its end.
    void cancel() override { cancelled = true; }
};

} // namespace

int64_t Clock::nowMillis() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

Clock& Clock::shared()
{
    static NoDestructor<SystemClock> systemClock;
    Clock* installed = gInstalledClock.load();
    return installed ? *installed : *systemClock;
}

void Clock::setShared(Clock* clock)
{
    gInstalledClock = clock;
}

// ---- SystemClock

struct SystemClock::Impl
{
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Entry>> due;
    bool stopping = false;
    std::thread thread;

    // Body of the timer thread. After every wait it starts again from the stop flag and the first
    // entry, because a wake can mean a stop, a new entry with an earlier deadline, a deadline
    // reached or nothing at all.
    void run()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (due.empty()) {
                wake.wait(lock);
                continue;
            }
            auto first = due.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                wake.wait_until(lock, first->first);
                continue;
            }
            auto entry = first->second;
            due.erase(first);
            // Released so that the callback can call schedule() on this clock, which locks the
            // same non-recursive mutex.
            lock.unlock();
            if (!entry->cancelled)
                entry->callback();
            lock.lock();
        }
    }
};

SystemClock::SystemClock() : impl_(std::make_unique<Impl>())
{
    impl_->thread = std::thread([this] { impl_->run(); });
}

// The flag is set under the mutex so that the timer thread cannot miss it between its check and
// its wait. The join waits for a callback in progress, so the clock must not be destroyed from one
// of its own callbacks; entries still pending are dropped without running.
SystemClock::~SystemClock()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->thread.join();
}

Clock::WallTime SystemClock::now() const
{
    return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::steadyNow() const
{
    return std::chrono::steady_clock::now();
}

std::shared_ptr<ScheduledCall> SystemClock::schedule(Duration delay, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->due.emplace(std::chrono::steady_clock::now() + delay, entry);
    }
    impl_->wake.notify_all();
    return entry;
}

// ---- ManualClock

struct ManualClock::Impl
{
    mutable std::mutex mutex;
    WallTime wall;
    // Begins at one hour instead of zero, so a point up to an hour earlier is still not negative.
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
    // Second part of the map key: entries with the same deadline stay distinct and run in the
    // order they were scheduled.
    uint64_t sequence = 0;
    std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::shared_ptr<Entry>> due;
};

ManualClock::ManualClock(WallTime start) : impl_(std::make_unique<Impl>())
{
    impl_->wall = start;
}

ManualClock::~ManualClock() = default;

Clock::WallTime ManualClock::now() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->wall;
}

std::chrono::steady_clock::time_point ManualClock::steadyNow() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->steady;
}

std::shared_ptr<ScheduledCall> ManualClock::schedule(Duration delay, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    std::lock_guard lock(impl_->mutex);
    impl_->due.emplace(std::make_pair(impl_->steady + delay, impl_->sequence++), entry);
    return entry;
}

// Steps from deadline to deadline, then to the target. With entries due in 2 s and 5 s, advance(3
// s) runs the first at 2 s, ends at 3 s and leaves the second pending.
void ManualClock::advance(Duration by)
{
    std::unique_lock lock(impl_->mutex);
    const auto target = impl_->steady + by;
    const auto wallTarget = impl_->wall + std::chrono::duration_cast<WallTime::duration>(by);
    // Callbacks may schedule again; anything that falls due before the target still runs.
    while (!impl_->due.empty() && impl_->due.begin()->first.first <= target) {
        auto first = impl_->due.begin();
        const auto step = first->first.first - impl_->steady;
        // Time is set to the entry's own deadline before its callback runs, so a delay scheduled
        // there counts from that point: a callback that reschedules itself every 2 s runs at 2 s
        // and 4 s within advance(5 s).
        impl_->steady = first->first.first;
        impl_->wall += std::chrono::duration_cast<WallTime::duration>(step);
        auto entry = first->second;
        impl_->due.erase(first);
        lock.unlock();
        if (!entry->cancelled)
            entry->callback();
        lock.lock();
    }
    impl_->steady = target;
    impl_->wall = wallTarget;
}

// Moves wall time alone; steady time and the deadlines stay as they are, so no callback falls due.
void ManualClock::setNow(WallTime when)
{
    std::lock_guard lock(impl_->mutex);
    impl_->wall = when;
}

size_t ManualClock::pendingCount() const
{
    std::lock_guard lock(impl_->mutex);
    size_t count = 0;
    // Cancelled entries remain in the map until time passes them, so the map's size would count
    // too many.
    for (const auto& [key, entry] : impl_->due)
        count += entry->cancelled ? 0 : 1;
    return count;
}

} // namespace platform
