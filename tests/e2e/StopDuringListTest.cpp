// A service that never answers the list the first pass builds from: a stop still returns within its bound,
// and the next launch starts a new pass that completes, without the report of an operation that would not
// end.
#include "tests/e2e/E2EFixture.h"

#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/shell/YVHeadlessStart.h"
#include "platform/core/NotificationCenter.h"

#include <atomic>

namespace {

using namespace e2etest;

constexpr const char* kFileListPath = "/service/sync/file/list";

class StopDuringList : public E2E
{
protected:
    void SetUp() override
    {
        E2E::SetUp();
        YVHeadlessStart::installTaskExecutor();
    }
    void TearDown() override { YVCoreSyncManager::defaultManager().setDispatchActionMaker(nullptr); }
};

TEST_F(StopDuringList, StopReturnsAndTheNextLaunchSyncs)
{
    std::atomic<int> stopFailures{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        YVSyncStopOperationFailedNotification, [&](const platform::Notification&) { ++stopFailures; });
    control().addFault({.path = kFileListPath, .delayMs = 120000});
    std::string error;
    ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
    ASSERT_TRUE(yvtest::waitFor([&] { return !control().requestsTo(kFileListPath).empty(); }, kE2EWait));
    EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true)) << "the hanging list ends with the stop";

    control().clearFaults();
    ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
    auto& controller = YVCoreSyncController::sharedInstance();
    EXPECT_TRUE(yvtest::waitFor([&] { return controller.isReadyForSync(); }, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
    EXPECT_EQ(stopFailures.load(), 0);
}

} // namespace
