/*
 * Ends a connection whose ping goes unanswered for the window. Each ping() schedules a check one
 * window ahead; pong() cancels it and judges the delay at once. The state has no lock and the
 * check runs on the main queue, so ping(), pong() and destruction belong there too.
 */
#include "app/session/YVMqttPongWatchdog.h"

#include "platform/core/MainQueue.h"

struct YVMqttPongWatchdog::State
{
    platform::Clock& clock;
    std::chrono::seconds window;
    std::function<void()> disconnect;
    std::optional<std::chrono::steady_clock::time_point> pingTime;
    std::optional<std::chrono::steady_clock::time_point> pongTime;
    std::shared_ptr<platform::ScheduledCall> pingWork;
    // Each scheduled check carries the number of its ping; a check of an older ping was cancelled.
    std::uint64_t generation = 0;

    State(platform::Clock& c, std::chrono::seconds w, std::function<void()> d)
        : clock(c), window(w), disconnect(std::move(d))
    {
    }

    void cancelPending()
    {
        // Cancelling cannot recall a check already posted to the main queue; the changed number
        // makes it do nothing when it runs.
        ++generation;
        if (pingWork)
            pingWork->cancel();
        pingWork.reset();
    }

    void check()
    {
        if (!pingTime || !pongTime) {
            disconnect();
            return;
        }
        const auto d = *pongTime - *pingTime;
        // A negative delay means the last pong predates the last ping: pong at 2 s, ping at 80 s
        // gives -78 s, so the check disconnects.
        if (d < std::chrono::steady_clock::duration::zero() || d > window)
            disconnect();
    }
};

YVMqttPongWatchdog::YVMqttPongWatchdog(platform::Clock& clock, std::chrono::seconds window,
                                       std::function<void()> disconnect)
    : state_(std::make_shared<State>(clock, window, std::move(disconnect)))
{
}

YVMqttPongWatchdog::~YVMqttPongWatchdog()
{
    state_->cancelPending();
}

void YVMqttPongWatchdog::ping()
{
    state_->cancelPending();
    state_->pingTime = state_->clock.steadyNow();
    const auto generation = state_->generation;
    // Held weakly so that a pending check does not keep the state alive after the watchdog is
    // gone.
    std::weak_ptr<State> weak = state_;
    state_->pingWork = state_->clock.schedule(state_->window, [weak, generation] {
        platform::MainQueue::shared().post([weak, generation] {
            auto state = weak.lock();
            if (state && state->generation == generation) {
                state->pingWork.reset();
                state->check();
            }
        });
    });
}

void YVMqttPongWatchdog::pong()
{
    state_->cancelPending();
    state_->pongTime = state_->clock.steadyNow();
    state_->check();
}
