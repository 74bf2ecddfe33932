#pragma once

#include <cstdint>

// The root folder kind of an item: which of the four root folders of the sync root it lies in. The
// numbers are stored in the database and must not change.
enum class YVSyncTarget : std::int64_t {
    Personal = 0,
    Share = 1,
    Group = 2,
    Public = 3,
    Unknown = 4,
};
