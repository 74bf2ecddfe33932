#include "app/foundation/YVByteCountText.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

std::string YVByteCountText::decimal(std::int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1000)
        return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
    static constexpr std::array<std::string_view, 5> kUnits = {"kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // 999.95 kB reads as 1.0 MB, not 1000.0 kB.
    while (value >= 999.95 && unit + 1 < kUnits.size()) {
        value /= 1000.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}
