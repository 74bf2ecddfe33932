/*
 * Runs the shared sync controller with its engine on scripted tree work, first for the restart
 * timer and the end of a pass, then for requests that become queued jobs. The first fixture moves
 * a manual clock second by second and holds builds at a gate, which keeps an engine operation
 * alive for as long as a test needs. The second keeps a pass inside its decision step, so queued
 * jobs stay where they can be read. The controller is a single instance, so both tear-downs stop
 * its engine and remove their tree work again.
 */
#include "app/engine/YVCacheManager.h"
#include "app/engine/seam/YVSyncNotifications.h"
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
        // The clock has to be in place before the first request, or the restart timer would run on
        // real time.
        platform::Clock::setShared(&clock);
        controller().syncEngine().setTreeWork(controllerWork);
        controller().setLoginStatus(YVCoreSyncController::kLoginStatusLoggedIn);
        // Runs inside the engine operation: it counts the build, wakes waitBuilds and then blocks
        // until releaseBuilds. The 60 second limit keeps a failed test from hanging for good.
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
        // The gate has to open first: a held build keeps its operation alive, and the wait for
        // isOperationDealloc below would time out.
        releaseBuilds();
        controller().stopSyncTask();
        EXPECT_TRUE(yvtest::waitFor([] { return controller().isOperationDealloc(); }));
        // This last request gets its tick while the manual clock and the tree work are still
        // installed, so it has to come before the resets below.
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
        // Moving the clock hands the tick to another queue and returns; the short sleep gives the
        // handler time to run. Tests that depend on an effect of the tick also wait for that
        // effect.
        clock.advance(1s);
        std::this_thread::sleep_for(20ms);
    }
    // The gate stays open afterwards, so later builds in the same test pass straight through.
    void releaseBuilds()
    {
        std::lock_guard lock(gateMutex);
        holdBuilds = false;
        gateChanged.notify_all();
    }
    // Succeeds once at least this many builds have begun; that no further one follows has to be
    // checked separately.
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
    // Atomic because the notification can arrive on another thread while the test polls the count.
    std::atomic<int> stallNotes{0};
    platform::NotificationToken failedToken;
};

TEST_F(ControllerTest, TwoQuickRequestsStartOneOperationNamedAfterTheSecond)
{
    controller().stopOperationQueueAndaddNewOp(1, 41, rootPath);
    controller().stopOperationQueueAndaddNewOp(1, 42, rootPath);
    // The first tick is due at once, so advancing by zero fires it. Both requests are in by then,
    // and the single operation takes the later number, 42.
    clock.advance(0s);
    ASSERT_TRUE(waitBuilds(1));
    EXPECT_EQ(controller().engineOperationNames(), std::vector<std::string>{"Opration42"});
    EXPECT_FALSE(controller().isOperationDealloc());
    // Two more seconds would reveal a first request still waiting for its own start.
    tick();
    tick();
    EXPECT_EQ(buildsStarted, 1);
}

