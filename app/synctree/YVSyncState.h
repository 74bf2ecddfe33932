#pragma once

#include <cstdint>

// The outcome of a node's last sync. A new node holds 0, which is none of these.
enum class YVSyncState : std::int32_t {
    Success = 1,
    Fail = 2,
    Schedule = 3,
    Ignore = 4,
};
