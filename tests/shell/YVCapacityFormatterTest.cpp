// Sizes as the status row writes them.
#include "app/shell/YVCapacityFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Compares the formatter's text for a table of byte counts; the unit is picked from the count
// before rounding, so one byte short of a mebibyte reads 1024KB, not 1MB, and trailing zeros are
// dropped.
TEST(CapacityFormatter, KilobytesRoundUpLargerUnitsTakeTwoDecimals)
{
    constexpr std::int64_t kMiB = 1024 * 1024;
    // Negative counts round away from zero, so -1 gives -1KB. The int64 minimum, -2^63 over 2^40,
    // gives -8388608TB although its magnitude does not fit in an int64.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0KB"},
        {1, "1KB"},
        {512, "1KB"},
        {1536, "2KB"},
        {-2048, "-2KB"},
        {1024, "1KB"},
        {1025, "2KB"},
        {kMiB - 1, "1024KB"},
        {kMiB, "1MB"},
        {kMiB + kMiB / 2, "1.5MB"},
        {kMiB * 1024 * 3 / 2, "1.5GB"},
        {kMiB * 1024 * 1024 * 2, "2TB"},
        {kMiB * 1024 * 1024 * 4096, "4096TB"},
        {-1, "-1KB"},
        {-3 * kMiB, "-3MB"},
        {std::numeric_limits<std::int64_t>::min(), "-8388608TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(YVCapacityFormatter().stringForObjectValue(bytes), text) << bytes;
}

} // namespace
