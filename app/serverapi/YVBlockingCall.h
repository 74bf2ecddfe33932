#pragma once

// The wait of one blocking server call. The call's callbacks fill result slots that the call shares
// with its waiter and end the wait; the waiter waits on its own thread with a bound. The slots live as
// long as anyone holds them, so a callback that comes after the waiter gave up writes into slots no one
// reads any more instead of into a finished stack frame. Only the first completion counts.
//
// Copies share one state: a callback captures a copy of the call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

template <typename Slots> class YVBlockingCall
{
public:
    explicit YVBlockingCall(Slots initial = {}) : state_(std::make_shared<State>(std::move(initial))) {}

    // Fills the slots and ends the wait, unless the call has already completed or been given up.
    template <typename Fill> void complete(Fill&& fill) const
    {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done)
                return;
            fill(state_->slots);
            state_->done = true;
        }
        state_->completed.notify_all();
    }

    // True when a completion came within `bound`. On false the call is given up: later completions do
    // nothing and the slots keep what they held when the call began.
    bool wait(std::chrono::milliseconds bound) const
    {
        std::unique_lock lock(state_->mutex);
        const bool completed = state_->completed.wait_for(lock, bound, [this] { return state_->done; });
        state_->done = true;
        return completed;
    }

    // As wait(), but the bound counts from the last touch(): a transfer that keeps moving is waited for
    // however long it takes.
    bool waitWhileActive(std::chrono::milliseconds idleBound) const
    {
        using Clock = std::chrono::steady_clock;
        std::unique_lock lock(state_->mutex);
        for (;;) {
            const auto last = Clock::time_point(Clock::duration(state_->lastTouch.load()));
            const auto until = last + idleBound;
            if (state_->completed.wait_until(lock, std::min(until, Clock::now() + kTouchSlice),
                                             [this] { return state_->done; }))
                return true;
            const auto touched = Clock::time_point(Clock::duration(state_->lastTouch.load()));
            if (Clock::now() >= touched + idleBound) {
                state_->done = true;
                return false;
            }
        }
    }

    // Notes activity of the call (from any thread, without blocking).
    void touch() const
    {
        state_->lastTouch.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    // The slots; read them after wait() returned.
    Slots& slots() const { return state_->slots; }

private:
    static constexpr std::chrono::milliseconds kTouchSlice{200};

    struct State
    {
        explicit State(Slots initial) : slots(std::move(initial)) {}
        std::mutex mutex;
        std::condition_variable completed;
        bool done = false;
        std::atomic<std::chrono::steady_clock::rep> lastTouch{
            std::chrono::steady_clock::now().time_since_epoch().count()};
        Slots slots;
    };
    std::shared_ptr<State> state_;
};
