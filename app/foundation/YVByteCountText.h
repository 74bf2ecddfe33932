#pragma once

#include <cstdint>
#include <string>

// A byte count as the desktop writes it for people: decimal units with one decimal past the bytes ("1 byte",
// "512 bytes", "12.3 kB", "4.5 MB", "1.2 GB").
class YVByteCountText
{
public:
    static std::string decimal(std::int64_t bytes);
};
