#pragma once

#include <cstdint>
#include <string>

// A number of bytes as the windows show it: the number and "KB", "MB", "GB" or "TB" run together. Up to
// 1 MiB whole kilobytes rounded up (1 byte is 1KB, 0 is 0KB); above, at most two decimals; a negative
// size gets a leading "-".
class YVCapacityFormatter
{
public:
    std::string stringForObjectValue(std::int64_t bytes) const;
};