TEST_F(ControllerTest, LogoutWhileARestartWaitsClosesWithoutStarting)
{
    controller().stopOperationQueueAndaddNewOp(1, 1, rootPath);
    clock.advance(0s);
    ASSERT_TRUE(waitBuilds(1));
    // The first operation is held in its build, so this restart can't begin and the timer counts
    // the ticks it waits.
    controller().stopOperationQueueAndaddNewOp(1, 2, rootPath);
    tick();
    EXPECT_TRUE(yvtest::waitFor([] { return controller().opStopTime() >= 1; })) << "the old operation lingers";
    // The logout arrives while request 2 is still waiting and turns the restart into a close.
    controller().logout();
    EXPECT_EQ(app.count("clearNotifications"), 1);
    releaseBuilds();
    ASSERT_TRUE(yvtest::waitFor([] { return controller().isOperationDealloc(); }));
    // With the old operation gone, this tick does the closing and sets the wait count back to 0;
    // the tick after it shows that request 2 is not started late.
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
    // Logging in again is what gives the test its force: a timer that had survived the ticks while
    // logged out would now start a build.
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
    // A stored time is needed first, so that its removal by the stall can be seen.
    ASSERT_TRUE(database->setLastSyncTime(std::chrono::system_clock::now(), false));
    controller().stopOperationQueueAndaddNewOp(1, 2, rootPath);
    // Ends one tick short of the limit, so the advance after the loop is the one that reaches
    // kMaxStopTicks. Each tick is awaited before the next second, which keeps the count exact.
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
    // Either no value or a time of zero counts as cleared.
    EXPECT_TRUE(!cleared || cleared->time_since_epoch().count() == 0) << "no last sync time";
    tick();
    tick();
    EXPECT_EQ(controller().opStopTime(), 0) << "no tick after the stall";
    EXPECT_EQ(stallNotes.load(), 1);
    // The one build is that of request 1: the waiting request 2 is given up with the stall.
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
    // Replaces the gate: these builds have to hand over a tree and return, so that the pass can
    // get as far as its decision.
    controllerWork->onBuild = [this] { YVTreeNodeManger::shareManager().setTree(root, rootPath); };
    const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Puts the older time back for each case, since a case that stores leaves the launch time
        // behind.
        ASSERT_TRUE(database->setLastSyncTime(before, false));
        // The callback refers to the loop's current case, so it is removed after the loop, before
        // that reference would dangle.
        controller().setServerTimeFetch([&] { return testCase.serverTime; });
        // A launch with an invalid sync root takes the base time and starts nothing.
        YVPreferences::setUrlFormatRootDirectory(rootPath + "/missing");
        {
            // The launch is called with the controller's lock already held by the caller.
            std::lock_guard lock(controller().lock());
            controller().launchSyncEngine();
        }
        EXPECT_EQ(controller().startSyncBasetime(), testCase.serverTime);
        if (!testCase.stopped) {
            // The engine runs its pass with the decision held: every task has ended.
            auto& engine = controller().syncEngine();
            // The hold has to be set before the thread starts, or the pass could run through its
            // decision before the completion is reported.
            controllerWork->holdDecision(true);
            std::thread pass([&engine] { engine.proccessSync(); });
            ASSERT_TRUE(controllerWork->waitInDecision());
            controller().syncTaskAllCompleted();
            // Stopping before the decision is released lets the pass end instead of going on with
            // work.
            controller().stopSyncTask();
            controllerWork->holdDecision(false);
            pass.join();
        } else {
            // No pass is running here, so the report of completion has to leave the older time
            // alone.
            controller().syncTaskAllCompleted();
        }
        const auto stored = database->getLastSyncTime();
        ASSERT_TRUE(stored.has_value());
        // Compared in whole seconds, so the precision in which the database keeps a time doesn't
        // matter.
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(stored->time_since_epoch()).count(),
            std::chrono::duration_cast<std::chrono::seconds>((testCase.stored ? launchTime : before).time_since_epoch())
                .count());
    }
    controller().setServerTimeFetch(nullptr);
}

} // namespace

