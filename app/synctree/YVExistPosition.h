#pragma once

#include <cstdint>

// Where a node's item exists: one bit per position (local, server, last synced).
enum class YVExistPosition : std::int64_t { Local = 1, Server = 2, DB = 4 };
