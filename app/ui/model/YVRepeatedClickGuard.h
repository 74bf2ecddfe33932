#pragma once

#include <chrono>

namespace platform {
class Clock;
}

// Drops a button's action that comes within the guard's interval after the last accepted one. Without an
// interval (0, the default) every action passes and no time is kept. A dropped action does not move the
// reference time. Main thread, as the button.
class YVRepeatedClickGuard
{
public:
    // Null: the shared clock.
    explicit YVRepeatedClickGuard(platform::Clock* clock = nullptr);

    void setAcceptEventInterval(std::chrono::milliseconds interval) { acceptEventInterval_ = interval; }
    std::chrono::milliseconds acceptEventInterval() const { return acceptEventInterval_; }

    // YES: the action runs (and, with an interval, becomes the new reference); NO: it is dropped.
    bool accept();

private:
    platform::Clock& clock_;
    std::chrono::milliseconds acceptEventInterval_{0};
    std::chrono::steady_clock::time_point acceptEventTime_{};
    bool accepted_ = false;
};
