#pragma once

// The wait of one blocking server call. The call's callbacks fill result slots that the call shares
// with its waiter and end the wait; the waiter waits on its own thread with a bound. The slots live as
// long as anyone holds them, so a callback that comes after the waiter gave up writes into slots no one
// reads any more instead of into a finished stack frame. Only the first completion counts.
//
// Copies share one state: a callback captures a copy of the call.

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

    // The slots; read them after wait() returned.
    Slots& slots() const { return state_->slots; }

private:
    struct State
    {
        explicit State(Slots initial) : slots(std::move(initial)) {}
        std::mutex mutex;
        std::condition_variable completed;
        bool done = false;
        Slots slots;
    };
    std::shared_ptr<State> state_;
};
