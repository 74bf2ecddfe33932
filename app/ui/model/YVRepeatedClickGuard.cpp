/*
 * Judges clicks on the steady clock, so a change of the system time neither drops nor admits one.
 */
#include "app/ui/model/YVRepeatedClickGuard.h"

#include "platform/time/Clock.h"

YVRepeatedClickGuard::YVRepeatedClickGuard(platform::Clock* clock) : clock_(clock ? *clock : platform::Clock::shared())
{
}

bool YVRepeatedClickGuard::accept()
{
    if (acceptEventInterval_.count() <= 0)
        return true;
    const auto now = clock_.steadyNow();
    // With 500 ms, clicks at 0, 300 and 500 ms give yes, no, yes.
    if (accepted_ && now - acceptEventTime_ < acceptEventInterval_)
        return false;
    acceptEventTime_ = now;
    accepted_ = true;
    return true;
}