namespace {

using namespace enginetest;
using namespace std::chrono_literals;

// Requests of the Finder menu, the file-launch helper, the watcher and the server reach the engine of
// the shared controller, through admission (the cache for the watcher and the server).
class ControllerIntakeTest : public EngineCore
{
protected:
    void SetUp() override
    {
        EngineCore::SetUp();
        selectRow(YVSyncTarget::Personal, "/My Drive.localized/Docs");
        addFolder(rootFolder(kMyDrive), "Docs");
        YVPreferences::setUrlFormatRootDirectory(rootPath);
        controller().syncEngine().setRootPath(rootPath);
        controller().syncEngine().setTreeWork(intakeWork);
        intakeWork->onBuild = [this] { YVTreeNodeManger::shareManager().setTree(root, rootPath); };
        intakeWork->holdDecision(true);
        pass = std::thread([] { controller().syncEngine().proccessSync(); });
        ASSERT_TRUE(intakeWork->waitInDecision());
    }
    void TearDown() override
    {
        // The stop comes before the release, so the held pass ends instead of working on the
        // queued jobs. It is joined before the tree work it uses is taken away.
        controller().syncEngine().stopSyncEngine();
        intakeWork->holdDecision(false);
        pass.join();
        controller().syncEngine().setTreeWork(nullptr);
        EngineCore::TearDown();
    }
    static YVCoreSyncController& controller() { return YVCoreSyncController::sharedInstance(); }
    // Lists the high priority queue first, then the normal one, whatever order the requests came
    // in, and marks folder jobs with a suffix.
    std::vector<std::string> controllerQueues() const
    {
        std::vector<std::string> lines;
        for (const auto& each : controller().syncEngine().highPriorityQueue())
            lines.push_back("high " + describeJob(*each) + (each->isFolder ? " folder" : ""));
        for (const auto& each : controller().syncEngine().normalQueue())
            lines.push_back(describeJob(*each) + (each->isFolder ? " folder" : ""));
        return lines;
    }

    std::shared_ptr<EngineTreeWork> intakeWork = std::make_shared<EngineTreeWork>();
    std::thread pass;
};

TEST_F(ControllerIntakeTest, FinderAndOpenWithRequests)
{
    const auto file = local("/My Drive.localized/Docs/a.txt");
    // A failed item on the same path as the menu requests, to show that a request removes it.
    YVFailItemInfo failed;
    failed.setLocalPath(file);
    failed.errCode = 18;
    ASSERT_TRUE(database->addFailItem(failed));
    for (const std::int64_t action : {0, 1, 19, 20, 2})
        YVCoreSyncController::finderMenuTask(file, action);
    // A request without a path has to add nothing: the five lines below are four menu actions and
    // the folder.
    YVCoreSyncController::finderMenuTask(std::nullopt, 0);
    // Made last but listed first, because a request from the launch helper goes to the high
    // priority queue.
    YVCoreSyncController::createDownLoadTaskByOpenWith(local("/My Drive.localized/Docs"));
    EXPECT_EQ(controllerQueues(), (std::vector<std::string>{
                                      "high 105 " + local("/My Drive.localized/Docs") + " folder",
                                      "106 " + file,
                                      "104 " + file,
                                      "107 " + file,
                                      "124 " + file,
                                  }));
    EXPECT_TRUE(database->getFailItems().value_or(std::vector<YVFailItemInfo>{}).empty())
        << "a request clears the failed items of its path";
    const auto badges = bridge.calls();
    // One status call for each of the four queued menu actions; the folder's request has another
    // path and isn't counted.
    EXPECT_EQ(std::count(badges.begin(), badges.end(), "status 0 " + file), 4) << "action 2 queues nothing";
}

TEST_F(ControllerIntakeTest, WatcherAndServerChangesGoThroughTheCache)
{
    const auto added = local("/My Drive.localized/Docs/new.txt");
    controller().onLocalUpdateWithPath(added, added, YVChangeEvent::LocalAdd, YVSyncTarget::Personal, false);
    YVServerUpdateInfo removed;
    // The server's action numbers are not the event numbers: act 5 arrives in the queue as event
    // 6, a server delete, while the toast below carries the 5.
    removed.act = 5;
    removed.src = "/My Drive.localized/Docs/old.txt";
    controller().onServerUpdate(&removed, std::nullopt);
    // A null update has to be ignored; it adds neither a job nor a second toast.
    controller().onServerUpdate(nullptr, std::nullopt);
    EXPECT_EQ(controllerQueues(), (std::vector<std::string>{"1 " + added, "6 /My Drive.localized/Docs/old.txt"}));
    EXPECT_EQ(app.count("toast 5"), 1);
    // The running engine has taken both jobs, so nothing is left waiting in the cache.
    EXPECT_TRUE(controller().cacheManager().serverCache().empty());
}

} // namespace
