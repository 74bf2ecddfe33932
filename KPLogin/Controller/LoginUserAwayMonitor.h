#pragma once

#include <cstdint>
#include <optional>

// Decides whether the person at the machine has stepped away, from the session's input idle time.
class LoginUserAwayMonitor
{
public:
    // The user's input idle time in whole seconds, counted as the system counts it: nanoseconds shifted right
    // by 30 bits (a division by 2^30, so 180 is reached after about 193.3 s of real idle time). None when the
    // desktop session cannot tell.
    static std::optional<std::int64_t> systemIdleTime();
};
