#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Clock;

// A one-shot or repeating timer whose handler runs on a queue. The next period starts when the handler
// has run. Cancelled by cancel() or by destruction; a handler already running finishes.
class DispatchTimer
{
public:
    DispatchTimer(DispatchQueuePtr queue, Clock& clock);
    explicit DispatchTimer(DispatchQueuePtr queue);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // (Re)starts the timer: first run after `firstDelay`, then every `interval` when repeating.
    void start(std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds interval, bool repeating,
               std::function<void()> handler);
    void cancel();
    bool isRunning() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
