// The pure readings of the server half: the date of a server record and the store state a new node takes.

#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using SysTime = std::chrono::system_clock::time_point;

TEST(ServerJobRecord, UpdateDateReadsAsMillisecondsNullAsNoDateAndAbsentAsTheEpoch)
{
    // 86400000 ms is 24 x 60 x 60 x 1000, exactly one day, so a reading in seconds or a shift by
    // time zone would miss the expected date.
    const nlohmann::json oneDay = {{"updateDate", 86400000}};
    const auto date = YVTreeNodeDetermine::getModifyDateFromAttributes(&oneDay);
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, SysTime(std::chrono::hours(24))); // 2 January 1970 00:00:00 UTC

    // A date that is present but null gives no date, and so does a missing record.
    const nlohmann::json null = {{"updateDate", nullptr}};
    EXPECT_FALSE(YVTreeNodeDetermine::getModifyDateFromAttributes(&null));
    EXPECT_FALSE(YVTreeNodeDetermine::getModifyDateFromAttributes(nullptr));

    // Without the key the result is still a date, the epoch. A caller that tests just for a value
    // cannot tell this from a real date.
    const nlohmann::json absent = {{"resourceSize", 3}};
    EXPECT_EQ(YVTreeNodeDetermine::getModifyDateFromAttributes(&absent), SysTime());
}

TEST(ServerJobRecord, NewNodesKeepALocalParentsStoreStateElseOnlineForAddsAndCacheOtherwise)
{
    // The parent is looked at first: a Local one passes its state on, whatever the event.
    // Otherwise the event decides: add and restore give Online, the rest Cache. The last row shows
    // that Cache is not copied from the parent, which is Online there.
    const struct
    {
        YVStoreState parent;
        YVChangeEvent event;
        YVStoreState expected;
    } cases[] = {
        {YVStoreState::Local, YVChangeEvent::ServerAdd, YVStoreState::Local},
        {YVStoreState::Local, YVChangeEvent::ServerMove, YVStoreState::Local},
        {YVStoreState::Cache, YVChangeEvent::ServerAdd, YVStoreState::Online},
        {YVStoreState::Online, YVChangeEvent::ServerRestore, YVStoreState::Online},
        {YVStoreState::Cache, YVChangeEvent::ServerRename, YVStoreState::Cache},
        {YVStoreState::Online, YVChangeEvent::LocalAdd, YVStoreState::Cache},
    };
    for (const auto& c : cases) {
        // A new parent for each case, so no state carries over from the row before.
        auto parent = std::make_shared<YVMergeFolder>();
        parent->setStoreState(static_cast<std::int64_t>(c.parent));
        EXPECT_EQ(YVTreeNodeDetermine::getFinderStatusByParent(parent, c.event), c.expected)
            << static_cast<int>(c.parent) << " " << static_cast<int>(c.event);
    }
    // Without a parent there is no Local state to pass on, so the event decides, and an add gives
    // Online.
    EXPECT_EQ(YVTreeNodeDetermine::getFinderStatusByParent(nullptr, YVChangeEvent::ServerAdd), YVStoreState::Online);
}

} // namespace
