#pragma once

#include <cstdint>

// Names of enumeration values for log lines.
class YVEnumConverter
{
public:
    // "Online", "Cache" or "Local"; "None" for any other value.
    static const char* stringFromStoreState(std::int64_t storeState);
};
