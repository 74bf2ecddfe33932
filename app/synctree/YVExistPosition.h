#pragma once

#include <cstdint>

// Where a node's item exists: one bit per position. As a single bit it also selects the side (local,
// server, last synced) whose size, date or path an operation means.
enum class YVExistPosition : std::int64_t { Local = 1, Server = 2, DB = 4 };
