/*
 * Scales a byte count by 1024 until it fits a unit, working on the magnitude and putting the sign
 * back at the end.
 */
#include "app/shell/YVCapacityFormatter.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// "###0.##": at most two decimals, trailing zeros and a bare point dropped.
std::string withTwoDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string result = text;
    // "%.2f" always writes a point, so the stripping stops there: "100.00" becomes "100." and then
    // "100".
    while (!result.empty() && result.back() == '0')
        result.pop_back();
    if (!result.empty() && result.back() == '.')
        result.pop_back();
    return result;
}

} // namespace

std::string YVCapacityFormatter::stringForObjectValue(std::int64_t bytes) const
{
    const std::string sign = bytes < 0 ? "-" : "";
    // Unsigned, so the smallest 64-bit number has a magnitude too.
    const std::uint64_t magnitude =
        bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    constexpr std::uint64_t kKiB = 1024;
    // Adding 1023 rounds up: 1025 bytes give 2048 / 1024, "2KB".
    if (magnitude < kKiB * kKiB)
        return sign + std::to_string((magnitude + kKiB - 1) / kKiB) + "KB";
    constexpr std::array<const char*, 3> kUnits{"MB", "GB", "TB"};
    double value = static_cast<double>(magnitude) / (kKiB * kKiB);
    size_t unit = 0;
    // 1536 MB becomes "1.5GB"; TB is the last unit, so larger values just grow.
    while (unit + 1 < kUnits.size() && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    return sign + withTwoDecimals(value) + kUnits[unit];
}
