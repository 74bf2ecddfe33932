// The local load's index of rows by path: found until claimed, the last row filed under a key wins, and the
// keys filed after a claimed one along the table are still found.

#include "app/synctree/build/YVLoadRowIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

TEST(LoadRowIndex, RowsAreFoundUntilClaimedAndTheLeftoversAreTheUnclaimed)
{
    // Enough keys that the table grows several times past the room reserved, and many share a probe run.
    std::deque<std::string> keys;
    YVLoadRowIndex index;
    index.reserve(10);
    for (int at = 0; at < 5000; ++at)
        index.assign(keys.emplace_back("/My Drive.localized/d" + std::to_string(at % 50) + "/f" + std::to_string(at)),
                     static_cast<std::size_t>(at));
    ASSERT_EQ(index.size(), 5000u);
    EXPECT_FALSE(index.find("/My Drive.localized/d0/f50x"));
    EXPECT_FALSE(index.find(""));

    // Every other row is claimed; the rest are found as they were, the claimed ones no more.
    for (std::size_t at = 0; at < keys.size(); at += 2) {
        const auto slot = index.find(keys[at]);
        ASSERT_TRUE(slot) << keys[at];
        EXPECT_EQ(index.rowAt(*slot), at);
        index.claim(*slot);
        index.claim(*slot);
    }
    EXPECT_EQ(index.size(), 2500u);
    for (std::size_t at = 0; at < keys.size(); ++at) {
        const auto slot = index.find(keys[at]);
        EXPECT_EQ(slot.has_value(), at % 2 == 1) << keys[at];
        if (slot)
            EXPECT_EQ(index.rowAt(*slot), at);
    }
    auto leftovers = index.unclaimedKeys();
    ASSERT_EQ(leftovers.size(), 2500u);
    std::sort(leftovers.begin(), leftovers.end());
    std::vector<std::string_view> expected;
    for (std::size_t at = 1; at < keys.size(); at += 2)
        expected.push_back(keys[at]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftovers, expected);

    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.find(keys[1]));
}

TEST(LoadRowIndex, TheRowFiledLastUnderAKeyStays)
{
    const std::string key = "/My Drive.localized/a";
    YVLoadRowIndex index;
    index.assign(key, 3);
    index.assign(std::string_view(key), 7);
    ASSERT_EQ(index.size(), 1u);
    const auto slot = index.find("/My Drive.localized/a");
    ASSERT_TRUE(slot);
    EXPECT_EQ(index.rowAt(*slot), 7u);

    // Filed again after its claim, the key is unclaimed once more with its new row.
    index.claim(*slot);
    EXPECT_FALSE(index.find(key));
    index.assign(key, 9);
    EXPECT_EQ(index.size(), 1u);
    ASSERT_TRUE(index.find(key));
    EXPECT_EQ(index.rowAt(*index.find(key)), 9u);
}

} // namespace
