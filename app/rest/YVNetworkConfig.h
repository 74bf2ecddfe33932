#pragma once

// The process-wide resource location that drive paths carry ("rl/<n>/"). The login session sets it when
// the user's registration arrives; the application shell clears it after a logout. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

class YVNetworkConfig
{
public:
    static void setResourceLocation(std::int64_t resourceLocation);
    static void clearResourceLocation();
    static std::optional<std::int64_t> resourceLocation();
    // "rl/<n>/" (n in decimal, 0 included), or "" while no resource location is set.
    static std::string resourceLocationPrefix();
};
