#include "app/engine/YVSyncNotifications.h"
#include "platform/core/NotificationCenter.h"
#include "tests/engine/core/EngineCoreFixture.h"

namespace {

using namespace enginetest;
using namespace std::chrono_literals;

// The shared controller with its restart timer on a clock the test moves. Its engine runs the test's
// tree work; a build can be held to keep an engine operation alive.
class ControllerTest : public EngineCore
{
protected:
    void SetUp() override
    {
        EngineCore::SetUp();
        selectRow(YVSyncTarget::Personal, "/My Drive.localized");
        platform::Clock::setShared(&clock);
        controller().syncEngine().setTreeWork(controllerWork);
        controller().setLoginStatus(YVCoreSyncController::kLoginStatusLoggedIn);
        controllerWork->onBuild = [this] {
            std::unique_lock lock(gateMutex);
            buildsStarted++;
            gateChanged.notify_all();
            gateChanged.wait_for(lock, 60s, [this] { return !holdBuilds; });
        };
        failedToken = platform::NotificationCenter::defaultCenter().addObserver(
            YVSyncStopOperationFailedNotification, [this](const platform::Notification&) { ++stallNotes; });
    }
    void TearDown() override
    {
        releaseBuilds();
        controller().stopSyncTask();
        EXPECT_TRUE(yvtest::waitFor([this] { return controller().isOperationDealloc(); }));
        controller().stopOperationQueueAndaddNewOp(0, 0, std::nullopt);
        tick();
        controller().syncEngine().setTreeWork(nullptr);
        controller().setLoginStatus(YVCoreSyncController::kLoginStatusLoggedOut);
        platform::Clock::setShared(nullptr);
        EngineCore::TearDown();
    }

    static YVCoreSyncController& controller() { return YVCoreSyncController::sharedInstance(); }
    // One second of the restart timer; its tick runs on the timer's queue.
    void tick()
    {
        clock.advance(1s);
        std::this_thread::sleep_for(20ms);
    }
    void releaseBuilds()
    {
        std::lock_guard lock(gateMutex);
        holdBuilds = false;
        gateChanged.notify_all();
    }
    bool waitBuilds(int count)
    {
        std::unique_lock lock(gateMutex);
        return gateChanged.wait_for(lock, 10s, [&] { return buildsStarted >= count; });
    }

