// The later base time a finished pass may leave: given only when every folder the change lists name since
// the pass's start lists on the service as the database holds it, and when there are more of them than an
// incremental build takes.

#include "tests/synctree/build/SyncedState.h"

#include "app/synctree/build/YVServerCatchUp.h"

#include <gtest/gtest.h>

namespace {

using namespace syncedstate;

class ServerCatchUp : public ::testing::Test
{
protected:
    void SetUp() override { state.setUp(); }
    void TearDown() override { state.tearDown(); }

    // More folders than an incremental build takes, each synced with one file.
    void makeWide()
    {
        Layout layout;
        layout.folders = static_cast<int>(YVServerCatchUp::kIncrementalLimit) + 5;
        layout.filesPerFolder = 1;
        state.make(layout);
        // A pass's build reads the configuration the check asks by.
        YVTreeNodeManger::buildCacheTree();
    }

    std::int64_t latestChange()
    {
        std::int64_t latest = 0;
        for (const auto& change : state.control().changes())
            latest = std::max(latest, change.value("time", std::int64_t{0}));
        return latest;
    }

    static std::optional<std::int64_t> later(const YVServerCatchUp::Running& running = [] { return true; })
    {
        return YVServerCatchUp::laterBaseTime(0, running);
    }

    SyncedState state;
};

TEST_F(ServerCatchUp, FoldersThatHoldWhatTheDatabaseHoldsGiveABaseTimePastTheirChanges)
{
    makeWide();
    const auto base = later();
    ASSERT_TRUE(base);
    EXPECT_GE(*base, latestChange());
    // Nothing to list in a check that was stopped.
    state.control().clearRequests();
    EXPECT_FALSE(later([] { return false; }));
    EXPECT_TRUE(state.control().requestsTo(kResourceListPath).empty());
}

TEST_F(ServerCatchUp, AFewChangedFoldersAreLeftToTheNextBuild)
{
    state.make();
    YVTreeNodeManger::buildCacheTree();
    state.control().clearRequests();
    EXPECT_FALSE(later());
    EXPECT_TRUE(state.control().requestsTo(kResourceListPath).empty());
}

// Any change the database did not record, in any of the changed folders, keeps the pass's start.
struct Difference
{
    const char* name;
    void (*make)(SyncedState&);
};

class ServerCatchUpDifference : public ServerCatchUp, public ::testing::WithParamInterface<Difference>
{
};

TEST_P(ServerCatchUpDifference, KeepsThePassStart)
{
    makeWide();
    GetParam().make(state);
    EXPECT_FALSE(later());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ServerCatchUpDifference,
    ::testing::Values(
        Difference{"FileAdded",
                   [](SyncedState& s) { s.control().makeFile(s.keyOf("/My Drive.localized/d7"), "other", "x"); }},
        Difference{"FileReplaced",
                   [](SyncedState& s) {
                       s.control().remove(s.keyOf("/My Drive.localized/d8/f0"));
                       s.control().makeFile(s.keyOf("/My Drive.localized/d8"), "f0", "longer content");
                   }},
        Difference{"FileRemoved", [](SyncedState& s) { s.control().remove(s.keyOf("/My Drive.localized/d9/f0")); }},
        Difference{"FileRenamed",
                   [](SyncedState& s) {
                       s.control().move(s.keyOf("/My Drive.localized/d3/f0"), s.keyOf("/My Drive.localized/d3"), "g0");
                   }},
        Difference{"FolderMadeInTheShare",
                   [](SyncedState& s) { s.control().makeFolder(s.keyOf(kShareLocal), "new"); }}),
    [](const ::testing::TestParamInfo<Difference>& info) { return std::string(info.param.name); });

} // namespace
