#include "KPLogin/Controller/LoginUserAwayMonitor.h"

#include "platform/device/InputIdleTime.h"

#include <chrono>

namespace {

// The idle counter's unit is nanoseconds; whole "seconds" are taken by this shift, not by 10^9.
constexpr int kNanosecondsToSecondsShift = 30;

} // namespace

std::optional<std::int64_t> LoginUserAwayMonitor::systemIdleTime()
{
    std::optional<std::chrono::milliseconds> idle = platform::userInputIdleTime();
    if (!idle)
        return std::nullopt;
    std::int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(*idle).count();
    return nanoseconds >> kNanosecondsToSecondsShift;
}
