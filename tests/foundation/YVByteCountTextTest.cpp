/*
 * Checks the texts for byte counts in steps of 1000, from negative counts to terabytes.
 */
#include "app/foundation/YVByteCountText.h"

#include <gtest/gtest.h>

TEST(ByteCountText, DecimalUnitsWithOneDecimalPastTheBytes)
{
    // 999950 would round to 1000.0 kB, so it already reads 1.0 MB.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "0 bytes"},       {0, "0 bytes"},         {1, "1 byte"},           {999, "999 bytes"},
        {1000, "1.0 kB"},      {1234, "1.2 kB"},       {999949, "999.9 kB"},    {999950, "1.0 MB"},
        {52428800, "52.4 MB"}, {107374182400, "107.4 GB"}, {3000000000000, "3.0 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(YVByteCountText::decimal(bytes), text) << bytes;
}
