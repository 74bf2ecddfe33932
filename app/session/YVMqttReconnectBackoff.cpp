/*
 * Derives each wait from a counter that stops growing at the cap, then spreads it randomly.
 */
#include "app/session/YVMqttReconnectBackoff.h"

#include <algorithm>

YVMqttReconnectBackoff::YVMqttReconnectBackoff(std::uint32_t seed) : random_(seed) {}

std::chrono::milliseconds YVMqttReconnectBackoff::next()
{
    auto base = kFirst;
    for (int i = 0; i < attempts_ && base < kCap; ++i)
        base *= 2;
    // The sixth doubling gives 64000, cut to 60000, so the counter rests at 6.
    base = std::min(base, kCap);
    if (base < kCap)
        ++attempts_;
    std::uniform_real_distribution<double> spread(1.0 - kJitter, 1.0 + kJitter);
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * spread(random_)));
}