    platform::ManualClock clock;
    std::shared_ptr<EngineTreeWork> controllerWork = std::make_shared<EngineTreeWork>();
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool holdBuilds = true;
    int buildsStarted = 0;
    std::atomic<int> stallNotes{0};
    platform::NotificationToken failedToken;
};

TEST_F(ControllerTest, TwoQuickRequestsStartOneOperationNamedAfterTheSecond)
{
    controller().stopOperationQueueAndaddNewOp(1, 41, rootPath);
    controller().stopOperationQueueAndaddNewOp(1, 42, rootPath);
    clock.advance(0s);
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(controller().engineOperationNames(), std::vector<std::string>{"Opration42"});
    EXPECT_FALSE(controller().isOperationDealloc());
    tick();
    tick();
    EXPECT_EQ(buildsStarted, 1);
}

TEST_F(ControllerTest, LogoutWhileARestartWaitsClosesWithoutStarting)
{
    controller().stopOperationQueueAndaddNewOp(1, 1, rootPath);
    clock.advance(0s);
    ASSERT_TRUE(waitBuilds(1));
    controller().stopOperationQueueAndaddNewOp(1, 2, rootPath);
    tick();
    EXPECT_TRUE(yvtest::waitFor([] { return controller().opStopTime() >= 1; })) << "the old operation lingers";
    controller().logout();
    EXPECT_EQ(app.count("clearNotifications"), 1);
    releaseBuilds();
    ASSERT_TRUE(yvtest::waitFor([] { return controller().isOperationDealloc(); }));
    tick();
    EXPECT_TRUE(yvtest::waitFor([] { return controller().opStopTime() == 0; }));
    tick();
    EXPECT_EQ(buildsStarted, 1) << "the close tick starts nothing";
    EXPECT_TRUE(controller().engineOperationNames().empty());
    // Logged out now: the database was closed; reopen it for the fixture's tear-down.
    ASSERT_TRUE(databaseManager->setupDatabaseWithUser("ann", "1001"));
}

TEST_F(ControllerTest, LoggedOutTickCancelsTheTimer)
{
    controller().setLoginStatus(YVCoreSyncController::kLoginStatusLoggedOut);
    controller().stopOperationQueueAndaddNewOp(1, 7, rootPath);
    clock.advance(0s);
    tick();
    controller().setLoginStatus(YVCoreSyncController::kLoginStatusLoggedIn);
    tick();
    tick();
    EXPECT_EQ(buildsStarted, 0);
    EXPECT_TRUE(controller().engineOperationNames().empty());
}

TEST_F(ControllerTest, OperationThatNeverEndsStallsAfterThreeHundredTicks)
{
    controller().stopOperationQueueAndaddNewOp(1, 1, rootPath);
    clock.advance(0s);
    ASSERT_TRUE(waitBuilds(1));
    ASSERT_TRUE(database->setLastSyncTime(std::chrono::system_clock::now(), false));
    controller().stopOperationQueueAndaddNewOp(1, 2, rootPath);
    for (std::int64_t ticks = 1; ticks < YVCoreSyncController::kMaxStopTicks; ++ticks) {
        clock.advance(1s);
        ASSERT_TRUE(yvtest::waitFor([&] { return controller().opStopTime() == ticks; })) << ticks;
        // The timer arms its next second once the tick's handler has returned.
        ASSERT_TRUE(yvtest::waitFor([&] { return clock.pendingCount() > 0; })) << ticks;
    }
    EXPECT_EQ(stallNotes.load(), 0);
    clock.advance(1s);
    ASSERT_TRUE(yvtest::waitFor([&] { return stallNotes.load() == 1; }));
    EXPECT_EQ(controller().opStopTime(), 0);
    const auto cleared = database->getLastSyncTime();
    EXPECT_TRUE(!cleared || cleared->time_since_epoch().count() == 0) << "no last sync time";
    tick();
    tick();
    EXPECT_EQ(controller().opStopTime(), 0) << "no tick after the stall";
    EXPECT_EQ(stallNotes.load(), 1);
    EXPECT_EQ(buildsStarted, 1);
}

TEST_F(ControllerTest, PassEndStoresTheLaunchTime)
{
    const auto launchTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
    struct Case
    {
        const char* name;
        std::optional<std::chrono::system_clock::time_point> serverTime;
        bool stopped;
        bool stored;
    };
    const Case cases[] = {
        {"all tasks ended", launchTime, false, true},
        {"engine stopped", launchTime, true, false},
        {"launch without server time", std::nullopt, false, false},
    };
    releaseBuilds();
    controllerWork->onBuild = [this] { YVTreeNodeManger::shareManager().setTree(root, rootPath); };
    const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(database->setLastSyncTime(before, false));
        controller().setServerTimeFetch([&] { return testCase.serverTime; });
        // A launch with an invalid sync root takes the base time and starts nothing.
        YVPreferences::setUrlFormatRootDirectory(rootPath + "/missing");
        {
            std::lock_guard lock(controller().lock());
            controller().launchSyncEngine();
        }
        EXPECT_EQ(controller().startSyncBasetime(), testCase.serverTime);
        if (!testCase.stopped) {
            // The engine runs its pass with the decision held: every task has ended.
            auto& engine = controller().syncEngine();
            controllerWork->holdDecision(true);
            std::thread pass([&engine] { engine.proccessSync(); });
            ASSERT_TRUE(controllerWork->waitInDecision());
            controller().syncTaskAllCompleted();
            controller().stopSyncTask();
            controllerWork->holdDecision(false);
            pass.join();
        } else {
            controller().syncTaskAllCompleted();
        }
        const auto stored = database->getLastSyncTime();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(stored->time_since_epoch()).count(),
            std::chrono::duration_cast<std::chrono::seconds>((testCase.stored ? launchTime : before).time_since_epoch())
                .count());
    }
    controller().setServerTimeFetch(nullptr);
}

} // namespace
