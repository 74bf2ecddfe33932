/*
 * Runs one stored callback from a repeating QTimer; start replaces the callback and restarts the
 * interval, and stop drops the callback.
 */
#include "app/shell/ui/YVQtIconTimer.h"

YVQtIconTimer::YVQtIconTimer()
{
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (tick_)
            tick_();
    });
}

void YVQtIconTimer::start(std::chrono::milliseconds interval, std::function<void()> tick)
{
    tick_ = std::move(tick);
    timer_.start(interval);
}

void YVQtIconTimer::stop()
{
    timer_.stop();
    tick_ = nullptr;
}

bool YVQtIconTimer::isValid() const
{
    return timer_.isActive();
}
