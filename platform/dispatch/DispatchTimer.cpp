/*
 * Runs a handler on a queue after a delay, once or repeatedly. The clock's callback only posts to
 * the queue, where fire() runs the handler and then arms the next period. start(), cancel() and
 * fire() share one locked state, and each start or cancel moves the generation on, so a firing
 * already queued finds its number outdated and does nothing.
 */
#include "platform/dispatch/DispatchTimer.h"

#include "platform/time/Clock.h"

#include <mutex>

namespace platform {

struct DispatchTimer::State : std::enable_shared_from_this<State>
{
    DispatchQueuePtr queue;
    Clock* clock = nullptr;
    mutable std::mutex mutex;
    uint64_t generation = 0; // bumps on every start/cancel so stale firings do nothing
    bool running = false;
    std::chrono::nanoseconds interval{0};
    bool repeating = false;
    std::function<void()> handler;
    std::shared_ptr<ScheduledCall> pending;

    // Called with the lock held. The callbacks hold the state weakly, so a scheduled call does not
    // keep a destroyed timer's state alive.
    void arm(uint64_t forGeneration, std::chrono::nanoseconds delay)
    {
        std::weak_ptr<State> weak = shared_from_this();
        pending = clock->schedule(delay, [weak, forGeneration] {
            if (auto self = weak.lock())
                self->queue->async([weak, forGeneration] {
                    if (auto state = weak.lock())
                        state->fire(forGeneration);
                });
        });
    }

    void fire(uint64_t forGeneration)
    {
        std::function<void()> toRun;
        {
            std::lock_guard lock(mutex);
            if (!running || generation != forGeneration)
                return;
            toRun = handler;
        }
        // Runs a copy without the lock, so the handler may itself call start() or cancel(). The
        // second check then sees the change: if generation 1 restarted the timer as 2, the old
        // firing must not arm another period beside the new one.
        toRun();
        std::lock_guard lock(mutex);
        if (!running || generation != forGeneration)
            return;
        if (repeating)
            arm(forGeneration, interval);
        else
            running = false;
    }
};

DispatchTimer::DispatchTimer(DispatchQueuePtr queue, Clock& clock) : state_(std::make_shared<State>())
{
    state_->queue = std::move(queue);
    state_->clock = &clock;
}

DispatchTimer::DispatchTimer(DispatchQueuePtr queue) : DispatchTimer(std::move(queue), Clock::shared()) {}

DispatchTimer::~DispatchTimer()
{
    cancel();
}

void DispatchTimer::start(std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds interval, bool repeating,
                          std::function<void()> handler)
{
    std::lock_guard lock(state_->mutex);
    if (state_->pending)
        state_->pending->cancel();
    ++state_->generation;
    state_->running = true;
    state_->interval = interval;
    state_->repeating = repeating;
    state_->handler = std::move(handler);
    state_->arm(state_->generation, firstDelay);
}

void DispatchTimer::cancel()
{
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->running = false;
    if (state_->pending)
        state_->pending->cancel();
    state_->pending.reset();
}

bool DispatchTimer::isRunning() const
{
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

} // namespace platform
