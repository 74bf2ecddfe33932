/*
 * Checks the two small questions the decider asks before it acts: whether the engine still runs
 * and whether a node needs a download. The decider is one shared object, so each test that sets a
 * delegate takes it away again at the end, or the next test would meet it.
 */
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "tests/support/RecordingDetermineDelegate.h"

#include <gtest/gtest.h>

namespace {

// A delegate that answers the running question as told, or not at all.
class RunningCheckDelegate : public YVDetermineDelegate
{
public:
    // An empty optional stands for a delegate that gives no answer, which is different from one
    // that answers false.
    explicit RunningCheckDelegate(std::optional<bool> running) : running_(running) {}
    std::optional<bool> isSyncEngineRunning() override { return running_; }
    void determineTask(const std::shared_ptr<YVMergeBase>&) override {}
    void placeHolderDetermineTask(const std::shared_ptr<YVMergeBase>&) override {}
    std::string determinWithSyncRootPath() override { return "/nonexistent"; }
    void runOnEngineThread(std::function<void()> block) override { block(); }

private:
    std::optional<bool> running_;
};

} // namespace

TEST(DetermineRunningCheck, AnAbsentOrSilentDelegateCountsAsStopped)
{
    // With no delegate there is nobody to ask, and the check has to come out as stopped instead of
    // failing on the missing object.
    auto& decider = YVTreeNodeDetermine::shareManager();
    decider.setDelegate(nullptr);
    EXPECT_FALSE(decider.isSyncEngineRunning(6));

    const struct
    {
        std::optional<bool> answer;
        bool running;
    } cases[] = {{std::nullopt, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        auto engine = std::make_shared<RunningCheckDelegate>(c.answer);
        decider.setDelegate(engine);
        EXPECT_EQ(decider.isSyncEngineRunning(6), c.running);
    }
    // The delegate is held weakly: once the engine is gone the check fails.
    decider.setDelegate(std::make_shared<RunningCheckDelegate>(true));
    EXPECT_FALSE(decider.isSyncEngineRunning(6));
    decider.setDelegate(nullptr);
}

TEST(DetermineRunningCheck, AnEngineStoppingMidwayFailsTheLaterChecks)
{
    auto& decider = YVTreeNodeDetermine::shareManager();
    auto engine = std::make_shared<yvtest::RecordingDetermineDelegate>();
    decider.setDelegate(engine);
    // The first two checks pass and the third fails. The fourth shows that the engine stays
    // stopped and does not come back after one failed answer.
    engine->stopAfterChecks(2);
    EXPECT_TRUE(decider.isSyncEngineRunning(6));
    EXPECT_TRUE(decider.isSyncEngineRunning(6));
    EXPECT_FALSE(decider.isSyncEngineRunning(6));
    EXPECT_FALSE(decider.isSyncEngineRunning(6));
    decider.setDelegate(nullptr);
}

TEST(DetermineRunningCheck, OnlyFilesNotOnlineNeedADownload)
{
    auto folder = std::make_shared<YVMergeFolder>();
    // A folder and a null node both give false, so a caller need not sort them out first.
    EXPECT_FALSE(YVTreeNodeDetermine::checkDownloadNecessity(folder));
    EXPECT_FALSE(YVTreeNodeDetermine::checkDownloadNecessity(nullptr));
    auto file = std::make_shared<YVMergeFile>();
    for (auto state : {YVStoreState::Online, YVStoreState::Cache, YVStoreState::Local}) {
        file->setStoreState(static_cast<std::int64_t>(state));
        EXPECT_EQ(YVTreeNodeDetermine::checkDownloadNecessity(file), state != YVStoreState::Online);
    }
}
