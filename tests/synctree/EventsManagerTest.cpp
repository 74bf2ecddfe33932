// The events manager: recording halves of one file number, lookups and the classification table.

#include "app/synctree/YVEventClass.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeFile.h"

#include <gtest/gtest.h>

namespace {

// Each call makes a new node with the same name, so the tests tell nodes apart by pointer and by
// sync target alone.
std::shared_ptr<YVMergeFile> fileOf(YVSyncTarget target)
{
    auto file = std::make_shared<YVMergeFile>();
    file->setName("f");
    file->setSyncType(target);
    return file;
}

// The manager is shared by the whole process, so it is emptied on both sides of a test: no record
// left by one test can answer a lookup in another.
class EventsManager : public ::testing::Test
{
protected:
    void SetUp() override { events.clear(); }
    void TearDown() override { events.clear(); }
    YVEventsManager& events = YVEventsManager::shareManager();
};

} // namespace

TEST_F(EventsManager, InvalidFileNumbersAreNotStored)
{
    // The mixed text matters most: reading only the leading digits of "12x" would store a record
    // under 12, which the lookup of 12 below would find.
    for (const auto* text : {"0", "-5", "", "abc", "12x"}) {
        events.addMapEvent(YVEventClass::eventWithFileNO(text, fileOf(YVSyncTarget::Personal), "/p"));
        SCOPED_TRACE(text);
    }
    // A null event has to be accepted without effect. The empty text in the loop already passes
    // one, because the factory returns null for it.
    events.addMapEvent(nullptr);
    EXPECT_EQ(YVEventClass::eventWithFileNO("", fileOf(YVSyncTarget::Personal), "/p"), nullptr);
    EXPECT_EQ(events.findEventByFileNumber(0), nullptr);
    EXPECT_EQ(events.findEventByFileNumber(-5), nullptr);
    EXPECT_EQ(events.findEventByFileNumber(12), nullptr);
}

TEST_F(EventsManager, TwoHalvesInEitherOrderMakeOneRecord)
{
    // The halves arrive in both orders, so the second must add to the record of the first and not
    // replace it.
    for (const bool currentFirst : {true, false}) {
        events.clear();
        const auto org = fileOf(YVSyncTarget::Personal);
        const auto current = fileOf(YVSyncTarget::Personal);
        const auto currentHalf = YVEventClass::eventWithFileNO("7", current, "/new");
        // The half made with a resource key supplies the origin's path and node; the one made
        // without supplies the current ones.
        const auto orgHalf = YVEventClass::eventWithFileNO("7", org, "/old", "key");
        events.addMapEvent(currentFirst ? currentHalf : orgHalf);
        events.addMapEvent(currentFirst ? orgHalf : currentHalf);
        const auto record = events.findEventByFileNumber(7);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->orgPath, "/old");
        EXPECT_EQ(record->currentPath, "/new");
        EXPECT_EQ(record->resourceKey, "key");
        // The record's nodes are reached through lock(), so the local pointers keep them alive for
        // this comparison.
        EXPECT_EQ(record->orgNode.lock(), org);
        EXPECT_EQ(record->currentNode.lock(), current);
    }
}

// The origin is Personal in each row, so the current node's target alone separates a move from a
// copy: Personal to Personal is a move, Personal to Share a copy, and both nodes get the same
// answer. A lone origin has moved out; a lone current node has no origin.
TEST_F(EventsManager, ClassificationTable)
{
    struct Case
    {
        const char* name;
        bool withOrg;
        bool withCurrent;
        YVSyncTarget currentTarget;
        YVEventAction forOrg;
        YVEventAction forCurrent;
        YVEventAction forOther;
    };
    using A = YVEventAction;
    const Case cases[] = {
        {"same target", true, true, YVSyncTarget::Personal, A::FileEvent_Move, A::FileEvent_Move, A::FileEvent_None},
        {"other target", true, true, YVSyncTarget::Share, A::FileEvent_Copy, A::FileEvent_Copy, A::FileEvent_None},
        {"origin only", true, false, YVSyncTarget::Personal, A::FileEvent_MoveOut, A::FileEvent_None,
         A::FileEvent_None},
        {"current only", false, true, YVSyncTarget::Personal, A::FileEvent_None, A::FileEvent_NoOrigin,
         A::FileEvent_None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse number 9, so a half left from the row before would complete a record
        // meant to have only one.
        events.clear();
        const auto org = fileOf(YVSyncTarget::Personal);
        const auto current = fileOf(c.currentTarget);
        // Same name and target as the origin but never added to the record, so an answer other
        // than None would mean that nodes are matched by something other than identity.
        const auto other = fileOf(YVSyncTarget::Personal);
        if (c.withOrg)
            events.addMapEvent(YVEventClass::eventWithFileNO("9", org, "/old", "key"));
        if (c.withCurrent)
            events.addMapEvent(YVEventClass::eventWithFileNO("9", current, "/new"));
        const auto record = events.findEventByFileNumber(9);
        ASSERT_TRUE(record);
        // A node is asked about only if its half was added; the column of a missing half is not
        // checked.
        if (c.withOrg) {
            EXPECT_EQ(events.checkEventAction(record, org), c.forOrg);
        }
        if (c.withCurrent) {
            EXPECT_EQ(events.checkEventAction(record, current), c.forCurrent);
        }
        EXPECT_EQ(events.checkEventAction(record, other), c.forOther);
        // A missing record or a missing node must give None instead of being dereferenced.
        EXPECT_EQ(events.checkEventAction(nullptr, other), A::FileEvent_None);
        EXPECT_EQ(events.checkEventAction(record, nullptr), A::FileEvent_None);
    }
    // The last row left a record under 9, so this lookup shows that clearing removes it.
    events.clear();
    EXPECT_EQ(events.findEventByFileNumber(9), nullptr);
}
