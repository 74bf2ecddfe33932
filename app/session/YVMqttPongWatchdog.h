#pragma once

// Ends a push connection whose broker stops answering pings. A ping schedules a check `window` later
// (replacing the pending one); a pong runs the check at once. The check asks for a disconnect unless both
// times are known and 0 <= pong - ping <= window. Time comes from the given clock; the checks run on the
// main queue, and ping() and pong() are called there too.

#include "platform/time/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class YVMqttPongWatchdog
{
public:
    YVMqttPongWatchdog(platform::Clock& clock, std::chrono::seconds window, std::function<void()> disconnect);
    ~YVMqttPongWatchdog();
    YVMqttPongWatchdog(const YVMqttPongWatchdog&) = delete;
    YVMqttPongWatchdog& operator=(const YVMqttPongWatchdog&) = delete;

    void ping();
    void pong();

private:
    struct State;
    std::shared_ptr<State> state_;
};
